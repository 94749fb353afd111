// Buy Coach view: buy-phase advice from the typed credits and the live round state.
'use strict';

const Buy = (() => {
  function init() {}

  return { init };
})();
