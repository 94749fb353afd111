// Breakdown view: the per-map panel, filled from a report's byMap. Also draws the breakdown rows
// that the per-agent panel shares.
'use strict';

const Maps = (() => {
  function show(v) {
    return v === undefined || v === null ? '' : String(v);
  }

  function count(v) {
    return typeof v === 'number' && Number.isFinite(v) ? v : 0;
  }

  function rateTag(rate) {
    if (rate >= 55) return 'good';
    if (rate >= 45) return 'warn';
    return 'bad';
  }

  function part(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // One GroupEntry: name (and an optional tag element after it), a win-rate bar, then the stats.
  // withGames adds the game count to the record; roundBar rounds the bar width to a whole per cent.
  function row(entry, { tag = null, withGames = false, roundBar = false } = {}) {
    const e = entry && typeof entry === 'object' ? entry : {};
    const rate = count(e.winRate);
    const tone = rateTag(rate);

    const box = part('div', 'brow');
    const name = part('div', 'brow-name');
    name.appendChild(part('span', 'brow-title', show(e.name)));
    if (tag) name.appendChild(tag);

    const bar = part('div', 'brow-bar');
    const fill = part('div', 'brow-fill bg-' + tone);
    fill.style.width = (roundBar ? Math.round(rate) : rate) + '%';
    bar.appendChild(fill);

    let record = count(e.wins) + 'W\u2013' + (count(e.games) - count(e.wins)) + 'L';
    if (withGames) record += ' \u00b7 ' + show(e.games) + 'g';
    const stats = part('div', 'brow-stats');
    const figure = (label, value) => {
      const g = part('span', 'brow-fig', label + ' ');
      g.appendChild(part('b', null, value));
      return g;
    };
    stats.append(
      part('b', 'tag-' + tone, show(e.winRate) + '%'), ' ',
      part('span', 'muted', record), ' ',
      figure('ACS', show(e.acs)), ' ',
      figure('K/D', show(e.kd)), ' ',
      figure('HS', show(e.hsPct) + '%'));

    box.append(name, bar, stats);
    return box;
  }

  // Fills a breakdown list from a report's rows; a report without the rows key leaves it alone.
  function fill(list, rows, build) {
    if (!Array.isArray(rows) || rows.length === 0) {
      list.replaceChildren(part('div', 'muted', 'Analyze matches first.'));
      return;
    }
    list.replaceChildren(...rows.map(build));
  }

  function update(report) {
    if (!report || report.byMap === undefined) return;
    fill($('map-list'), report.byMap, (e) => row(e, { roundBar: true }));
  }

  return { update, row, fill };
})();
