// Opens links meant for a new window (target _blank, or Ctrl/Shift-click) in the user's browser.
(function () {
  "use strict";
  var allowed = { "http:": true, "https:": true, "mailto:": true, "tel:": true };
  document.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = typeof e.composedPath === "function" ? e.composedPath() : [];
    var anchor = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] && path[i].tagName === "A") { anchor = path[i]; break; }
    }
    if (!anchor && e.target && e.target.closest) anchor = e.target.closest("a");
    if (!anchor || !anchor.href) return;
    if (anchor.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(anchor.href, document.baseURI); } catch (_) { return; }
    if (!allowed[url.protocol]) return;
    e.preventDefault();
    if (window.__TSD__) window.__TSD__.core.invoke("shell_open_url", { url: url.href }).catch(function () {});
  });
})();
