// Live pill and game start button above the views; opens the overlay during a match and
// re-analyses once a match has ended.
'use strict';

const Live = (() => {
  const POLL_MS = 5000;
  const LAUNCH_HOLD_MS = 30000;
  const AFTER_MATCH_MS = 8000;
  const PAINT_WAIT_MS = 250;

  let enabled = false;
  let prevInGame = false;
  let autoOverlay = true;
  let autoOpened = false;
  let launching = 0;
  let timer = null;

  const present = (v) => v !== undefined && v !== null;

  function setStartButton(shown) {
    const button = $('btn-start-val');
    const starting = launching !== 0 && Date.now() - launching < LAUNCH_HOLD_MS;
    button.classList.toggle('hidden', !shown);
    button.disabled = starting;
    button.textContent = starting ? 'Starting Valorant\u2026' : '\u25b6 Start Valorant';
  }

  // The pill's class and text for a status (or none); first match wins.
  function pillFor(s) {
    if (!enabled || !s || typeof s !== 'object' || s.disabled === true) return ['off', '\u25cf Live: off'];
    if (!s.running) return ['off', '\u25cf Valorant not running'];
    if (s.inGame === true) {
      let text = '\u25cf In match \u00b7 ' + (present(s.map) && s.map !== '' ? String(s.map) : '?');
      if (present(s.scoreAlly) && present(s.scoreEnemy)) text += ' ' + s.scoreAlly + '\u2013' + s.scoreEnemy;
      return ['on', text];
    }
    return ['idle', '\u25cf ' + (s.state === 'PREGAME' ? 'Agent select' : 'In menus')];
  }

  function setPill(s) {
    const [cls, text] = pillFor(s);
    setStartButton(cls === 'off');
    const pill = $('live-pill');
    pill.className = 'live-pill ' + cls;
    pill.textContent = text;
  }

  // Resolves once the page has drawn a frame (or soon anyway, when it draws none while hidden).
  const nextPaint = () => new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, PAINT_WAIT_MS);
  });

  async function startValorant() {
    launching = Date.now();
    setStartButton(true);
    try {
      await api.val.launch();
    } catch (e) {
      launching = 0;
      setStartButton(true);
      // The alert stops the page from drawing: the freed button goes on screen first.
      await nextPaint();
      window.alert(e && e.message ? e.message : 'Couldn\'t start Valorant.');
    }
  }

  async function openForMatch() {
    try {
      if ((await api.overlay.isOpen()) === true) return;
      await App.setOverlay(true);
      autoOpened = true;
    } catch (_) {
      // The overlay stays as it is; the next match tries again.
    }
  }

  async function tick() {
    if (!enabled) {
      setPill(null);
      return;
    }
    let status = null;
    try {
      status = await api.val.status();
    } catch (_) {
      status = null;
    }
    // Switched off while the answer was on its way: the view is off, whatever the game does.
    if (!enabled) {
      setPill(null);
      return;
    }
    setPill(status);
    const inGame = !!status && typeof status === 'object' && status.inGame === true;
    const ended = prevInGame && !inGame;
    if (ended) setTimeout(() => Matches.refresh(), AFTER_MATCH_MS);
    if (!prevInGame && inGame && autoOverlay) await openForMatch();
    if (ended && autoOpened) {
      autoOpened = false;
      App.setOverlay(false).catch(() => {});
    }
    prevInGame = inGame;
  }

  function setEnabled(v) {
    enabled = v === true;
    if (!enabled) prevInGame = false;
    setPill(null);
    if (enabled) tick();
  }

  function setAutoOverlay(v) {
    autoOverlay = v !== false;
  }

  function init() {
    if (timer === null) timer = setInterval(tick, POLL_MS);
    $('btn-start-val').addEventListener('click', () => startValorant());
    setPill(null);
  }

  return { init, setEnabled, setAutoOverlay };
})();
