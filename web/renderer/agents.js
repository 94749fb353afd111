// Breakdown view: the per-agent panel, filled from a report's byAgent.
'use strict';

const Agents = (() => {
  function update() {}

  return { update };
})();
