// Overview sparkline cards, drawn from a report's trend (oldest match first).
'use strict';

const Trends = (() => {
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const W = 110;
  const H = 32;
  const M = 3;
  const SERIES = [
    { label: 'ACS', key: 'acs', color: '#ff4655', unit: '' },
    { label: 'HS%', key: 'hs', color: '#18e0c8', unit: '%' },
    { label: 'K/D', key: 'kd', color: '#9b8bff', unit: '' },
  ];

  // Halves round upward, and one-decimal figures print in fixed-point form.
  function fixed1(x) {
    return (Math.round(x * 10) / 10).toFixed(1);
  }

  function svgEl(tag, attrs) {
    const e = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    return e;
  }

  function sparkline(values, color) {
    const n = values.length;
    const min = Math.min(...values);
    const max = Math.max(...values);
    const range = max - min || 1;
    const points = values.map((v, i) => {
      const x = M + (W - 2 * M) * i / (n - 1);
      const y = H - M - (v - min) / range * (H - 2 * M);
      return fixed1(x) + ',' + fixed1(y);
    }).join(' ');
    const id = 'sg' + color.replace(/[#0-9]/g, '');

    const svg = svgEl('svg', { width: W, height: H, viewBox: `0 0 ${W} ${H}`, class: 'spark' });
    const grad = svgEl('linearGradient', { id, x1: '0', y1: '0', x2: '0', y2: '1' });
    grad.append(
      svgEl('stop', { offset: '0', 'stop-color': color, 'stop-opacity': '0.3' }),
      svgEl('stop', { offset: '1', 'stop-color': color, 'stop-opacity': '0' }));
    const defs = svgEl('defs', {});
    defs.appendChild(grad);
    svg.append(
      defs,
      svgEl('polygon', { points: `${M},${H - M} ${points} ${fixed1(W - M)},${H - M}`, fill: `url(#${id})` }),
      svgEl('polyline', {
        points, fill: 'none', stroke: color, 'stroke-width': '1.5', 'stroke-linejoin': 'round', 'stroke-linecap': 'round',
      }));
    return svg;
  }

  // Change from the oldest to the newest point; the same threshold of 1 for every series.
  function arrow(delta) {
    const span = document.createElement('span');
    span.className = 'trend-delta';
    if (Math.abs(delta) < 1) {
      span.classList.add('muted');
      span.textContent = '\u2192';
    } else if (delta > 0) {
      span.classList.add('tag-good');
      span.textContent = '\u2191 +' + fixed1(delta);
    } else {
      span.classList.add('tag-bad');
      span.textContent = '\u2193 ' + fixed1(delta);
    }
    return span;
  }

  function card(series, trend) {
    const values = trend.map((p) => (p && typeof p[series.key] === 'number' ? p[series.key] : 0));
    const newest = values[values.length - 1];
    const box = document.createElement('div');
    box.className = 'trend-card';
    const head = document.createElement('div');
    head.className = 'trend-head';
    const label = document.createElement('span');
    label.className = 'trend-label';
    label.textContent = series.label;
    head.append(label, ' ', arrow(newest - values[0]));
    const value = document.createElement('div');
    value.className = 'trend-value';
    value.textContent = String(newest) + series.unit;
    box.append(head, sparkline(values, series.color), value);
    return box;
  }

  // Called with a report that has figures: stale cards next to new figures would mislead, so a
  // report without a usable trend empties the cards.
  function update(report) {
    const trend = report && Array.isArray(report.trend) ? report.trend : [];
    const box = $('ov-trends');
    if (trend.length < 2) {
      box.replaceChildren();
      return;
    }
    box.replaceChildren(...SERIES.map((s) => card(s, trend)));
  }

  return { update };
})();
