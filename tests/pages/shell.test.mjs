// The main page shell: boot race, screens, account watch, views, sidebar, streamer mode,
// update bar and the expired-key dialog, on fake time.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import * as h from './harness.mjs';

const HOST = h.pageSetting('/renderer/app.js', 'SERVICE_HOST');
const PORTAL = h.pageSetting('/renderer/app.js', 'RIOT_DEV_PORTAL');
const OFFLINE = `Offline · can't reach ${HOST}`;
const OK = { ok: true, profile: { email: 'ana@example.test', name: 'Ana' } };

const env = h.useBrowser();

// The main page on paused fake time. The boot's restore is held until the view inits are
// counted, then answered with replies.tovrik_restore (held on when that says hold).
async function boot(replies = {}) {
  const answer = replies.tovrik_restore || { value: null };
  const opened = await h.openPage(env.browser, env.server, '/renderer/index.html',
    { clock: true, replies: { ...replies, tovrik_restore: { hold: true } } });
  await opened.page.waitForFunction(() => window.__fake.count('tovrik_restore') === 1);
  await opened.page.evaluate((a) => {
    window.__inits = [];
    for (const [name, mod] of Object.entries({ Sens, Matches, Live, Setup, Monitor, Crosshairs, Buy, Spike })) {
      const init = mod.init;
      mod.init = () => { window.__inits.push(name); init(); };
    }
    window.__fake.replies.tovrik_restore = a;
    if (a.hold) return;
    if ('error' in a) window.__fake.reject('tovrik_restore', a.error);
    else window.__fake.resolve('tovrik_restore', a.value);
  }, answer);
  return opened;
}

const screen = async (page) => {
  const shown = [];
  for (const id of ['screen-boot', 'screen-login', 'screen-app']) if (!(await h.hidden(page, id))) shown.push(id);
  return shown.join(',');
};
// Lets answered calls run their continuations without moving the fake clock.
const settleNow = (page) => page.evaluate(() => new Promise((r) => r()));
const restores = (page) => h.count(page, 'tovrik_restore');

async function online(replies = {}) {
  const opened = await boot({ tovrik_restore: { value: OK }, ...replies });
  await settleNow(opened.page);
  assert.equal(await screen(opened.page), 'screen-app');
  return opened;
}

describe('boot', () => {
  test('a restore answering after 12 s: offline at 10 s, then online without a second init', async () => {
    const { page, context, errors } = await boot({ tovrik_restore: { hold: true } });
    assert.equal(await screen(page), 'screen-boot');
    assert.equal(await h.text(page, 'boot-title'), 'Signing you in…');
    assert.ok(await h.hidden(page, 'boot-sub'));
    await page.clock.runFor(5999);
    assert.equal(await h.text(page, 'boot-sub'), '');
    await page.clock.runFor(1);
    assert.equal(await h.text(page, 'boot-sub'), `Still waiting for ${HOST}…`);
    assert.equal(await h.hidden(page, 'boot-sub'), false);
    await page.clock.runFor(3999);
    assert.equal(await screen(page), 'screen-boot');
    await page.clock.runFor(1);
    assert.equal(await screen(page), 'screen-app');
    assert.equal(await h.text(page, 'who'), OFFLINE);
    await page.clock.runFor(2000);
    await h.resolveHeld(page, 'tovrik_restore', OK);
    await settleNow(page);
    assert.equal(await h.text(page, 'who'), 'ana@example.test');
    assert.deepEqual(await page.evaluate(() => window.__inits),
      ['Sens', 'Matches', 'Live', 'Setup', 'Monitor', 'Crosshairs', 'Buy', 'Spike']);
    // Online now: the offline retry was dropped.
    await page.clock.runFor(60000);
    assert.equal(await restores(page), 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('reports ready, reads streamer mode, and settles each answer on its screen', async () => {
    const cases = [
      { answer: { value: { ok: false } }, screen: 'screen-login', error: '', update: null },
      { answer: { value: { ok: false, transient: false } }, screen: 'screen-login', error: '', update: null },
      { answer: { value: { blocked: true, ok: false } }, screen: 'screen-login', error: 'This device has been blocked.', update: null },
      { answer: { value: { blocked: true, message: 'Blocked by support.', ok: false } }, screen: 'screen-login', error: 'Blocked by support.', update: null },
      { answer: { value: { message: 'Please update.', ok: false, updateRequired: true } }, screen: 'screen-login', error: '', update: 'Please update.' },
      { answer: { value: { ok: false, transient: true } }, screen: 'screen-app', who: OFFLINE },
      { answer: { error: 'This feature is not available in this build.' }, screen: 'screen-app', who: OFFLINE },
      { answer: { value: null }, screen: 'screen-login', error: '', update: null },
      { answer: { value: { ok: true, profile: { name: 'Only a name' } } }, screen: 'screen-app', who: 'Only a name' },
      { answer: { value: { ok: true, profile: {} } }, screen: 'screen-app', who: '' },
    ];
    for (const c of cases) {
      const { page, context } = await boot({ tovrik_restore: c.answer });
      await settleNow(page);
      const label = JSON.stringify(c.answer);
      assert.equal(await screen(page), c.screen, label);
      if (c.screen === 'screen-login') {
        assert.equal(await h.text(page, 'login-error'), c.error, label);
        assert.equal(await h.hidden(page, 'login-update'), c.update === null, label);
        if (c.update) assert.equal(await h.text(page, 'login-update-msg'), c.update, label);
        assert.deepEqual(await page.evaluate(() => window.__inits), [], label);
      } else {
        assert.equal(await h.text(page, 'who'), c.who, label);
      }
      assert.deepEqual(await h.calls(page, 'app_ready'), [{}], label);
      assert.deepEqual((await h.calls(page, 'store_get'))[0], { key: 'streamerMode', def: false }, label);
      await context.close();
    }
  });

  test('offline retries after 30 s, then every 60 s while the service stays away', async () => {
    const { page, context } = await boot({ tovrik_restore: { error: 'This feature is not available in this build.' } });
    await settleNow(page);
    assert.equal(await h.text(page, 'who'), OFFLINE);
    assert.equal(await restores(page), 1);
    await page.clock.runFor(29999);
    assert.equal(await restores(page), 1);
    await page.clock.runFor(1);
    assert.equal(await restores(page), 2); // a failed check changes nothing and schedules nothing
    await page.clock.runFor(120000);
    assert.equal(await restores(page), 2);
    await context.close();

    const again = await boot({ tovrik_restore: { value: { ok: false, transient: true } } });
    await settleNow(again.page);
    await again.page.clock.runFor(30000);
    assert.equal(await restores(again.page), 2);
    await again.page.clock.runFor(59999);
    assert.equal(await restores(again.page), 2);
    await again.page.clock.runFor(1);
    assert.equal(await restores(again.page), 3);
    await again.page.evaluate(() => { window.__fake.replies.tovrik_restore = { value: { ok: true, profile: { email: 'back@example.test' } } }; });
    await again.page.clock.runFor(60000);
    assert.equal(await restores(again.page), 4);
    assert.equal(await h.text(again.page, 'who'), 'back@example.test');
    await again.page.clock.runFor(120000);
    assert.equal(await restores(again.page), 4);
    await again.context.close();
  });
});

describe('account watch', () => {
  test('checks every 10 minutes; a later block shows the suspended text', async () => {
    const { page, context } = await online();
    await page.clock.runFor(10 * 60 * 1000 - 1);
    assert.equal(await restores(page), 1);
    await page.clock.runFor(1);
    assert.equal(await restores(page), 2);
    assert.equal(await screen(page), 'screen-app');
    await page.evaluate(() => { window.__fake.replies.tovrik_restore = { value: { blocked: true, ok: false } }; });
    await page.clock.runFor(10 * 60 * 1000);
    assert.equal(await screen(page), 'screen-login');
    assert.equal(await h.text(page, 'login-error'), 'This device has been suspended.');
    await context.close();
  });

  test('while online a transient failure changes nothing and schedules nothing', async () => {
    const { page, context } = await online();
    await page.evaluate(() => { window.__fake.replies.tovrik_restore = { value: { ok: false, transient: true } }; });
    await page.clock.runFor(10 * 60 * 1000);
    assert.equal(await restores(page), 2);
    assert.equal(await h.text(page, 'who'), 'ana@example.test');
    await page.clock.runFor(9 * 60 * 1000);
    assert.equal(await restores(page), 2);
    await context.close();
  });

  test('focus checks only when more than 2 minutes have passed', async () => {
    const { page, context } = await online();
    const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.clock.runFor(90 * 1000);
    await focus();
    await settleNow(page);
    assert.equal(await restores(page), 1);
    await page.clock.runFor(90 * 1000);
    await focus();
    await settleNow(page);
    assert.equal(await restores(page), 2);
    await focus(); // just checked
    await settleNow(page);
    assert.equal(await restores(page), 2);
    await context.close();
  });

  test('signed out by the service or asked to update: back to sign-in; checks then do nothing', async () => {
    const { page, context } = await online();
    await page.evaluate(() => { window.__fake.replies.tovrik_restore = { value: { message: 'Get 0.3.0.', ok: false, updateRequired: true } }; });
    await page.clock.runFor(10 * 60 * 1000);
    assert.equal(await screen(page), 'screen-login');
    assert.equal(await h.text(page, 'login-update-msg'), 'Get 0.3.0.');
    await page.evaluate(() => { window.__fake.replies.tovrik_restore = { value: { ok: true, profile: { email: 'x@example.test' } } }; });
    await page.clock.runFor(10 * 60 * 1000);
    assert.equal(await restores(page), 3);
    assert.equal(await screen(page), 'screen-login'); // a check acts only while the application shows
    await page.evaluate(() => App.enter({ email: 'ana@example.test' }));
    await page.evaluate(() => { window.__fake.replies.tovrik_restore = { value: { ok: false, transient: false } }; });
    await page.clock.runFor(10 * 60 * 1000);
    assert.equal(await screen(page), 'screen-login');
    assert.equal(await h.text(page, 'login-error'), '');
    assert.equal(await page.evaluate(() => window.__inits.length), 8);
    await context.close();
  });

  test('sign out waits for the logout, then shows the sign-in screen', async () => {
    const { page, context } = await online({ tovrik_logout: { hold: true } });
    await page.click('#btn-logout');
    assert.equal(await screen(page), 'screen-app');
    await h.resolveHeld(page, 'tovrik_logout', { ok: true });
    await settleNow(page);
    assert.equal(await screen(page), 'screen-login');
    await context.close();
  });
});

describe('sidebar and views', () => {
  test('navigation shows one view at a time and refreshes support on Setup', async () => {
    const { page, context } = await online();
    await page.evaluate(() => {
      window.__support = 0;
      Setup.refreshSupport = () => { window.__support += 1; };
    });
    const visible = () => page.evaluate(() =>
      [...document.querySelectorAll('#screen-app .view')].filter((v) => !v.classList.contains('hidden')).map((v) => v.id));
    const active = () => page.evaluate(() => [...document.querySelectorAll('.nav-item.active')].map((b) => b.dataset.view));
    assert.deepEqual(await visible(), ['view-overview']);
    const labels = await page.evaluate(() => [...document.querySelectorAll('#nav .nav-item')].map((b) => `${b.dataset.view}:${b.textContent.trim()}`));
    assert.deepEqual(labels, ['overview:Overview', 'matches:Matches', 'breakdown:Breakdown', 'monitor:Monitor',
      'crosshairs:Crosshairs', 'buy:Buy Coach', 'spike:Spike Timer', 'sens:Sensitivity', 'setup:Setup']);
    for (const view of ['matches', 'breakdown', 'monitor', 'crosshairs', 'buy', 'spike', 'sens', 'setup', 'overview']) {
      await page.click(`#nav .nav-item[data-view="${view}"] svg`);
      assert.deepEqual(await visible(), [`view-${view}`]);
      assert.deepEqual(await active(), [view]);
    }
    assert.equal(await page.evaluate(() => window.__support), 1);
    await context.close();
  });

  test('a view opens at the top of the scrolling column, also the one already open', async () => {
    const { page, context } = await online();
    await page.setViewportSize({ width: 1000, height: 400 });
    const column = () => page.evaluate(() => document.querySelector('#screen-app .content').scrollTop);
    for (const [away, to] of [['setup', 'overview'], ['monitor', 'crosshairs'], ['spike', 'spike']]) {
      await page.click(`#nav .nav-item[data-view="${away}"]`);
      await page.evaluate(() => { document.querySelector('#screen-app .content').scrollTop = 250; });
      assert.equal(await column(), 250, away);
      await page.click(`#nav .nav-item[data-view="${to}"]`);
      assert.equal(await column(), 0, `${away} -> ${to}`);
    }
    await context.close();
  });

  test('overlay button shows the answer of overlay_toggle; setOverlay toggles only on a difference', async () => {
    const { page, context } = await online({ overlay_toggle: { value: { visible: true } }, overlay_is_open: { value: true } });
    assert.equal(await h.text(page, 'overlay-label'), 'Overlay: off');
    assert.equal(await page.getAttribute('#btn-overlay', 'title'), 'Toggle in-game overlay');
    await page.click('#btn-overlay');
    await settleNow(page);
    assert.equal(await h.text(page, 'overlay-label'), 'Overlay: on');
    assert.equal(await page.evaluate(() => document.getElementById('btn-overlay').classList.contains('overlay-on')), true);
    await page.evaluate(() => App.setOverlay(true));
    assert.equal(await h.count(page, 'overlay_toggle'), 1);
    await page.evaluate(() => { window.__fake.replies.overlay_toggle = { value: { visible: false } }; });
    await page.evaluate(() => App.setOverlay(false));
    assert.equal(await h.count(page, 'overlay_toggle'), 2);
    assert.equal(await h.text(page, 'overlay-label'), 'Overlay: off');
    assert.equal(await page.evaluate(() => document.getElementById('btn-overlay').classList.contains('overlay-on')), false);
    await context.close();
  });

  test('streamer mode blurs secrets until their eye reveals them, and hides them again on re-entry', async () => {
    const { page, context } = await online({ store_get: { value: true } });
    const state = () => page.evaluate(() => {
      const who = document.getElementById('who');
      const eye = document.querySelector('.eye[data-for="who"]');
      return {
        streamer: document.body.classList.contains('streamer'),
        blur: getComputedStyle(who).filter,
        select: getComputedStyle(who).userSelect,
        eyeShown: getComputedStyle(eye).display !== 'none',
        label: `${eye.title}/${eye.getAttribute('aria-label')}`,
        idEye: getComputedStyle(document.querySelector('.eye[data-for="ov-id"]')).display,
      };
    });
    assert.deepEqual(await state(), { streamer: true, blur: 'blur(6px)', select: 'none', eyeShown: true, label: 'Show/Show', idEye: 'none' });
    await page.click('.eye[data-for="who"]');
    assert.deepEqual(await state(), { streamer: true, blur: 'none', select: 'auto', eyeShown: true, label: 'Hide/Hide', idEye: 'none' });
    await page.click('.eye[data-for="who"] svg');
    assert.equal((await state()).blur, 'blur(6px)');
    await page.click('.eye[data-for="who"]');
    await page.evaluate(() => { App.setStreamerMode(false); });
    assert.deepEqual(await state(), { streamer: false, blur: 'none', select: 'auto', eyeShown: false, label: 'Show/Show', idEye: 'none' });
    await page.evaluate(() => { App.setStreamerMode(true); });
    assert.deepEqual(await state(), { streamer: true, blur: 'blur(6px)', select: 'none', eyeShown: true, label: 'Show/Show', idEye: 'none' });
    await context.close();
  });

  test('streamer mode is on only for a stored JSON true', async () => {
    for (const [stored, on] of [[true, true], ['true', false], [1, false], [null, false]]) {
      const { page, context } = await online({ store_get: { value: stored } });
      assert.equal(await page.evaluate(() => document.body.classList.contains('streamer')), on, JSON.stringify(stored));
      await context.close();
    }
    const { page, context } = await online({ store_get: { error: 'store failed' } });
    assert.equal(await page.evaluate(() => document.body.classList.contains('streamer')), false);
    await context.close();
  });

  test('update bar follows the updater status', async () => {
    const { page, context } = await online({
      updater_get_status: { value: { appVersion: '0.2.4', error: null, progress: null, state: 'idle', version: null } },
    });
    const bar = () => page.evaluate(() => ({
      shown: !document.getElementById('update-bar').classList.contains('hidden'),
      ready: document.getElementById('update-bar').classList.contains('update-ready'),
      msg: document.getElementById('update-msg').textContent,
      restart: !document.getElementById('btn-install-update').classList.contains('hidden'),
      progress: document.getElementById('update-progress').classList.contains('hidden') ? null
        : document.getElementById('update-progress-fill').style.width,
    }));
    assert.equal(await h.text(page, 'app-version'), 'v0.2.4');
    assert.equal((await bar()).shown, false);
    const steps = [
      [{ state: 'checking' }, { shown: true, ready: false, msg: 'Checking for updates…', restart: false, progress: null }],
      [{ state: 'available', version: '0.3.0' }, { shown: true, ready: false, msg: 'Update 0.3.0 available — downloading…', restart: false, progress: '0%' }],
      [{ progress: 42, state: 'downloading' }, { shown: true, ready: false, msg: 'Downloading update… 42%', restart: false, progress: '42%' }],
      [{ state: 'downloading' }, { shown: true, ready: false, msg: 'Downloading update… 0%', restart: false, progress: '0%' }],
      [{ state: 'ready' }, { shown: true, ready: true, msg: 'v0.3.0 ready to install.', restart: true, progress: null }],
      [{ error: 'bad signature', state: 'error' }, { shown: false, ready: false, msg: 'v0.3.0 ready to install.', restart: true, progress: null }],
      [{ state: 'ready', version: '0.3.1' }, { shown: true, ready: true, msg: 'v0.3.1 ready to install.', restart: true, progress: null }],
      [{ state: 'idle' }, { shown: false, ready: false, msg: 'v0.3.1 ready to install.', restart: true, progress: null }],
    ];
    for (const [status, want] of steps) {
      await h.emit(page, 'updater:status', status);
      assert.deepEqual(await bar(), want, JSON.stringify(status));
    }
    await h.emit(page, 'updater:status', { state: 'ready' });
    await page.click('#btn-install-update');
    assert.equal(await h.count(page, 'updater_install'), 1);
    await context.close();
  });

  test('the expired-key dialog opens on the event, also over Setup, and leads to the key field', async () => {
    const { page, context } = await online();
    const open = async () => !(await h.hidden(page, 'key-expired'));
    assert.equal(await open(), false);
    await page.click('#nav .nav-item[data-view="setup"]');
    await h.emit(page, 'riot:key-rejected', null);
    assert.equal(await open(), true);
    assert.equal(await page.getAttribute('#key-expired', 'role'), 'dialog');
    assert.equal(await page.getAttribute('#key-expired', 'aria-modal'), 'true');
    assert.equal(await page.evaluate(() => document.getElementById(document.getElementById('key-expired')
      .getAttribute('aria-labelledby')).textContent), 'Your Riot API key has expired');
    assert.match(await h.text(page, 'key-expired'), /^\s*Your Riot API key has expired\s*✕\s*Riot rejected the key, so match analysis can't run\./);

    const portalHost = new URL(PORTAL).host;
    assert.equal((await page.textContent('#key-expired-open')).trim(), `Open ${portalHost}`);
    await page.click('#key-expired-open');
    assert.deepEqual(await h.calls(page, 'shell_open_url'), [{ url: PORTAL }]);
    assert.equal(await open(), true);

    await page.click('#key-expired-close');
    assert.equal(await open(), false);
    await h.emit(page, 'riot:key-rejected', null);
    await page.mouse.click(5, 5); // the backdrop
    assert.equal(await open(), false);
    await page.click('#nav .nav-item[data-view="sens"]');
    await h.emit(page, 'riot:key-rejected', null);
    await page.click('#key-expired .dialog-box p'); // inside the box: stays
    assert.equal(await open(), true);

    await page.click('#key-expired-paste');
    assert.equal(await open(), false);
    assert.equal(await h.hidden(page, 'view-setup'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'r-key');
    await context.close();
  });

  test('a failed portal opening is ignored', async () => {
    const { page, context, errors } = await online({ shell_open_url: { error: 'refused' } });
    await h.emit(page, 'riot:key-rejected', null);
    await page.click('#key-expired-open');
    await settleNow(page);
    assert.equal(await h.hidden(page, 'key-expired'), false);
    assert.deepEqual(errors, []);
    assert.deepEqual(await h.calls(page, 'app_log_js'), []);
    await context.close();
  });
});
