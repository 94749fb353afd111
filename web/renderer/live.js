// Live pill and game start button above the views; opens the overlay during a match.
'use strict';

const Live = (() => {
  function init() {}
  function setEnabled() {}
  function setAutoOverlay() {}

  return { init, setEnabled, setAutoOverlay };
})();
