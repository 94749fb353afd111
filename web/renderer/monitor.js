// Monitor view: the page side of the counter-strafe monitor. The native side classifies every
// click; this view starts and stops sessions, renders the snapshots it pushes, coaches from them,
// saves a summary of each long enough session and shows the saved ones.
'use strict';

const Monitor = (() => {
  const IDEAL_MIN = 65;
  const IDEAL_MAX = 220;
  const PANIC_MS = 80;
  const TIMELINE_SCALE_MS = 1.5 * IDEAL_MAX;
  const TIMELINE_SHOTS = 60;
  const HIST_BUCKET_MS = 50;
  const HIST_BUCKETS = 8;
  const HIST_BAR_PX = 68;
  const SAVE_MIN_CLICKS = 5;
  const SAVE_MIN_MS = 30000;
  const HISTORY_ROWS = 10;
  const DASH = '\u2014';
  const NO_HISTORY = 'No past sessions saved yet.';

  let running = false;
  let busy = false;
  // The session ("sessionStart") that a Stop left running for the overlay's coach: its summary is
  // saved when its final snapshot says it ended. And the last session whose end was handled, so
  // a session is saved once however many answers and snapshots say it ended.
  let stopAsked = null;
  let ended = null;

  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const pct = (part, whole) => Math.round((100 * part) / whole);

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function counts(s) {
    const c = s && s.clicks && typeof s.clicks === 'object' ? s.clicks : {};
    const early = num(c.early);
    const ideal = num(c.ideal);
    const late = num(c.late);
    return { early, ideal, late, tracked: early + ideal + late };
  }

  const accuracyTone = (p) => (p >= 60 ? 'tag-good' : (p >= 38 ? 'tag-warn' : 'tag-bad'));
  // A known average of 0 ms is shown as unknown, as before the first counted shot.
  const knownAvg = (v) => (isNum(v) && v !== 0 ? v : null);

  function sessionText(ms) {
    const secs = Math.floor(num(ms) / 1000);
    const m = Math.floor(secs / 60);
    const ss = secs % 60;
    return m + ':' + (ss < 10 ? '0' : '') + ss;
  }

  function setStat(id, text, tone) {
    const e = $(id);
    e.textContent = text;
    e.classList.remove('tag-good', 'tag-warn', 'tag-bad', 'muted');
    if (tone) e.classList.add(tone);
  }

  function render(s) {
    const btn = $('btn-mon-start');
    btn.textContent = running ? 'Stop' : 'Start monitoring';
    btn.classList.toggle('mon-active', running);
    const status = $('mon-status');
    if (running) {
      status.textContent = '\u25cf Monitoring inputs\u2026';
      status.className = 'mon-status mon-live';
    } else {
      status.textContent = s && num(s.totalClicks) > 0 ? 'Session ended' : 'Ready';
      status.className = 'mon-status muted small';
    }
    if (!s || typeof s !== 'object') return;

    const c = counts(s);
    const total = num(s.totalClicks);
    const panic = num(s.panic);
    setStat('mon-time', sessionText(s.sessionMs));
    setStat('mon-switches', String(num(s.switches)));
    if (c.tracked >= 2) {
      const share = pct(c.ideal, c.tracked);
      setStat('mon-accuracy', share + '%', accuracyTone(share));
    } else {
      setStat('mon-accuracy', DASH, 'muted');
    }
    const avg = knownAvg(s.avgDelta);
    setStat('mon-avg', avg === null ? DASH : avg + ' ms');
    setStat('mon-tracked', String(c.tracked));
    let panicTone = null;
    if (total > 0) panicTone = panic >= 0.15 * total ? 'tag-bad' : (panic >= 0.08 * total ? 'tag-warn' : null);
    setStat('mon-panic', String(panic), panicTone);

    timingBars(c);
    const samples = Array.isArray(s.deltaSamples) ? s.deltaSamples.filter((x) => x && typeof x === 'object') : [];
    clickDots(samples);
    histogram(samples);
    coaching(s);
  }

  function timingBars(c) {
    const box = $('mon-bars');
    box.replaceChildren();
    if (c.tracked === 0) {
      box.append(el('div', 'muted', 'No counter-strafe clicks yet \u2014 play normally with monitoring on.'));
      return;
    }
    const rows = [
      ['Early', '< ' + IDEAL_MIN + ' ms', c.early, 'bad'],
      ['Ideal', IDEAL_MIN + '\u2013' + IDEAL_MAX + ' ms', c.ideal, 'good'],
      ['Late', '> ' + IDEAL_MAX + ' ms', c.late, 'warn'],
    ];
    for (const [label, range, count, tone] of rows) {
      const p = pct(count, c.tracked);
      const row = el('div', 'mon-bar-row');
      const name = el('div', 'mon-bar-label', label + ' ');
      name.append(el('span', 'muted small', range));
      const track = el('div', 'mon-track');
      const fill = el('div', 'mon-fill bg-' + tone);
      fill.style.width = p + '%';
      track.append(fill);
      const figure = el('div', 'mon-bar-figure tag-' + tone, p + '% ');
      figure.append(el('span', 'muted', '(' + count + ')'));
      row.append(name, track, figure);
      box.append(row);
    }
  }

  function histogram(samples) {
    const box = $('mon-hist');
    box.replaceChildren();
    if (samples.length < 4) {
      box.append(el('div', 'muted', 'Collect at least 4 counter-strafe shots \u2014 keep playing.'));
      return;
    }
    const buckets = new Array(HIST_BUCKETS).fill(0);
    for (const x of samples) buckets[Math.min(HIST_BUCKETS - 1, Math.floor(num(x.delta) / HIST_BUCKET_MS))] += 1;
    const highest = Math.max(1, ...buckets);
    const cols = el('div', 'mon-hist-cols');
    buckets.forEach((count, i) => {
      const edge = i * HIST_BUCKET_MS;
      const tone = edge < IDEAL_MIN ? 'bad' : (edge <= IDEAL_MAX ? 'good' : 'warn');
      const col = el('div', 'mon-hist-col');
      col.dataset.bucket = i === HIST_BUCKETS - 1 ? edge + '+' : String(edge);
      const bar = el('div', 'mon-hist-bar bg-' + tone);
      bar.style.height = Math.round((count / highest) * HIST_BAR_PX) + 'px';
      col.append(el('div', 'mon-hist-count', count ? String(count) : ''), bar,
        el('div', 'mon-hist-label muted', col.dataset.bucket));
      cols.append(col);
    });
    const legend = el('div', 'mon-legend muted small', 'ms after direction switch');
    for (const [tone, text] of [['bad', 'early'], ['good', 'ideal (' + IDEAL_MIN + '\u2013' + IDEAL_MAX + ' ms)'],
      ['warn', 'late']]) {
      legend.append(el('span', 'mon-mark bg-' + tone), el('span', null, text));
    }
    box.append(cols, legend);
  }

  function clickDots(samples) {
    const box = $('mon-dots');
    box.replaceChildren();
    if (samples.length === 0) return;
    const shown = samples.slice(-TIMELINE_SHOTS);
    const strip = el('div', 'mon-dots-strip');
    for (const x of shown) {
      const delta = num(x.delta);
      const result = typeof x.result === 'string' ? x.result : '';
      const tone = result === 'ideal' ? 'good' : (result === 'early' ? 'bad' : 'warn');
      const bar = el('div', 'mon-dot bg-' + tone);
      bar.style.height = Math.round(Math.min(1, delta / TIMELINE_SCALE_MS) * 24) + 4 + 'px';
      bar.title = delta + ' ms \u00b7 ' + result;
      strip.append(bar);
    }
    box.append(strip, el('div', 'muted small',
      'Last ' + shown.length + ' counter-strafe shots (left=oldest) \u00b7 bar height = delay'));
  }

  // The coaching texts are the view's own markup; only numbers are put into them.
  function coachingItems(s) {
    const total = num(s.totalClicks);
    const c = counts(s);
    const avgKnown = knownAvg(s.avgDelta);
    const avg = avgKnown === null ? '?' : avgKnown;
    const items = [];
    if (c.tracked >= 4) {
      const earlyPct = pct(c.early, c.tracked);
      const idealPct = pct(c.ideal, c.tracked);
      const latePct = pct(c.late, c.tracked);
      if (earlyPct >= 50) {
        const behind = avgKnown === null ? IDEAL_MIN : Math.max(0, IDEAL_MIN - avgKnown);
        items.push(['bad', `<b>${earlyPct}% early fires</b> \u2014 you're clicking ~${avg}ms after the switch, about <b>${behind}ms too soon</b>. The moment you tap D (from A), your character still has momentum. Wait until it fully stops: <em>press switch key \u2192 count one quick beat (~100 ms) \u2192 then shoot.</em>`]);
      } else if (earlyPct >= 25) {
        items.push(['warn', `<b>${earlyPct}% early</b> \u2014 getting close. Your avg is ${avg}ms; target is ${IDEAL_MIN}\u2013${IDEAL_MAX}ms. Slow the first shot slightly; your crosshair is ahead of your accuracy window.`]);
      } else if (idealPct >= 60) {
        items.push(['good', `<b>${idealPct}% ideal timing</b> \u2014 counter-strafe is clean (avg ${avg}ms). Timing isn't your problem; if you're still missing, it's <b>crosshair placement and aim</b> \u2014 keep your crosshair at head level and pre-aimed at angles before you peek.`]);
      }
      if (latePct >= 35) {
        items.push(['warn', `<b>${latePct}% late shots</b> (&gt; ${IDEAL_MAX}ms after switch). Good that you're waiting for the stop, but you're losing duel time. Once you feel the switch registered, commit to the shot immediately.`]);
      }
    }
    if (total >= 10) {
      const panicPct = pct(num(s.panic), total);
      if (panicPct >= 20) {
        items.push(['bad', `<b>${panicPct}% panic double-taps</b> (two clicks &lt; ${PANIC_MS}ms apart). You're spray-clicking \u2014 the second shot always sprays off-centre. One controlled, well-timed bullet beats two panicked ones. After each shot, wait for the crosshair to reset before clicking again.`]);
      } else if (panicPct >= 10) {
        items.push(['warn', `<b>${panicPct}% double-tap rate</b>. Occasional spray discipline issue. Focus on one deliberate click per strafe, not a burst.`]);
      } else if (panicPct < 5 && total >= 20) {
        items.push(['good', `<b>Click discipline: solid.</b> Low panic rate (${panicPct}%) \u2014 you're taking deliberate shots.`]);
      }
    }
    const sessionMin = Math.round(num(s.sessionMs) / 60000);
    if (sessionMin >= 120) {
      items.push(['bad', `<b>Session: ${sessionMin} min.</b> Research shows reaction time and decision accuracy drop significantly past 2 hours. Take a real break before queuing again.`]);
    } else if (sessionMin >= 90) {
      items.push(['warn', `<b>Session: ${sessionMin} min.</b> Consider a 10\u201315 min break \u2014 cognitive performance starts dipping around 90 minutes.`]);
    }
    if (items.length === 0) items.push(['good', 'Timing and discipline look balanced \u2014 keep building reps.']);
    return items;
  }

  function coaching(s) {
    const list = $('mon-coach-list');
    list.replaceChildren();
    if (!s || num(s.totalClicks) < 8) {
      list.append(el('li', 'muted', 'Play normally with monitoring on \u2014 coaching unlocks after a few clicks.'));
      return;
    }
    for (const [tone, html] of coachingItems(s)) {
      const li = el('li', 'tag-' + tone);
      li.innerHTML = html;
      list.append(li);
    }
  }

  function summaryOf(s) {
    const total = num(s.totalClicks);
    const ms = num(s.sessionMs);
    if (total < SAVE_MIN_CLICKS || ms < SAVE_MIN_MS) return null;
    const c = counts(s);
    return {
      date: Date.now(),
      durationMin: Math.round(ms / 60000),
      switches: num(s.switches),
      tracked: c.tracked,
      idealClicks: c.ideal,
      avgDelta: isNum(s.avgDelta) ? s.avgDelta : null,
      panicPct: pct(num(s.panic), total),
    };
  }

  function historyRow(r) {
    const rec = r && typeof r === 'object' ? r : {};
    const cell = (text, tone) => el('td', tone || null, text);
    const date = isNum(rec.date) ? new Date(rec.date).toLocaleDateString() : DASH;
    let accuracy = cell(DASH);
    if (isNum(rec.tracked) && rec.tracked !== 0 && isNum(rec.idealClicks)) {
      const share = pct(rec.idealClicks, rec.tracked);
      accuracy = cell(share + '%', accuracyTone(share));
    }
    const avg = knownAvg(rec.avgDelta);
    let panic = cell(DASH);
    if (isNum(rec.panicPct)) {
      panic = cell(rec.panicPct + '%', rec.panicPct >= 15 ? 'tag-bad' : (rec.panicPct >= 8 ? 'tag-warn' : 'muted'));
    }
    const tr = el('tr');
    tr.append(cell(date), cell(isNum(rec.durationMin) ? rec.durationMin + 'm' : DASH),
      cell(isNum(rec.switches) ? String(rec.switches) : DASH), accuracy, cell(avg === null ? DASH : avg + 'ms'), panic);
    return tr;
  }

  function renderHistory(list) {
    const box = $('mon-history');
    box.replaceChildren();
    if (!Array.isArray(list) || list.length === 0) {
      box.textContent = NO_HISTORY;
      return;
    }
    const table = el('table', 'mon-history-table');
    const head = el('tr');
    for (const h of ['Date', 'Time', 'Switches', 'Accuracy', 'Avg delta', 'Panic']) head.append(el('th', null, h));
    const thead = el('thead');
    thead.append(head);
    const tbody = el('tbody');
    for (const r of list.slice(0, HISTORY_ROWS)) tbody.append(historyRow(r));
    table.append(thead, tbody);
    box.append(table);
  }

  // A session the view stopped has really ended: save its summary once, then show the history.
  async function sessionEnded(s) {
    stopAsked = null;
    if (ended === s.sessionStart) return;
    ended = s.sessionStart;
    const summary = summaryOf(s);
    if (summary) await api.strafe.saveSession(summary);
    renderHistory(await api.strafe.getHistory());
  }

  async function toggle() {
    if (busy) return;
    busy = true;
    try {
      if (!running) {
        const fresh = await api.strafe.start();
        running = true;
        stopAsked = null;
        render(fresh);
        return;
      }
      const last = await api.strafe.stop();
      if (!last) return;  // no answer: the session may still run
      // The overlay's coach may keep the session going: the answer says whether it ended.
      running = last.running === true;
      render(last);
      if (running) stopAsked = last.sessionStart;
      else await sessionEnded(last);
    } finally {
      busy = false;
    }
  }

  async function init() {
    api.strafe.onUpdate((s) => {
      if (!s || typeof s !== 'object') return;
      running = s.running === true;
      render(s);
      if (!running && stopAsked !== null && s.sessionStart === stopAsked) sessionEnded(s);
    });
    $('btn-mon-start').addEventListener('click', toggle);
    const now = await api.strafe.getStats();
    if (now && typeof now === 'object') {
      running = now.running === true;
      render(now);
    }
    renderHistory(await api.strafe.getHistory());
  }

  return { init };
})();
