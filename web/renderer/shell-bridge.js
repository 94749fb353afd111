// The pages' only contact with the shell: window.api for the main page, window.overlayApi for
// the overlay page, and forwarding of uncaught page errors to the native log. Command names,
// argument shapes and the form of failures live here and nowhere else.
(function () {
  'use strict';

  const shell = window.__TSD__;
  if (!shell || !shell.core || typeof shell.core.invoke !== 'function' ||
      !shell.event || typeof shell.event.listen !== 'function') {
    console.error("[tovrik] The shell's script API is unavailable. Is the switch that exposes it to the pages on?");
    return;
  }

  function isError(v) {
    return v instanceof Error || Object.prototype.toString.call(v) === '[object Error]';
  }

  // Failures reach the pages as Error objects whose message is the native text, unchanged.
  function toError(v) {
    if (isError(v)) return v;
    if (typeof v === 'string') return new Error(v);
    if (v && typeof v === 'object' && v.message) return new Error(String(v.message));
    const json = JSON.stringify(v);
    return new Error(json === undefined ? String(v) : json);
  }

  function call(cmd, args) {
    return new Promise((resolve) => resolve(shell.core.invoke(cmd, args || {})))
      .catch((v) => { throw toError(v); });
  }

  // The callback gets the payload only; with withPayload false it gets no argument at all.
  function on(name, cb, withPayload) {
    return shell.event.listen(name, (ev) => {
      if (withPayload) cb(ev ? ev.payload : undefined);
      else cb();
    });
  }

  function text(v) {
    return v === undefined || v === null ? '' : String(v);
  }

  window.api = {
    tovrik: {
      login: () => call('tovrik_login'),
      cancelLogin: () => call('tovrik_cancel_login'),
      restore: () => call('tovrik_restore'),
      logout: () => call('tovrik_logout'),
    },
    riot: {
      analyze: (opts) => call('riot_analyze', { opts: opts === undefined || opts === null ? {} : opts }),
      getConfig: () => call('riot_get_config'),
      setConfig: (cfg) => call('riot_set_config', { cfg: cfg === undefined || cfg === null ? {} : cfg }),
      onKeyRejected: (cb) => on('riot:key-rejected', cb, false),
    },
    openUrl: (url) => call('shell_open_url', { url: url }),
    val: {
      status: () => call('val_status'),
      launch: () => call('val_launch'),
      liveMatch: () => call('val_live_match'),
    },
    overlay: {
      toggle: () => call('overlay_toggle'),
      isOpen: () => call('overlay_is_open'),
    },
    snapkey: {
      status: () => call('snapkey_status'),
      toggle: () => call('snapkey_toggle'),
    },
    spike: {
      getHotkey: () => call('spike_get_hotkey'),
      setHotkey: (accel) => call('spike_set_hotkey', { accel: accel }),
      onTrigger: (cb) => on('spike:trigger', cb, false),
    },
    store: {
      get: (key, def) => call('store_get', { key: key, def: def === undefined ? null : def }),
      set: (key, value) => call('store_set', { key: key, value: value }),
    },
    strafe: {
      start: () => call('strafe_start'),
      stop: () => call('strafe_stop'),
      getStats: () => call('strafe_get_stats'),
      saveSession: (summary) => call('strafe_save_session', { summary: summary }),
      getHistory: () => call('strafe_get_history'),
      onUpdate: (cb) => on('strafe:update', cb, true),
    },
    app: {
      ready: () => call('app_ready'),
      logError: (msg, src, line) => call('app_log_js', {
        msg: text(msg),
        src: text(src),
        line: Number(line) | 0,
      }),
    },
    support: {
      status: () => call('support_status'),
      sendLogs: () => call('support_send_logs'),
    },
    updater: {
      getStatus: () => call('updater_get_status'),
      check: () => call('updater_check'),
      install: () => call('updater_install'),
      onStatus: (cb) => on('updater:status', cb, true),
    },
  };

  // Forwarding never raises an error of its own: that would only feed itself.
  function forward(msg, src, line) {
    try {
      window.api.app.logError(msg, src, line).catch(() => {});
    } catch (_) { /* nothing left to report to */ }
  }

  window.addEventListener('error', (e) => forward(e.message, e.filename, e.lineno));
  window.addEventListener('unhandledrejection', (e) => {
    const r = e.reason;
    let what;
    try {
      what = r !== null && r !== undefined && r.message ? String(r.message) : String(r);
    } catch (_) {
      what = '';
    }
    forward('unhandled rejection: ' + what, '', 0);
  });

  window.overlayApi = {
    onData: (cb) => on('overlay:data', cb, true),
    onState: (cb) => on('overlay:state', cb, true),
    onStrafe: (cb) => on('overlay:strafe', cb, true),
    close: () => call('overlay_close'),
  };
})();
