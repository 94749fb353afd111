// The main page shell: boots the page, picks the screen from the account state, keeps that
// state fresh, switches views, and runs the sidebar (update bar, overlay button, account line,
// sign-out, streamer mode) and the expired-key dialog.
'use strict';

const App = (() => {
  const SERVICE_HOST = '@TSD_SERVICE_HOST@';
  const RIOT_DEV_PORTAL = '@TSD_RIOT_DEV_PORTAL@';

  const BOOT_SLOW_MS = 6000;
  const RESTORE_RACE_MS = 10000;
  const OFFLINE_FIRST_RETRY_MS = 30000;
  const OFFLINE_RETRY_MS = 60000;
  const ACCOUNT_CHECK_MS = 10 * 60 * 1000;
  const FOCUS_STALE_MS = 2 * 60 * 1000;

  let initialised = false;
  let accountTimer = null;
  let lastAccountCheck = 0;
  let offlineRetry = null;
  let bootSlow = null;
  let lastOfferedVersion = null;

  // A failing view must not keep the others from starting; its error still reaches the log.
  function reportLater(e) {
    setTimeout(() => { throw e; }, 0);
  }

  function appShown() {
    return !$('screen-app').classList.contains('hidden');
  }

  function leaveBoot() {
    if (bootSlow !== null) clearTimeout(bootSlow);
    bootSlow = null;
    $('screen-boot').classList.add('hidden');
  }

  function cancelOfflineRetry() {
    if (offlineRetry !== null) clearTimeout(offlineRetry);
    offlineRetry = null;
  }

  function scheduleCheck(ms) {
    cancelOfflineRetry();
    offlineRetry = setTimeout(() => {
      offlineRetry = null;
      checkAccount();
    }, ms);
  }

  // ---- screens ------------------------------------------------------------------------------

  function showWho(profile) {
    cancelOfflineRetry();
    const p = profile && typeof profile === 'object' ? profile : {};
    $('who').textContent = p.email ? String(p.email) : (p.name ? String(p.name) : '');
  }

  function startAccountWatch() {
    if (accountTimer !== null) return;
    lastAccountCheck = Date.now();
    accountTimer = setInterval(checkAccount, ACCOUNT_CHECK_MS);
    window.addEventListener('focus', () => {
      if (Date.now() - lastAccountCheck > FOCUS_STALE_MS) checkAccount();
    });
  }

  function initViews() {
    const views = [Sens, Matches, Live, Setup, Monitor, Crosshairs, Buy, Spike];
    for (const view of views) {
      try {
        view.init();
      } catch (e) {
        reportLater(e);
      }
    }
  }

  function enter(profile) {
    leaveBoot();
    startAccountWatch();
    $('screen-login').classList.add('hidden');
    $('screen-app').classList.remove('hidden');
    showWho(profile);
    if (!initialised) {
      initialised = true;
      initViews();
    }
  }

  function enterOffline() {
    enter();
    $('who').textContent = 'Offline \u00b7 can\'t reach ' + SERVICE_HOST;
    scheduleCheck(OFFLINE_FIRST_RETRY_MS);
  }

  function showLogin(blockedMessage, updateMessage) {
    leaveBoot();
    $('screen-login').classList.remove('hidden');
    $('screen-app').classList.add('hidden');
    Auth.showLoginForm();
    if (blockedMessage) $('login-error').textContent = String(blockedMessage);
    if (updateMessage) Auth.showUpdateRequired(String(updateMessage));
  }

  function settle(r) {
    const result = r && typeof r === 'object' ? r : {};
    if (result.ok === true) enter(result.profile);
    else if (result.updateRequired) showLogin(null, result.message);
    else if (result.blocked) showLogin(result.message || 'This device has been blocked.');
    else if (result.transient) enterOffline();
    else showLogin();
  }

  async function checkAccount() {
    lastAccountCheck = Date.now();
    let r;
    try {
      r = await api.tovrik.restore();
    } catch (_) {
      return; // a failed check changes nothing
    }
    if (r && r.ok === true && appShown()) {
      showWho(r.profile);
      return;
    }
    if (!r || r.ok === true || !appShown()) return;
    if (r.updateRequired) showLogin(null, r.message);
    else if (r.blocked) showLogin(r.message || 'This device has been suspended.');
    else if (!r.transient) showLogin();
    else if (offlineRetry !== null || $('who').textContent.startsWith('Offline')) scheduleCheck(OFFLINE_RETRY_MS);
  }

  async function logout() {
    await api.tovrik.logout();
    showLogin();
  }

  // ---- views and sidebar --------------------------------------------------------------------

  function switchView(name) {
    for (const item of document.querySelectorAll('#nav .nav-item')) {
      item.classList.toggle('active', item.dataset.view === name);
    }
    for (const view of document.querySelectorAll('#screen-app .view')) {
      view.classList.toggle('hidden', view.id !== 'view-' + name);
    }
    // The views share one scrolling column: a view opens at its top, not where the last one was left.
    const column = document.querySelector('#screen-app .content');
    if (column) column.scrollTop = 0;
    if (name === 'setup' && typeof Setup !== 'undefined' && typeof Setup.refreshSupport === 'function') {
      Setup.refreshSupport();
    }
  }

  function showOverlayState(visible) {
    $('overlay-label').textContent = visible ? 'Overlay: on' : 'Overlay: off';
    $('btn-overlay').classList.toggle('overlay-on', visible);
  }

  async function toggleOverlay() {
    const r = await api.overlay.toggle();
    showOverlayState(!!(r && r.visible === true));
  }

  async function setOverlay(visible) {
    const open = await api.overlay.isOpen();
    if ((open === true) !== !!visible) await toggleOverlay();
  }

  function setEyeLabel(eye, revealed) {
    const label = revealed ? 'Hide' : 'Show';
    eye.title = label;
    eye.setAttribute('aria-label', label);
  }

  function setStreamerMode(on) {
    document.body.classList.toggle('streamer', !!on);
    for (const el of document.querySelectorAll('.revealed')) el.classList.remove('revealed');
    for (const eye of document.querySelectorAll('.eye')) setEyeLabel(eye, false);
  }

  function initStreamer() {
    document.addEventListener('click', (e) => {
      const eye = e.target instanceof Element ? e.target.closest('.eye') : null;
      if (!eye) return;
      e.preventDefault();
      const revealed = !eye.classList.contains('revealed');
      eye.classList.toggle('revealed', revealed);
      const target = eye.dataset.for ? $(eye.dataset.for) : null;
      if (target) target.classList.toggle('revealed', revealed);
      setEyeLabel(eye, revealed);
    });
  }

  function applyUpdaterStatus(status) {
    const s = status && typeof status === 'object' ? status : { state: 'idle' };
    const bar = $('update-bar');
    const msg = $('update-msg');
    const install = $('btn-install-update');
    const progress = $('update-progress');
    const fill = $('update-progress-fill');
    bar.classList.remove('update-ready');
    if (s.version) lastOfferedVersion = String(s.version);
    const pct = Number.isFinite(Number(s.progress)) && s.progress !== null ? Number(s.progress) : 0;
    switch (s.state) {
      case 'checking':
        msg.textContent = 'Checking for updates\u2026';
        install.classList.add('hidden');
        progress.classList.add('hidden');
        break;
      case 'available':
        msg.textContent = 'Update ' + (s.version ? String(s.version) : '') + ' available \u2014 downloading\u2026';
        install.classList.add('hidden');
        progress.classList.remove('hidden');
        fill.style.width = '0%';
        break;
      case 'downloading':
        msg.textContent = 'Downloading update\u2026 ' + pct + '%';
        install.classList.add('hidden');
        progress.classList.remove('hidden');
        fill.style.width = Math.max(0, Math.min(100, pct)) + '%';
        break;
      case 'ready': {
        // The "ready" event carries no version: name the one the check offered.
        const version = s.version ? String(s.version) : lastOfferedVersion;
        bar.classList.add('update-ready');
        msg.textContent = version ? 'v' + version + ' ready to install.' : 'Update ready to install.';
        install.classList.remove('hidden');
        progress.classList.add('hidden');
        break;
      }
      default:
        bar.classList.add('hidden');
        return;
    }
    bar.classList.remove('hidden');
  }

  async function initUpdater() {
    $('btn-install-update').addEventListener('click', () => api.updater.install());
    api.updater.onStatus(applyUpdaterStatus);
    const s = await api.updater.getStatus();
    if (s && s.appVersion) $('app-version').textContent = 'v' + String(s.appVersion);
    applyUpdaterStatus(s || { state: 'idle' });
  }

  function initKeyExpired() {
    const dialog = $('key-expired');
    const close = () => dialog.classList.add('hidden');
    api.riot.onKeyRejected(() => dialog.classList.remove('hidden'));
    $('key-expired-close').addEventListener('click', close);
    dialog.addEventListener('click', (e) => {
      if (e.target === dialog) close();
    });
    $('key-expired-open').addEventListener('click', () => {
      api.openUrl(RIOT_DEV_PORTAL).catch(() => {});
    });
    $('key-expired-paste').addEventListener('click', () => {
      close();
      switchView('setup');
      const key = $('r-key');
      if (key) key.focus();
    });
  }

  function init() {
    Auth.init();
    $('nav').addEventListener('click', (e) => {
      const item = e.target instanceof Element ? e.target.closest('.nav-item') : null;
      if (item && item.dataset.view) switchView(item.dataset.view);
    });
    $('btn-logout').addEventListener('click', () => logout());
    $('btn-overlay').addEventListener('click', () => toggleOverlay());
    initUpdater();
    initKeyExpired();
    initStreamer();
  }

  // ---- boot ---------------------------------------------------------------------------------

  async function boot() {
    init();
    api.app.ready().catch(() => {});
    let streamer = false;
    try {
      streamer = (await api.store.get('streamerMode', false)) === true;
    } catch (_) { /* stays off */ }
    setStreamerMode(streamer);

    const restore = api.tovrik.restore().catch(() => ({ ok: false, transient: true }));
    let raceTimer = null;
    const timedOut = {};
    const timer = new Promise((resolve) => {
      raceTimer = setTimeout(() => resolve(timedOut), RESTORE_RACE_MS);
    });
    const first = await Promise.race([restore, timer]);
    if (first === timedOut) {
      enterOffline();
      settle(await restore);
    } else {
      clearTimeout(raceTimer);
      settle(first);
    }
  }

  bootSlow = setTimeout(() => {
    bootSlow = null;
    $('boot-sub').textContent = 'Still waiting for ' + SERVICE_HOST + '\u2026';
  }, BOOT_SLOW_MS);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
  else boot();

  return { init, enter, enterOffline, settle, showLogin, setOverlay, setStreamerMode, checkAccount };
})();
