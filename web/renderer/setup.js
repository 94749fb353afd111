// Setup view: Riot key and ID, live client view, overlay, streamer mode, support, SnapKey.
// The stored Riot key never comes back to the page: the native side only says whether one exists.
'use strict';

const Setup = (() => {
  const KEY_PREFIX = 'RGAPI-';
  const SAVED_KEY = '\u2022\u2022\u2022\u2022\u2022\u2022 (saved)';
  const SNAPKEY_ACTIVE = '\u25cf Active \u2014 injecting WASD.';
  const SNAPKEY_READY = 'Built and ready, currently off.';
  const SNAPKEY_MISSING = 'SnapKey.exe not built yet \u2014 run the SnapKey build step first, then reopen the app.';
  const SNAPKEY_COUNTDOWN = 3;
  const TICK_MS = 1000;
  const DEFAULT_COOLDOWN_S = 120;
  const SEND_LABEL = 'Send logs to Support';

  let cooldownTimer = null;

  // The modules that Setup drives may be missing from a page (a reduced build, a test page).
  const appModule = () => (typeof App !== 'undefined' ? App : null);
  const liveModule = () => (typeof Live !== 'undefined' ? Live : null);
  function callModule(mod, method, arg) {
    if (mod && typeof mod[method] === 'function') mod[method](arg);
  }

  // A stored Riot ID keeps whatever JSON type it has; the field shows it as text.
  function fieldText(v) {
    if (v === undefined || v === null) return '';
    return typeof v === 'string' ? v : JSON.stringify(v);
  }

  // A stored region outside the six choices is shown as stored, so saving the form keeps it.
  function showRegion(stored) {
    const select = $('r-region');
    const region = stored === undefined || stored === null ? 'na' : fieldText(stored);
    for (const extra of select.querySelectorAll('option[data-stored]')) extra.remove();
    if (![...select.options].some((o) => o.value === region)) {
      const option = document.createElement('option');
      option.value = region;
      option.textContent = region;
      option.dataset.stored = '';
      select.appendChild(option);
    }
    select.value = region;
  }

  function showSnapkey(status, offText) {
    const s = status && typeof status === 'object' ? status : {};
    const toggle = $('snapkey-toggle');
    toggle.checked = s.running === true;
    toggle.disabled = s.available === false;
    $('snapkey-msg').textContent = s.error ? String(s.error) : (s.running === true ? SNAPKEY_ACTIVE : offText(s));
  }

  async function loadSnapkey() {
    const status = await api.snapkey.status();
    showSnapkey(status, (s) => (s.available === true ? SNAPKEY_READY : SNAPKEY_MISSING));
  }

  async function load() {
    const got = await api.riot.getConfig();
    const cfg = got && typeof got === 'object' ? got : {};
    $('r-id').value = fieldText(cfg.riotId);
    showRegion(cfg.region);
    const key = $('r-key');
    key.value = '';
    key.placeholder = cfg.hasKey === true ? SAVED_KEY : KEY_PREFIX + '\u2026';
    const live = cfg.liveEnabled === true;
    $('live-toggle').checked = live;
    callModule(liveModule(), 'setEnabled', live);

    const streamer = (await api.store.get('streamerMode', false)) === true;
    $('streamer-toggle').checked = streamer;
    callModule(appModule(), 'setStreamerMode', streamer);

    const autoOverlay = (await api.store.get('overlayAuto', true)) !== false;
    $('overlay-auto-toggle').checked = autoOverlay;
    callModule(liveModule(), 'setAutoOverlay', autoOverlay);

    await loadSnapkey();
  }

  async function save() {
    const msg = $('setup-msg');
    msg.textContent = ''; // a "Saved." of an earlier save must not stand for this one
    const key = $('r-key').value.trim();
    const cfg = {};
    if (key) cfg.apiKey = key; // an empty field keeps the stored key
    cfg.riotId = $('r-id').value.trim();
    cfg.region = $('r-region').value;
    try {
      await api.riot.setConfig(cfg);
    } catch (e) {
      msg.textContent = e.message;
      throw e;
    }
    $('r-key').value = '';
    msg.textContent = 'Saved.';
    load();
  }

  async function toggleLive() {
    const on = $('live-toggle').checked;
    await api.riot.setConfig({ liveEnabled: on });
    callModule(liveModule(), 'setEnabled', on);
  }

  async function toggleStreamer() {
    const on = $('streamer-toggle').checked;
    await api.store.set('streamerMode', on);
    callModule(appModule(), 'setStreamerMode', on);
  }

  async function toggleAutoOverlay() {
    const on = $('overlay-auto-toggle').checked;
    await api.store.set('overlayAuto', on);
    callModule(liveModule(), 'setAutoOverlay', on);
  }

  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // SnapKey injects input, so the switch gives the user three seconds before it acts.
  async function toggleSnapkey() {
    const toggle = $('snapkey-toggle');
    const msg = $('snapkey-msg');
    const wanted = toggle.checked;
    toggle.checked = !wanted;
    toggle.disabled = true;
    const verb = wanted ? 'Enabling' : 'Disabling';
    for (let n = SNAPKEY_COUNTDOWN; n >= 1; n--) {
      msg.textContent = verb + ' in ' + n + '\u2026';
      await wait(TICK_MS);
    }
    let status;
    try {
      status = await api.snapkey.toggle();
    } catch (e) {
      // Nothing changed: the switch must not stay locked behind a countdown text.
      toggle.disabled = false;
      msg.textContent = e.message;
      throw e;
    }
    showSnapkey(status, () => 'Stopped.');
  }

  function untilText(until) {
    const when = new Date(until);
    return Number.isNaN(when.getTime()) ? String(until) : when.toLocaleString();
  }

  async function refreshSupport() {
    let status = null;
    try {
      status = await api.support.status();
    } catch (_) { /* counts as not live */ }
    const live = !!status && typeof status === 'object' && status.live === true;
    $('support-panel').classList.toggle('hidden', !live);
    if (!live) return;
    $('support-until').textContent = status.until
      ? 'Support access is on for your account until ' + untilText(status.until) + '.'
      : 'Support access is on for your account.';
  }

  function stopCooldown() {
    if (cooldownTimer !== null) clearInterval(cooldownTimer);
    cooldownTimer = null;
  }

  function startCooldown(seconds) {
    stopCooldown();
    const button = $('btn-support-send');
    let left = Math.max(1, Math.floor(seconds));
    const tick = () => {
      if (left <= 0) {
        stopCooldown();
        button.disabled = false;
        button.textContent = SEND_LABEL;
        return;
      }
      button.disabled = true;
      button.textContent = 'Send again in ' + Math.floor(left / 60) + ':' + String(left % 60).padStart(2, '0');
      left -= 1;
    };
    tick();
    cooldownTimer = setInterval(tick, TICK_MS);
  }

  async function sendLogs() {
    const button = $('btn-support-send');
    const msg = $('support-msg');
    if (button.disabled) return;
    button.disabled = true;
    msg.textContent = 'Sending\u2026';
    let answer;
    try {
      answer = await api.support.sendLogs();
    } catch (e) {
      const text = e && e.message ? e.message : 'Couldn\'t send the logs.';
      msg.textContent = text;
      const retry = /again in (\d+) seconds/.exec(text);
      if (retry) startCooldown(Number(retry[1]));
      else button.disabled = false;
      refreshSupport();
      return;
    }
    const r = answer && typeof answer === 'object' ? answer : {};
    const entries = r.entries === undefined || r.entries === null ? 0 : r.entries;
    msg.textContent = 'Sent ' + entries + ' log lines to Support.';
    const cooldown = Number(r.cooldown);
    startCooldown(Number.isFinite(cooldown) && cooldown !== 0 ? cooldown : DEFAULT_COOLDOWN_S);
  }

  function init() {
    $('btn-setup-save').addEventListener('click', () => save());
    $('btn-support-send').addEventListener('click', () => sendLogs());
    $('overlay-auto-toggle').addEventListener('change', () => toggleAutoOverlay());
    $('streamer-toggle').addEventListener('change', () => toggleStreamer());
    $('live-toggle').addEventListener('change', () => toggleLive());
    $('snapkey-toggle').addEventListener('change', () => toggleSnapkey());
    load();
    refreshSupport();
  }

  return { init, refreshSupport };
})();
