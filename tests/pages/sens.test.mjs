// The Sensitivity view: converter and recommendation.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';

const env = h.useBrowser();
let page;
let context;
before(async () => {
  await env.ready;
  ({ page, context } = await h.openPage(env.browser, env.server, '/renderer/index.html',
    { replies: { tovrik_restore: { value: { ok: true, profile: { email: 'ana@example.test' } } } } }));
  await page.waitForFunction(() => !document.getElementById('screen-app').classList.contains('hidden'));
  await page.click('#nav .nav-item[data-view="sens"]');
});
after(async () => {
  await context?.close();
});

const cards = () => page.evaluate(() => [...document.querySelectorAll('#sens-out .stat')]
  .map((c) => [c.querySelector('.k').textContent, c.querySelector('.v').textContent]));
const reco = () => page.evaluate(() => {
  const el = document.getElementById('sens-reco');
  const line = el.querySelector('.reco-line');
  return {
    line: line ? line.textContent : el.textContent,
    bold: line ? line.querySelector('b').textContent : null,
    notes: [...el.querySelectorAll('ul.notes li')].map((li) => [li.className, li.textContent]),
  };
});
const setInputs = async (dpi, sens) => {
  await page.fill('#s-dpi', dpi);
  await page.fill('#s-sens', sens);
};
const showReport = (agg) => page.evaluate((a) => { window.__riotAgg = a; Sens.refreshReco(); }, agg);

test('$ is the page-wide element lookup', async () => {
  assert.equal(await page.evaluate(() => typeof $ === 'function' && $('sens-out') === document.getElementById('sens-out')), true);
  assert.equal(await page.evaluate(() => $('no-such-id')), null);
});

test('converter starts at 800 DPI and 0.4 and falls back to them for empty, zero or non-numbers', async () => {
  assert.deepEqual(await cards(), [['eDPI', '320'], ['cm / 360°', '40.8 cm'], ['in / 360°', '16.1 in']]);
  for (const [dpi, sens] of [['0', '0'], ['', ''], ['-5', '-1']]) {
    await setInputs(dpi, sens);
    assert.deepEqual(await cards(), [['eDPI', '320'], ['cm / 360°', '40.8 cm'], ['in / 360°', '16.1 in']], `${dpi} ${sens}`);
  }
  await setInputs('1600', '0.25');
  assert.deepEqual(await cards(), [['eDPI', '400'], ['cm / 360°', '32.7 cm'], ['in / 360°', '12.9 in']]);
  // The product is shown unrounded, noise and all.
  await setInputs('800', '0.55');
  assert.equal((await cards())[0][1], String(800 * 0.55));
  assert.equal(await page.evaluate(() => Sens.edpi(800, 0.4)), 320);
  assert.equal(await page.evaluate(() => Sens.cmPer360(800, 0.4).toFixed(3)), '40.821');
});

test('typing before any report keeps the initial recommendation text', async () => {
  await setInputs('400', '0.8');
  assert.deepEqual(await reco(), { line: 'Analyze your matches to get a tailored suggestion.', bold: null, notes: [] });
});

test('recommendation from headshot share and opening duels', async () => {
  const low = 'Headshot 14% is low — a lower sens makes head-level micro-adjustments more repeatable.';
  const duels = (p) => `You lose most opening duels (${p}%); a slightly lower sens steadies first-shot accuracy.`;
  const mid = (p) => `Headshot ${p}% is mid — small tweaks + crosshair-placement focus will move it.`;
  const strong = (p) => `Headshot ${p}% is strong — your current sens is working for placement.`;
  const cases = [
    [{ hsPct: 14, openingWin: 40 }, 'Suggested sens: 0.352 (eDPI 282) \u00a0 ↓ lower 12%', [['tag-bad', `• ${low}`], ['tag-warn', `• ${duels(40)}`]]],
    [{ hsPct: 16, openingWin: 45 }, 'Suggested sens: 0.4 (eDPI 320) \u00a0 → keep current', [['tag-warn', `• ${mid(16)}`]]],
    [{ hsPct: 26, openingWin: 60 }, 'Suggested sens: 0.4 (eDPI 320) \u00a0 → keep current', [['tag-warn', `• ${mid(26)}`]]],
    [{ hsPct: 26.5, openingWin: 44.9 }, 'Suggested sens: 0.384 (eDPI 307) \u00a0 ↓ lower 4%', [['tag-good', `• ${strong(26.5)}`], ['tag-warn', `• ${duels(44.9)}`]]],
    [{ hsPct: 10 }, 'Suggested sens: 0.368 (eDPI 294) \u00a0 ↓ lower 8%', [['tag-bad', `• ${low.replace('14', '10')}`]]],
    [{ openingWin: 30 }, 'Suggested sens: 0.384 (eDPI 307) \u00a0 ↓ lower 4%', [['tag-warn', `• ${duels(30)}`]]],
    [{}, 'Suggested sens: 0.4 (eDPI 320) \u00a0 → keep current', []],
  ];
  await setInputs('800', '0.4');
  for (const [agg, line, notes] of cases) {
    await showReport(agg);
    const got = await reco();
    assert.equal(got.line, line, JSON.stringify(agg));
    assert.equal(got.bold, line.split(' (')[0], JSON.stringify(agg));
    assert.deepEqual(got.notes, notes, JSON.stringify(agg));
  }
});

test('inputs redraw the recommendation; a report without agg leaves it standing', async () => {
  await setInputs('800', '0.4');
  await showReport({ hsPct: 14, openingWin: 40 });
  await setInputs('1600', '0.4');
  assert.equal((await reco()).line, 'Suggested sens: 0.352 (eDPI 563) \u00a0 ↓ lower 12%');
  await showReport(null);
  assert.equal((await reco()).line, 'Suggested sens: 0.352 (eDPI 563) \u00a0 ↓ lower 12%');
  await page.evaluate(() => { delete window.__riotAgg; });
  await setInputs('800', '0.5');
  assert.equal((await reco()).line, 'Suggested sens: 0.352 (eDPI 563) \u00a0 ↓ lower 12%');
});

test('recommend rounds the suggestion to three decimals and the eDPI to a whole number', async () => {
  const r = await page.evaluate(() => Sens.recommend(800, 0.4, 14, 40));
  assert.ok(Math.abs(r.change + 0.12) < 1e-12);
  assert.equal(r.changePct, -12);
  assert.equal(r.suggested, 0.352);
  assert.equal(r.suggestedEdpi, 282);
  const keep = await page.evaluate(() => Sens.recommend(800, 0.3333, 20, 50));
  assert.deepEqual([keep.change, keep.suggested, keep.suggestedEdpi], [0, 0.333, 266]);
});
