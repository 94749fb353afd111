// Overview sparkline cards, drawn from a report's trend.
'use strict';

const Trends = (() => {
  function update() {}

  return { update };
})();
