// Screenshots of the main page's screens for a look by eye (TSD_SCREEN_DIR), with the layout
// facts of the look that a picture makes easy to miss.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { before, test } from 'node:test';
import * as h from './harness.mjs';

const SCREENS = process.env.TSD_SCREEN_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'tsd-screens-'));

const env = h.useBrowser();
before(() => fs.mkdirSync(SCREENS, { recursive: true }));

async function shot(page, name) {
  const file = path.join(SCREENS, `${name}.png`);
  await page.screenshot({ path: file, animations: 'disabled' });
  assert.ok(fs.statSync(file).size > 1000, file);
}

test('application screen, offline, with an update on its way', async () => {
  const { page, context, errors } = await h.openPage(env.browser, env.server, '/renderer/index.html', {
    replies: {
      tovrik_restore: { error: 'This feature is not available in this build.' },
      updater_get_status: { value: { appVersion: '0.2.4', state: 'idle' } },
    },
  });
  await page.waitForFunction(() => !document.getElementById('screen-app').classList.contains('hidden'));
  await h.emit(page, 'updater:status', { progress: 42, state: 'downloading' });
  const layout = await page.evaluate(() => ({
    sidebar: document.querySelector('.sidebar').getBoundingClientRect().width,
    pageScrolls: document.scrollingElement.scrollHeight > document.scrollingElement.clientHeight,
    contentScroll: getComputedStyle(document.querySelector('.content')).overflowY,
    background: getComputedStyle(document.body).backgroundColor,
    activeNav: document.querySelector('.nav-item.active').dataset.view,
    font: getComputedStyle(document.body).fontSize,
  }));
  assert.deepEqual(layout, {
    sidebar: 220, pageScrolls: false, contentScroll: 'auto', background: 'rgb(15, 16, 20)', activeNav: 'overview', font: '14px',
  });
  await shot(page, 'main-offline');
  await page.click('#nav .nav-item[data-view="sens"]');
  await page.evaluate(() => { window.__riotAgg = { hsPct: 14, openingWin: 40 }; Sens.refreshReco(); });
  await shot(page, 'main-sens');
  await h.emit(page, 'riot:key-rejected', null);
  await shot(page, 'main-key-expired');
  assert.deepEqual(errors, []);
  await context.close();
});

test('boot and sign-in screens', async () => {
  const boot = await h.openPage(env.browser, env.server, '/renderer/index.html', { replies: { tovrik_restore: { hold: true } } });
  await boot.page.waitForFunction(() => getComputedStyle(document.querySelector('.boot-indicator')).opacity === '1');
  await shot(boot.page, 'boot');
  await boot.context.close();

  const login = await h.openPage(env.browser, env.server, '/renderer/index.html', {
    replies: { tovrik_restore: { value: { message: 'This version is no longer supported.', ok: false, updateRequired: true } } },
  });
  await login.page.waitForFunction(() => !document.getElementById('screen-login').classList.contains('hidden'));
  const card = await login.page.evaluate(() => document.querySelector('.login-card').getBoundingClientRect().width);
  assert.equal(card, 360);
  await shot(login.page, 'sign-in-update');
  await login.context.close();
});

test('Setup view with a saved key, streamer mode on and support access live', async () => {
  const { page, context, errors } = await h.openPage(env.browser, env.server, '/renderer/index.html', {
    viewport: { width: 1180, height: 1500 },
    replies: {
      tovrik_restore: { value: { ok: true, profile: { email: 'ana@example.test' } } },
      riot_get_config: { value: { hasKey: true, liveEnabled: true, region: 'eu', riotId: 'Ana#EUW' } },
      store_get: { store: { streamerMode: true } },
      snapkey_status: { value: { available: true, error: null, running: false } },
      support_status: { value: { live: true, until: '2026-03-05T18:30:00Z' } },
    },
  });
  await page.waitForFunction(() => window.__fake.count('snapkey_status') === 1);
  await page.click('#nav .nav-item[data-view="setup"]');
  await page.waitForFunction(() => !document.getElementById('support-panel').classList.contains('hidden'));
  const look = await page.evaluate(() => ({
    warnEdge: getComputedStyle(document.querySelector('.fair-warn')).borderLeftColor,
    keyIsPassword: document.getElementById('r-key').type,
    panels: [...document.querySelectorAll('#view-setup > .panel h3')].map((e) => e.firstChild.textContent.trim()),
  }));
  assert.deepEqual(look, {
    warnEdge: 'rgb(192, 57, 43)',
    keyIsPassword: 'password',
    panels: ['Streamer mode', 'Riot API (official, read-only)', 'Live client view', 'Support', 'Snap Tap / SOCD movement'],
  });
  await shot(page, 'main-setup');
  await page.click('.eye[data-for="r-id"]');
  await page.click('.switch:has(#snapkey-toggle)');
  await shot(page, 'main-setup-revealed-countdown');
  assert.deepEqual(errors, []);
  await context.close();
});
