// The overlay page: map, score, counter-strafe coach and team lists, fed only by the shell's
// "overlay:state", "overlay:data" and "overlay:strafe" events. Every text from a payload goes
// in as text, never as markup.
'use strict';

const Overlay = (() => {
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

  function el(tag, cls, content) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  function renderVerdict() {
    const chip = $('ov-verdict');
    const beside = $('ov-verdict-ms');
    if (!valRunning) {
      chip.className = 'ov-verdict off';
      chip.textContent = 'NOT READY';
      beside.textContent = 'Open Valorant';
    } else if (lastSample) {
      const result = text(lastSample.result).toLowerCase();
      chip.className = 'ov-verdict' + (RESULTS.includes(result) ? ' ' + result : '');
      chip.textContent = result.toUpperCase();
      beside.textContent = text(lastSample.delta) + ' ms';
    } else {
      chip.className = 'ov-verdict ready';
      chip.textContent = 'READY';
      beside.textContent = '';
    }
  }

  function clearLists(idle) {
    $('ov-allies').replaceChildren();
    $('ov-enemies').replaceChildren();
    $('ov-enemies-label').classList.add('hidden');
    const line = $('ov-idle');
    line.textContent = idle;
    line.classList.remove('hidden');
  }

  function onState(p) {
    const s = isObject(p) ? p : {};
    valRunning = present(s.state) && s.state !== '' && s.state !== 'off';
    renderVerdict();
    if (!valRunning) {
      $('ov-map').textContent = '\u2014';
      $('ov-score').textContent = '? \u2014 ?';
      clearLists('Valorant not running');
      return;
    }
    $('ov-map').textContent = text(s.map) || '\u2014';
    // Both scores or none: a missing enemy score must not read "5 — null".
    const scored = s.inGame === true && present(s.scoreAlly) && present(s.scoreEnemy);
    $('ov-score').textContent = scored ? text(s.scoreAlly) + ' \u2014 ' + text(s.scoreEnemy) : '? \u2014 ?';
    if (s.inGame !== true) clearLists(s.state === 'PREGAME' ? 'Agent select\u2026' : 'In menus');
  }

  function playerRow(p) {
    const player = isObject(p) ? p : {};
    const agent = text(player.agent);
    const name = text(player.name);
    const row = el('div', player.isMe === true ? 'ov-row me' : 'ov-row');
    const first = Array.from(agent || name)[0];
    row.append(el('span', 'ov-badge', first ? first.toUpperCase() : '?'));
    const who = el('span', 'ov-name');
    if (player.incognito === true) {
      who.append(el('span', 'ov-dim', 'hidden'));
    } else {
      who.append(name || '?', el('span', 'ov-dim', '#' + text(player.tag)));
    }
    row.append(who, el('span', 'ov-agent', agent));
    return row;
  }

  function onData(p) {
    if (!isObject(p)) return;
    const allies = Array.isArray(p.allies) ? p.allies : [];
    const enemies = Array.isArray(p.enemies) ? p.enemies : [];
    if (allies.length === 0 && enemies.length === 0) return;
    $('ov-idle').classList.add('hidden');
    if (text(p.map)) $('ov-map').textContent = text(p.map);
    $('ov-allies').replaceChildren(...allies.map(playerRow));
    $('ov-enemies').replaceChildren(...enemies.map(playerRow));
    $('ov-enemies-label').classList.toggle('hidden', enemies.length === 0);
  }

  function hintFor(early, ideal, late, total, share) {
    if (total < 5) return HINT_START;
    if (early > ideal && early >= late) return HINT_EARLY;
    if (late > ideal && late >= early) return HINT_LATE;
    if (share >= 70) return HINT_GOOD;
    return HINT_TIGHTEN;
  }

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
    $('ov-cs-acc').textContent = total === 0 ? '\u2014' : share + '%';
    const avg = p.avgDelta;
    $('ov-cs-avg').textContent = present(avg) && avg !== 0 && text(avg) ? text(avg) + ' ms' : '\u2014';
    $('ov-cs-shots').textContent = String(total);
    for (const [id, n] of [['ov-seg-early', early], ['ov-seg-ideal', ideal], ['ov-seg-late', late]]) {
      $(id).style.width = total === 0 ? '0' : (100 * n) / total + '%';
    }
    $('ov-coach-hint').textContent = hintFor(early, ideal, late, total, share);
  }

  if (window.overlayApi) {
    window.overlayApi.onState(onState);
    window.overlayApi.onData(onData);
    window.overlayApi.onStrafe(onStrafe);
  }

  return { onState, onData, onStrafe, renderVerdict };
})();
