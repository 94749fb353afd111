// The overlay page: map, score, counter-strafe coach and team lists, fed only by the shell's
// "overlay:state", "overlay:data" and "overlay:strafe" events. Every text from a payload goes
// in as text, never as markup.
'use strict';

(() => {
  const HINT_START = 'Strafe (A\u2194D) then shoot \u2014 fire 65\u2013220 ms after the switch.';
  const HINT_EARLY = 'Too early \u2014 wait a beat longer after the strafe before firing.';
  const HINT_LATE = 'Too late \u2014 fire sooner after you switch direction.';
  const HINT_GOOD = 'Dialed in \u2014 keep this rhythm.';
  const HINT_TIGHTEN = 'Tighten up \u2014 aim for that 65\u2013220 ms window.';
  const RESULTS = ['early', 'ideal', 'late'];

  let valRunning = false;
  let lastSample = null;

  const $ = (id) => document.getElementById(id);
  const present = (v) => v !== undefined && v !== null;
  const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
  // Outside values shown as text: strings and numbers as they are, anything else as nothing.
  const text = (v) => (typeof v === 'string' ? v : (typeof v === 'number' && Number.isFinite(v) ? String(v) : ''));
  const count = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

  // The page is fed once a second with figures that mostly stay the same; every write to the
  // page, even of the same text, makes the web view lay out and draw the panel again (and,
  // without a compositor, take a new picture for the window's shape). So only changes are written.
  function setText(id, value) {
    const node = $(id);
    if (node.textContent !== value) node.textContent = value;
  }
  function setClass(id, value) {
    const node = $(id);
    if (node.className !== value) node.className = value;
  }
  function setHidden(id, hidden) {
    const node = $(id);
    if (node.classList.contains('hidden') !== hidden) node.classList.toggle('hidden', hidden);
  }

  function el(tag, cls, content) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  function renderVerdict() {
    if (!valRunning) {
      setClass('ov-verdict', 'ov-verdict off');
      setText('ov-verdict', 'NOT READY');
      setText('ov-verdict-ms', 'Open Valorant');
    } else if (lastSample) {
      const result = text(lastSample.result).toLowerCase();
      setClass('ov-verdict', 'ov-verdict' + (RESULTS.includes(result) ? ' ' + result : ''));
      setText('ov-verdict', result.toUpperCase());
      setText('ov-verdict-ms', text(lastSample.delta) + ' ms');
    } else {
      setClass('ov-verdict', 'ov-verdict ready');
      setText('ov-verdict', 'READY');
      setText('ov-verdict-ms', '');
    }
  }

  // The rows each list shows, by what they were drawn from: an unchanged roster draws nothing.
  const drawn = { 'ov-allies': '[]', 'ov-enemies': '[]' };

  function setRows(id, players) {
    const key = JSON.stringify(players.map(rowFields));
    if (drawn[id] === key) return;
    drawn[id] = key;
    $(id).replaceChildren(...players.map(playerRow));
  }

  function clearLists(idle) {
    setRows('ov-allies', []);
    setRows('ov-enemies', []);
    setHidden('ov-enemies-label', true);
    setText('ov-idle', idle);
    setHidden('ov-idle', false);
  }

  function onState(p) {
    const s = isObject(p) ? p : {};
    valRunning = present(s.state) && s.state !== '' && s.state !== 'off';
    renderVerdict();
    if (!valRunning) {
      setText('ov-map', '\u2014');
      setText('ov-score', '? \u2014 ?');
      clearLists('Valorant not running');
      return;
    }
    setText('ov-map', text(s.map) || '\u2014');
    // Both scores or none: a missing enemy score must not read "5 — null".
    const scored = s.inGame === true && present(s.scoreAlly) && present(s.scoreEnemy);
    setText('ov-score', scored ? text(s.scoreAlly) + ' \u2014 ' + text(s.scoreEnemy) : '? \u2014 ?');
    if (s.inGame !== true) clearLists(s.state === 'PREGAME' ? 'Agent select\u2026' : 'In menus');
  }

  // What a player's row shows.
  function rowFields(p) {
    const player = isObject(p) ? p : {};
    return {
      agent: text(player.agent), name: text(player.name), tag: text(player.tag),
      incognito: player.incognito === true, me: player.isMe === true,
    };
  }

  function playerRow(p) {
    const { agent, name, tag, incognito, me } = rowFields(p);
    const row = el('div', me ? 'ov-row me' : 'ov-row');
    const first = Array.from(agent || name)[0];
    row.append(el('span', 'ov-badge', first ? first.toUpperCase() : '?'));
    const who = el('span', 'ov-name');
    if (incognito) {
      who.append(el('span', 'ov-dim', 'hidden'));
    } else {
      who.append(name || '?', el('span', 'ov-dim', '#' + tag));
    }
    row.append(who, el('span', 'ov-agent', agent));
    return row;
  }

  function onData(p) {
    if (!isObject(p)) return;
    const allies = Array.isArray(p.allies) ? p.allies : [];
    const enemies = Array.isArray(p.enemies) ? p.enemies : [];
    if (allies.length === 0 && enemies.length === 0) return;
    setHidden('ov-idle', true);
    if (text(p.map)) setText('ov-map', text(p.map));
    setRows('ov-allies', allies);
    setRows('ov-enemies', enemies);
    setHidden('ov-enemies-label', enemies.length === 0);
  }

  function hintFor(early, ideal, late, total, share) {
    if (total < 5) return HINT_START;
    if (early > ideal && early >= late) return HINT_EARLY;
    if (late > ideal && late >= early) return HINT_LATE;
    if (share >= 70) return HINT_GOOD;
    return HINT_TIGHTEN;
  }

  // The widths last written, as written: the style reads them back in its own form.
  const widths = {};

  function onStrafe(p) {
    if (!isObject(p) || !isObject(p.clicks)) return;
    const early = count(p.clicks.early);
    const ideal = count(p.clicks.ideal);
    const late = count(p.clicks.late);
    const total = early + ideal + late;
    const samples = Array.isArray(p.deltaSamples) ? p.deltaSamples : [];
    const last = samples.length ? samples[samples.length - 1] : null;
    lastSample = isObject(last) ? last : null;
    renderVerdict();

    const share = total === 0 ? 0 : Math.round((100 * ideal) / total);
    setText('ov-cs-acc', total === 0 ? '\u2014' : share + '%');
    const avg = p.avgDelta;
    setText('ov-cs-avg', present(avg) && avg !== 0 && text(avg) ? text(avg) + ' ms' : '\u2014');
    setText('ov-cs-shots', String(total));
    for (const [id, n] of [['ov-seg-early', early], ['ov-seg-ideal', ideal], ['ov-seg-late', late]]) {
      const width = total === 0 ? '0' : (100 * n) / total + '%';
      if (widths[id] !== width) {
        widths[id] = width;
        $(id).style.width = width;
      }
    }
    setText('ov-coach-hint', hintFor(early, ideal, late, total, share));
  }

  if (window.overlayApi) {
    window.overlayApi.onState(onState);
    window.overlayApi.onData(onData);
    window.overlayApi.onStrafe(onStrafe);
  }
})();
