// Sensitivity view: converts DPI and in-game sensitivity into eDPI and distance per full turn,
// and suggests a sensitivity from the last analysed report. Also defines $, the element lookup
// every main-page module uses.
'use strict';

function $(id) {
  return document.getElementById(id);
}

const Sens = (() => {
  const VALORANT_YAW = 0.07; // degrees of rotation per mouse count at sensitivity 1
  const DEFAULT_DPI = 800;
  const DEFAULT_SENS = 0.4;

  // Empty, zero or non-numeric inputs fall back to the defaults; a negative figure is no figure.
  function inputNumber(id, fallback) {
    const el = $(id);
    const n = el ? parseFloat(el.value) : NaN;
    return Number.isFinite(n) && n > 0 ? n : fallback;
  }

  // Halves round upward, and one-decimal figures print in fixed-point form.
  function fixed1(x) {
    return (Math.round(x * 10) / 10).toFixed(1);
  }

  function edpi(dpi, sens) {
    return dpi * sens;
  }

  function cmPer360(dpi, sens) {
    return 360 / (VALORANT_YAW * sens) / dpi * 2.54;
  }

  function isFigure(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function recommend(dpi, sens, hsPct, openingWin) {
    let change = 0;
    const notes = [];
    if (isFigure(hsPct)) {
      if (hsPct < 16) {
        change -= 0.08;
        notes.push(['bad', 'Headshot ' + hsPct + '% is low \u2014 a lower sens makes head-level micro-adjustments more repeatable.']);
      } else if (hsPct > 26) {
        notes.push(['good', 'Headshot ' + hsPct + '% is strong \u2014 your current sens is working for placement.']);
      } else {
        notes.push(['warn', 'Headshot ' + hsPct + '% is mid \u2014 small tweaks + crosshair-placement focus will move it.']);
      }
    }
    if (isFigure(openingWin) && openingWin < 45) {
      change -= 0.04;
      notes.push(['warn', 'You lose most opening duels (' + openingWin + '%); a slightly lower sens steadies first-shot accuracy.']);
    }
    change = Math.min(0.12, Math.max(-0.18, change));
    const suggested = Math.round(sens * (1 + change) * 1000) / 1000;
    return {
      change: change,
      changePct: Math.round(100 * change),
      suggested: suggested,
      suggestedEdpi: Math.round(dpi * suggested),
      notes: notes,
    };
  }

  function statCard(label, value, unit) {
    const card = document.createElement('div');
    card.className = 'stat';
    const k = document.createElement('div');
    k.className = 'k';
    k.textContent = label;
    const v = document.createElement('div');
    v.className = 'v';
    v.textContent = value;
    if (unit) {
      const u = document.createElement('span');
      u.className = 'unit';
      u.textContent = ' ' + unit;
      v.appendChild(u);
    }
    card.append(k, v);
    return card;
  }

  function drawConverter() {
    const dpi = inputNumber('s-dpi', DEFAULT_DPI);
    const sens = inputNumber('s-sens', DEFAULT_SENS);
    const cm = cmPer360(dpi, sens);
    $('sens-out').replaceChildren(
      statCard('eDPI', String(edpi(dpi, sens))),
      statCard('cm / 360\u00b0', fixed1(cm), 'cm'),
      statCard('in / 360\u00b0', fixed1(cm / 2.54), 'in'));
  }

  function refreshReco() {
    const agg = window.__riotAgg;
    if (!agg) return; // no report yet, or one without figures: keep what is shown
    const dpi = inputNumber('s-dpi', DEFAULT_DPI);
    const sens = inputNumber('s-sens', DEFAULT_SENS);
    const r = recommend(dpi, sens, agg.hsPct, agg.openingWin);

    const line = document.createElement('div');
    line.className = 'reco-line';
    const b = document.createElement('b');
    b.textContent = 'Suggested sens: ' + String(r.suggested);
    let direction = '\u2192 keep current';
    if (r.change < 0) direction = '\u2193 lower';
    else if (r.change > 0) direction = '\u2191 raise';
    if (r.change !== 0) direction += ' ' + Math.abs(r.changePct) + '%';
    line.append(b, ' (eDPI ' + r.suggestedEdpi + ')', ' \u00a0 ', direction);

    const list = document.createElement('ul');
    list.className = 'notes';
    for (const [tag, text] of r.notes) {
      const li = document.createElement('li');
      li.className = 'tag-' + tag;
      li.textContent = '\u2022 ' + text;
      list.appendChild(li);
    }
    $('sens-reco').replaceChildren(line, list);
  }

  function onInput() {
    drawConverter();
    refreshReco();
  }

  function init() {
    $('s-dpi').addEventListener('input', onInput);
    $('s-sens').addEventListener('input', onInput);
    drawConverter();
  }

  return { init, refreshReco, edpi, cmPer360, recommend };
})();
