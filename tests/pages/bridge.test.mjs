// The page bridge: facades, argument shapes, failure form, events and error forwarding.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import * as h from './harness.mjs';

const env = h.useBrowser();

// The main page with the boot held, so only the bridge's own traffic is looked at.
async function mainPage(replies = {}) {
  const opened = await h.openPage(env.browser, env.server, '/renderer/index.html',
    { replies: { tovrik_restore: { hold: true }, ...replies } });
  await opened.page.waitForFunction(() => window.__fake.count('tovrik_restore') === 1);
  return opened;
}

const sentSince = (page, start) => page.evaluate((n) => window.__fake.calls.slice(n), start);
const callCount = (page) => page.evaluate(() => window.__fake.calls.length);

async function logged(page) {
  // Forwarded errors arrive asynchronously; wait until the page has had its turn.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  return h.calls(page, 'app_log_js');
}

describe('window.api', () => {
  test('sends each command with its argument shape', async () => {
    const { page, context } = await mainPage();
    const start = await callCount(page);
    await page.evaluate(async () => {
      await api.store.get('spikeSens');
      await api.store.get('overlayAuto', true);
      await api.store.set('k', null);
      await api.riot.analyze();
      await api.riot.analyze({ count: 3, savedOnly: true });
      await api.riot.setConfig();
      await api.spike.setHotkey('Ctrl+F9');
      await api.strafe.saveSession({ clicks: 5 });
      await api.openUrl('https://example.test/');
      await api.val.liveMatch();
    });
    assert.deepEqual(await sentSince(page, start), [
      ['store_get', { key: 'spikeSens', def: null }],
      ['store_get', { key: 'overlayAuto', def: true }],
      ['store_set', { key: 'k', value: null }],
      ['riot_analyze', { opts: {} }],
      ['riot_analyze', { opts: { count: 3, savedOnly: true } }],
      ['riot_set_config', { cfg: {} }],
      ['spike_set_hotkey', { accel: 'Ctrl+F9' }],
      ['strafe_save_session', { summary: { clicks: 5 } }],
      ['shell_open_url', { url: 'https://example.test/' }],
      ['val_live_match', {}],
    ]);
    await context.close();
  });

  test('every facade method names its command', async () => {
    const { page, context } = await mainPage();
    const names = await page.evaluate(() => {
      const out = [];
      const skip = new Set(['onKeyRejected', 'onTrigger', 'onUpdate', 'onStatus']);
      for (const [group, methods] of Object.entries(api)) {
        if (typeof methods === 'function') continue;
        for (const [name, fn] of Object.entries(methods)) {
          if (skip.has(name)) continue;
          const before = window.__fake.calls.length;
          fn('a', 'b', 'c').catch(() => {}); // some stay unanswered: only the name counts here
          out.push(`${group}.${name}=${window.__fake.calls[before][0]}`);
        }
      }
      return out;
    });
    assert.deepEqual(names, [
      'tovrik.login=tovrik_login', 'tovrik.cancelLogin=tovrik_cancel_login', 'tovrik.restore=tovrik_restore',
      'tovrik.logout=tovrik_logout', 'riot.analyze=riot_analyze', 'riot.getConfig=riot_get_config',
      'riot.setConfig=riot_set_config', 'val.status=val_status', 'val.launch=val_launch',
      'val.liveMatch=val_live_match', 'overlay.toggle=overlay_toggle', 'overlay.isOpen=overlay_is_open',
      'snapkey.status=snapkey_status', 'snapkey.toggle=snapkey_toggle', 'spike.getHotkey=spike_get_hotkey',
      'spike.setHotkey=spike_set_hotkey', 'store.get=store_get', 'store.set=store_set', 'strafe.start=strafe_start',
      'strafe.stop=strafe_stop', 'strafe.getStats=strafe_get_stats', 'strafe.saveSession=strafe_save_session',
      'strafe.getHistory=strafe_get_history', 'app.ready=app_ready', 'app.logError=app_log_js',
      'support.status=support_status', 'support.sendLogs=support_send_logs', 'updater.getStatus=updater_get_status',
      'updater.check=updater_check', 'updater.install=updater_install',
    ]);
    await context.close();
  });

  test('logError normalises its arguments', async () => {
    const { page, context } = await mainPage();
    await page.evaluate(async () => {
      await api.app.logError(undefined, undefined, '12');
      await api.app.logError('boom', 'app.js', 'x');
      await api.app.logError('', null);
      await api.app.logError(42, 7, 3.9);
    });
    assert.deepEqual(await h.calls(page, 'app_log_js'), [
      { msg: '', src: '', line: 12 },
      { msg: 'boom', src: 'app.js', line: 0 },
      { msg: '', src: '', line: 0 },
      { msg: '42', src: '7', line: 3 },
    ]);
    await context.close();
  });

  test('failures arrive as errors carrying the native text', async () => {
    const { page, context } = await mainPage({
      support_send_logs: { error: 'Already sending.' },
      val_launch: { error: { code: 7 } },
      val_status: { error: { message: 'from an object' } },
      snapkey_status: { error: { message: '' , why: 1 } },
      strafe_stop: { error: 404 },
    });
    const results = await page.evaluate(async () => {
      const out = {};
      for (const [name, fn] of [['send', api.support.sendLogs], ['launch', api.val.launch],
        ['status', api.val.status], ['snap', api.snapkey.status], ['stop', api.strafe.stop]]) {
        try {
          await fn();
          out[name] = 'resolved';
        } catch (e) {
          out[name] = { isError: e instanceof Error, message: e.message };
        }
      }
      window.__TSD__.core.invoke = () => Promise.reject(new TypeError('own error'));
      try {
        await api.tovrik.login();
      } catch (e) {
        out.passthrough = { type: e.constructor.name, message: e.message };
      }
      return out;
    });
    assert.deepEqual(results, {
      send: { isError: true, message: 'Already sending.' },
      launch: { isError: true, message: '{"code":7}' },
      status: { isError: true, message: 'from an object' },
      snap: { isError: true, message: '{"message":"","why":1}' },
      stop: { isError: true, message: '404' },
      passthrough: { type: 'TypeError', message: 'own error' },
    });
    await context.close();
  });

  test('subscriptions hand over the payload, or nothing for the two signal events', async () => {
    const { page, context } = await mainPage();
    await page.evaluate(() => {
      window.__got = [];
      api.strafe.onUpdate((p) => window.__got.push(['strafe', p]));
      api.spike.onTrigger((...a) => window.__got.push(['spike', a.length]));
      api.riot.onKeyRejected((...a) => window.__got.push(['key', a.length]));
      overlayApi.onState((p) => window.__got.push(['state', p]));
    });
    await h.emit(page, 'strafe:update', { clicks: { early: 1 } });
    await h.emit(page, 'spike:trigger', null);
    await h.emit(page, 'riot:key-rejected', null);
    await h.emit(page, 'overlay:state', { state: 'off' });
    assert.deepEqual(await page.evaluate(() => window.__got), [
      ['strafe', { clicks: { early: 1 } }], ['spike', 0], ['key', 0], ['state', { state: 'off' }],
    ]);
    await context.close();
  });
});

describe('error forwarding', () => {
  test('uncaught errors and rejections reach app_log_js', async () => {
    const { page, context } = await mainPage();
    await page.evaluate(() => {
      setTimeout(() => { throw new Error('thrown later'); }, 0);
      Promise.reject('plain text reason');
      Promise.reject(new Error('with a message'));
      Promise.reject({ code: 3 });
    });
    const got = await logged(page);
    const thrown = got.find((c) => c.msg.includes('thrown later'));
    assert.ok(thrown, JSON.stringify(got));
    assert.equal(thrown.msg, 'Uncaught Error: thrown later');
    assert.ok(typeof thrown.line === 'number');
    assert.deepEqual(got.filter((c) => c.msg.startsWith('unhandled rejection: ')), [
      { msg: 'unhandled rejection: plain text reason', src: '', line: 0 },
      { msg: 'unhandled rejection: with a message', src: '', line: 0 },
      { msg: 'unhandled rejection: [object Object]', src: '', line: 0 },
    ]);
    await context.close();
  });

  test('a failing report is swallowed and raises nothing further', async () => {
    const { page, context, errors } = await mainPage({ app_log_js: { error: 'too many' } });
    await page.evaluate(() => { Promise.reject('once'); });
    const got = await logged(page);
    assert.deepEqual(got, [{ msg: 'unhandled rejection: once', src: '', line: 0 }]);
    assert.deepEqual(errors, ['once']); // the test's own rejection, nothing from the failed report
    await context.close();
  });
});

test('without the shell object neither facade exists and the console says why', async () => {
  const context = await env.browser.newContext();
  const page = await context.newPage();
  const lines = [];
  page.on('console', (m) => { if (m.type() === 'error') lines.push(m.text()); });
  await page.goto(env.server.origin + '/overlay/overlay.html');
  assert.equal(await page.evaluate(() => typeof window.api + typeof window.overlayApi), 'undefinedundefined');
  assert.ok(lines.some((l) => l.startsWith('[tovrik] ')), JSON.stringify(lines));
  await context.close();
});

test('the overlay page runs the same bridge from the main page folder', async () => {
  const { page, context, errors } = await h.openPage(env.browser, env.server, '/overlay/overlay.html');
  assert.deepEqual(await page.evaluate(() => Object.keys(window.overlayApi)), ['onData', 'onState', 'onStrafe', 'close']);
  await page.evaluate(() => overlayApi.close());
  assert.deepEqual(await h.calls(page, 'overlay_close'), [{}]);
  assert.equal(await page.evaluate(() => document.getElementById('ov-idle').textContent), 'Waiting for match…');
  assert.deepEqual(errors, []);
  await context.close();
});
