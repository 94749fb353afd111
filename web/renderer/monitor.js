// Monitor view: the page side of the counter-strafe monitor.
'use strict';

const Monitor = (() => {
  function init() {}

  return { init };
})();
