// Spike Timer view: the 45 s countdown from a spike plant.
'use strict';

const Spike = (() => {
  function init() {}

  return { init };
})();
