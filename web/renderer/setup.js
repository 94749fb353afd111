// Setup view: Riot key and ID, live client view, overlay, streamer mode, support, SnapKey.
'use strict';

const Setup = (() => {
  function init() {}
  function refreshSupport() {}

  return { init, refreshSupport };
})();
