// Crosshairs view: the library of crosshair share codes from CROSSHAIRS.
'use strict';

const Crosshairs = (() => {
  function init() {}

  return { init };
})();
