// Screenshots of the analysis views with a realistic report (TSD_SCREEN_DIR), with the layout
// facts that a picture makes easy to miss.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { before, test } from 'node:test';
import * as h from './harness.mjs';

const SCREENS = process.env.TSD_SCREEN_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'tsd-screens-'));
const REPORT = JSON.parse(fs.readFileSync(new URL('./analysis-report.json', import.meta.url), 'utf8'));

const env = h.useBrowser();
before(() => fs.mkdirSync(SCREENS, { recursive: true }));

async function shot(page, name, fullPage = false) {
  const file = path.join(SCREENS, `${name}.png`);
  await page.screenshot({ path: file, animations: 'disabled', fullPage });
  assert.ok(fs.statSync(file).size > 1000, file);
}

// Nothing inside the content column sticks out sideways.
const overflowsSideways = (page) => page.evaluate(() => {
  const c = document.querySelector('.content');
  return c.scrollWidth > c.clientWidth;
});

test('Overview, Matches and Breakdown with a report of eight matches', async () => {
  const { page, context, errors } = await h.openPage(env.browser, env.server, '/renderer/index.html', {
    replies: {
      tovrik_restore: { value: { ok: true, profile: { email: 'ana@example.test' } } },
      riot_analyze: { value: REPORT },
    },
  });
  await page.waitForFunction(() => document.querySelectorAll('#ov-summary .stat').length === 10);
  assert.equal(await overflowsSideways(page), false);
  const layout = await page.evaluate(() => ({
    trendCards: document.querySelectorAll('#ov-trends .trend-card').length,
    spark: document.querySelector('#ov-trends svg').getBoundingClientRect().width,
  }));
  assert.deepEqual(layout, { trendCards: 3, spark: 110 });
  await shot(page, 'analysis-overview');

  // The glossary tooltip shows while the pointer is over a badge, and stays on the page.
  await page.hover('#ov-summary .stat:nth-child(6) .help');
  await shot(page, 'analysis-overview-tip');
  assert.equal(await overflowsSideways(page), false);
  await page.evaluate(() => { const c = document.querySelector('.content'); c.scrollTop = c.scrollHeight; });
  await shot(page, 'analysis-overview-end');

  await page.click('#nav .nav-item[data-view="matches"]');
  await page.click('#match-list .match:nth-child(2) .match-head');
  assert.equal(await overflowsSideways(page), false);
  await shot(page, 'analysis-matches');

  await page.click('#nav .nav-item[data-view="breakdown"]');
  assert.equal(await overflowsSideways(page), false);
  await shot(page, 'analysis-breakdown');

  // Narrow window: the rows wrap rather than stick out.
  await page.setViewportSize({ width: 820, height: 760 });
  await page.click('#nav .nav-item[data-view="matches"]');
  assert.equal(await overflowsSideways(page), false);
  await shot(page, 'analysis-matches-narrow');
  assert.deepEqual(errors, []);
  await context.close();
});

test('Overview and Breakdown before any report, then after a failed analysis', async () => {
  const { page, context, errors } = await h.openPage(env.browser, env.server, '/renderer/index.html', {
    replies: {
      tovrik_restore: { value: { ok: true, profile: { email: 'ana@example.test' } } },
      riot_analyze: { value: { games: 0, matches: [], agg: null, dataSource: 'none' } },
    },
  });
  await page.waitForFunction(() => window.__fake.count('riot_analyze') === 1);
  // Panels without content stay out of sight until a report fills them.
  const shownPanels = () => page.evaluate(() => [...document.querySelectorAll('#view-overview .panel')]
    .filter((p) => p.getBoundingClientRect().height > 0).length);
  assert.equal(await shownPanels(), 0);
  await shot(page, 'analysis-overview-empty');
  await page.evaluate(() => {
    window.__fake.replies.riot_analyze = { error: 'Add a Riot API key in Setup, or enable "Live client view" to analyze your running game (no key needed).' };
  });
  await page.click('#btn-refresh');
  await page.waitForFunction(() => !document.getElementById('btn-refresh').disabled && window.__fake.count('riot_analyze') === 2);
  await shot(page, 'analysis-overview-failed');
  await page.click('#nav .nav-item[data-view="breakdown"]');
  await shot(page, 'analysis-breakdown-empty');
  assert.deepEqual(errors, []);
  await context.close();
});
