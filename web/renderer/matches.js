// Overview and Recent matches views: runs the analysis, writes the status line, renders the
// report and hands it to the sparklines, the Breakdown panels and the Sensitivity view.
'use strict';

const Matches = (() => {
  // label -> [short meaning under the value, long explanation in the tooltip]
  const GLOSSARY = {
    'Win rate': ['how often you win', 'Share of your analyzed matches that ended in a win.'],
    'ACS': ['overall round impact', 'Average Combat Score \u2014 your all-round impact each round (damage, kills, multikills). Around 200 is solid; 250+ is strong.'],
    'KAST': ['rounds you helped', '% of rounds where you got a Kill, Assist, Survived, or were Traded. 70%+ means you rarely do nothing in a round.'],
    'Headshot %': ['aim precision', 'Of your gunfire hits, the share that landed on the head. 20%+ is decent, 30%+ is great.'],
    'K/D': ['kills vs deaths', 'Kills divided by deaths. Above 1.0 means more kills than deaths.'],
    'ADR': ['damage per round', 'Average Damage per Round you deal. 130+ is solid.'],
    'Opening duels': ['first-fight win rate', 'How often you win the FIRST kill-or-death of a round. These duels swing rounds the most.'],
    'Deaths traded': ['avenged deaths', '% of your deaths where a teammate immediately killed your killer. Higher means your team trades well.'],
    'Clutches': ['1-vs-many rounds won', 'Rounds you won as the last player alive against one or more enemies (won / attempted).'],
    '3k+ rounds': ['big multikill rounds', 'Number of rounds where you got 3 or more kills.'],
    'Opening W-L': ['first-fights won\u2013lost', 'Your first-duel wins vs losses \u2014 how the opening kill of each round went for you.'],
    'Multikills': ['kills-in-a-round tallies', 'How many rounds you got 2, 3, 4, or 5 kills in (shown as 2k/3k/4k/5k).'],
  };
  const TAGS = new Set(['good', 'warn', 'bad']);
  const ECON = [
    ['eco', 'Eco (<2k)'],
    ['force', 'Force (2\u20133.9k)'],
    ['full', 'Full buy'],
  ];

  let latest = null;

  // ---- small helpers ----------------------------------------------------------------------

  // Report figures go in as the report gives them; a missing one shows as nothing.
  function show(v) {
    return v === undefined || v === null ? '' : String(v);
  }

  function count(v) {
    return typeof v === 'number' && Number.isFinite(v) ? v : 0;
  }

  function obj(v) {
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  }

  // Outside texts (names) only ever go in through textContent.
  function part(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function card(label, value, sub) {
    const box = part('div', 'stat');
    const k = part('div', 'k');
    const gloss = Object.hasOwn(GLOSSARY, label) ? GLOSSARY[label] : null;
    if (gloss) {
      const help = part('span', 'help', 'i');
      help.setAttribute('data-tip', gloss[1]);
      help.setAttribute('aria-label', gloss[1]);
      // The badge wraps together with the label's last word, never alone.
      const cut = label.lastIndexOf(' ') + 1;
      const keep = part('span', 'keep', label.slice(cut) + ' ');
      keep.appendChild(help);
      k.append(label.slice(0, cut), keep);
    } else {
      k.textContent = label;
    }
    const v = part('div', 'v', show(value));
    if (sub) v.append(' ', part('span', 'unit', sub));
    box.append(k, v);
    if (gloss) box.appendChild(part('div', 'kmean', gloss[0]));
    return box;
  }

  function panel(title, ...children) {
    const box = part('div', 'panel');
    box.appendChild(title);
    box.append(...children);
    return box;
  }

  function splitRow(left, right) {
    const row = part('div', 'kv-row');
    const l = part('span', 'kv-left');
    l.append(...left);
    row.append(l, part('span', 'kv-right', right));
    return row;
  }

  // ---- status line ------------------------------------------------------------------------

  function when(updatedAt) {
    if (typeof updatedAt !== 'number' || !Number.isFinite(updatedAt) || updatedAt === 0) return '';
    const d = new Date(updatedAt);
    return Number.isNaN(d.getTime()) ? '' : d.toLocaleString();
  }

  function describe(report) {
    const r = obj(report);
    const savedInfo = obj(r.saved);
    const saved = savedInfo.count !== undefined && savedInfo.count !== null ? savedInfo.count : 0;
    const newest = when(savedInfo.updatedAt);
    if (!r.games) return 'No analyzable matches found.';
    if (r.dataSource === 'saved') {
      let line = `Showing ${r.games} of your ${saved} saved matches`;
      if (newest) line += ` (newest saved ${newest})`;
      line += '.';
      if (r.offlineReason) line += ` Couldn't download new ones: ${r.offlineReason}`;
      else line += ' Press Analyze to download new ones.';
      return line;
    }
    const fresh = r.newMatches ? `${r.newMatches} new` : 'no new matches';
    return `Analyzed ${r.games} matches (${fresh}; ${saved} saved on this PC).`;
  }

  function setStatus(text) {
    $('ov-msg').textContent = text;
  }

  // ---- Overview ---------------------------------------------------------------------------

  function summaryCards(agg) {
    const mk = obj(agg.mk);
    return [
      card('Win rate', agg.winRate, '%'),
      card('ACS', agg.acs),
      card('KAST', agg.kast, '%'),
      card('Headshot %', agg.hsPct, '%'),
      card('K/D', agg.kd),
      card('ADR', agg.adr),
      card('Opening duels', agg.openingWin, '% won'),
      card('Deaths traded', agg.tradedPct, '%'),
      card('Clutches', `${show(agg.clutchWon)}/${show(agg.clutchAtt)}`),
      card('3k+ rounds', count(mk['3']) + count(mk['4']) + count(mk['5'])),
    ];
  }

  function insightsPanel(agg, insights) {
    const title = part('h3', null, 'Coaching');
    if (count(agg.lossStreak) >= 2) title.appendChild(part('span', 'streak', ` (${agg.lossStreak} loss streak)`));
    const list = part('ul', 'insights');
    for (const item of Array.isArray(insights) ? insights : []) {
      const li = part('li');
      // The texts are the program's own coaching lines and may carry emphasis.
      if (Array.isArray(item)) {
        if (TAGS.has(item[0])) li.className = 'tag-' + item[0];
        li.innerHTML = show(item[1]);
      } else {
        li.innerHTML = show(item);
      }
      list.appendChild(li);
    }
    return panel(title, list);
  }

  function econRows(agg) {
    const econ = obj(agg.econ);
    return ECON.map(([key, name]) => {
      const e = obj(econ[key]);
      return splitRow([name, ' ', part('span', 'muted', `(${show(e.rounds)} rds)`)],
        `${show(e.winRate)}% won \u00b7 ${show(e.adr)} ADR`);
    });
  }

  function weaponRows(agg) {
    const weapons = Array.isArray(agg.topWeapons) ? agg.topWeapons : [];
    if (weapons.length === 0) return [part('div', 'muted', 'No weapon data.')];
    return weapons.map((w) => splitRow([show(obj(w).name)], `${show(obj(w).kills)} kills`));
  }

  function clutchCells(agg) {
    const att = obj(agg.clutchBySizeAtt);
    const won = obj(agg.clutchBySizeWon);
    return [1, 2, 3, 4].map((size) => {
      const a = count(att[size]);
      const w = count(won[size]);
      const cell = part('div', 'clutch-cell');
      let rate = null;
      if (a > 0) rate = Math.round(100 * w / a);
      let tone = 'muted';
      if (rate !== null) tone = rate >= 50 ? 'tag-good' : (rate >= 30 ? 'tag-warn' : 'tag-bad');
      cell.append(
        part('div', 'clutch-size', `1v${size}`),
        part('div', 'clutch-rate ' + tone, rate === null ? '\u2014' : `${rate}%`),
        part('div', 'clutch-count muted', `${w}/${a}`));
      return cell;
    });
  }

  // A panel shows exactly while its body has rows. Shown from here, not by a style rule on the
  // body's emptiness: WebKitGTK does not restyle such a rule when the rows arrive.
  function fillPanel(id, rows) {
    const body = $(id);
    body.replaceChildren(...rows);
    body.closest('.ov-panel').classList.toggle('hidden', rows.length === 0);
  }

  function renderOverview(report) {
    const r = obj(report);
    $('ov-id').textContent = typeof r.riotId === 'string' && r.riotId !== '' ? '\u00b7 ' + r.riotId : '';
    const agg = r.agg && typeof r.agg === 'object' ? r.agg : null;
    // Without figures the panels go blank; the empty report's plain-text note is not shown.
    if (!agg) {
      for (const id of ['ov-summary', 'ov-insights', 'ov-trends']) $(id).replaceChildren();
      for (const id of ['ov-econ', 'ov-weapons', 'ov-clutch']) fillPanel(id, []);
      return;
    }
    $('ov-summary').replaceChildren(...summaryCards(agg));
    $('ov-insights').replaceChildren(insightsPanel(agg, r.insights));
    fillPanel('ov-econ', econRows(agg));
    fillPanel('ov-weapons', weaponRows(agg));
    fillPanel('ov-clutch', clutchCells(agg));
    Trends.update(report);
  }

  // ---- Recent matches ---------------------------------------------------------------------

  function square(won, eco) {
    const sq = part('span', 'round-sq ' + (won ? 'bg-good' : 'bg-bad'));
    if (eco === 'eco') sq.classList.add('round-eco');
    else if (eco === 'force') sq.classList.add('round-force');
    return sq;
  }

  function timeline(rounds) {
    const strip = part('div', 'timeline');
    for (const round of Array.isArray(rounds) ? rounds : []) {
      const r = obj(round);
      const sq = square(r.won === true, r.eco);
      sq.title = (r.won === true ? 'Win' : 'Loss') + ' \u00b7 ' + show(r.eco);
      strip.appendChild(sq);
    }
    return strip;
  }

  function legend() {
    const box = part('div', 'timeline-legend muted small');
    for (const [won, eco, label] of [[true, 'full', 'W'], [false, 'full', 'L'], [true, 'eco', 'eco'], [true, 'force', 'force']]) {
      const item = part('span', 'legend-item');
      item.append(square(won, eco), ' ' + label);
      box.append(item, ' ');
    }
    return box;
  }

  function matchRow(summary) {
    const m = obj(summary);
    const row = part('div', 'match ' + (m.won === true ? 'win' : 'loss'));

    const head = part('button', 'match-head');
    head.type = 'button';
    head.setAttribute('aria-expanded', 'false');
    let who = show(m.agent);
    if (m.queue) who += ' \u00b7 ' + show(m.queue);
    head.append(
      part('span', 'match-result ' + (m.won === true ? 'tag-good' : 'tag-bad'), m.won === true ? 'WIN' : 'LOSS'),
      part('span', 'match-map', show(m.map)),
      part('span', 'match-agent muted small', who),
      part('span', 'match-kda', `${show(m.kills)}/${show(m.deaths)}/${show(m.assists)}`),
      part('span', 'match-line muted small', `ACS ${show(m.acs)} \u00b7 KAST ${show(m.kast)}% \u00b7 HS ${show(m.hsPct)}%`));

    const mk = obj(m.mk);
    const stats = part('div', 'stats');
    stats.append(
      card('ADR', m.adr),
      card('K/D', m.kd),
      card('Opening W-L', `${show(m.fb)}-${show(m.fd)}`),
      card('Deaths traded', `${show(m.tradedDeaths)}/${show(m.deaths)}`),
      card('Clutches', `${show(m.clutchWon)}/${show(m.clutchAtt)}`),
      card('Multikills', ['2', '3', '4', '5'].map((k) => count(mk[k])).join('/'), '2k/3k/4k/5k'));
    const detail = part('div', 'match-detail hidden');
    detail.append(timeline(m.timeline), legend(), stats);

    head.addEventListener('click', () => {
      const open = detail.classList.toggle('hidden') === false;
      head.setAttribute('aria-expanded', String(open));
    });
    row.append(head, detail);
    return row;
  }

  function renderMatches(report) {
    const list = $('match-list');
    const matches = report && Array.isArray(report.matches) ? report.matches : [];
    if (matches.length === 0) {
      list.replaceChildren(part('div', 'muted', 'No matches analyzed yet.'));
      return;
    }
    list.replaceChildren(...matches.map(matchRow));
  }

  // ---- the report ---------------------------------------------------------------------------

  function showReport(report) {
    latest = report;
    renderOverview(report);
    renderMatches(report);
    window.__riotAgg = report && report.agg ? report.agg : null;
    Sens.refreshReco();
    Maps.update(report);
    Agents.update(report);
  }

  function chosenCount() {
    const n = Number($('ov-count').value);
    return Number.isFinite(n) ? n : 6;
  }

  // The matches already on this PC, shown only while nothing else has been and when there are some.
  async function loadSaved() {
    let report;
    try {
      report = await window.api.riot.analyze({ count: chosenCount(), savedOnly: true });
    } catch (_) {
      return;
    }
    if (latest || !report || typeof report !== 'object' || !report.games) return;
    setStatus(describe(report));
    showReport(report);
  }

  async function refresh() {
    const count = chosenCount();
    const button = $('btn-refresh');
    setStatus('Analyzing your recent matches\u2026');
    button.disabled = true;
    let report;
    try {
      report = await window.api.riot.analyze({ count });
    } catch (e) {
      button.disabled = false;
      setStatus(e && e.message ? e.message : 'Couldn\'t analyze.');
      // The last good report stays in the Breakdown and the Sensitivity view.
      renderOverview(null);
      renderMatches(null);
      return;
    }
    button.disabled = false;
    setStatus(describe(report));
    showReport(report);
  }

  function init() {
    $('btn-refresh').addEventListener('click', () => refresh());
    $('ov-count').addEventListener('change', () => refresh());
    loadSaved();
  }

  return { init, refresh, latest: () => latest };
})();
