// Breakdown view: the per-map panel, filled from a report's byMap.
'use strict';

const Maps = (() => {
  function update() {}

  return { update };
})();
