// Overview and Recent matches views: runs the analysis and renders its report.
'use strict';

const Matches = (() => {
  function init() {}
  function refresh() {}
  function latest() {
    return null;
  }

  return { init, refresh, latest };
})();
