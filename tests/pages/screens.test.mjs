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
