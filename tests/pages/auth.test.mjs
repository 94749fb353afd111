// The sign-in screen's Auth module against a fake shell: one sign-in at a time, what each answer
// and failure shows, cancelling, the download link and the update-required panel's progress.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import * as h from './harness.mjs';

const HOST = h.pageSetting('/renderer/app.js', 'SERVICE_HOST');
const DOWNLOAD = h.pageSetting('/renderer/auth.js', 'DOWNLOAD_URL');
const OUT_OF_DATE = 'This version of Tovrik Sightdeck is out of date. Update it to sign in.';

const env = h.useBrowser();

// The main page on its sign-in screen (no stored session), with tovrik_login held.
async function signinScreen(replies = {}) {
  const opened = await h.openPage(env.browser, env.server, '/renderer/index.html', {
    replies: { tovrik_restore: { value: { ok: false } }, tovrik_login: { hold: true }, ...replies },
  });
  await opened.page.waitForFunction(() => !document.getElementById('screen-login').classList.contains('hidden'));
  return opened;
}

const card = (page) => page.evaluate(() => ({
  error: document.getElementById('login-error').textContent,
  status: document.getElementById('login-status').textContent,
  label: document.getElementById('btn-login').textContent,
  disabled: document.getElementById('btn-login').disabled,
  cancel: !document.getElementById('btn-login-cancel').classList.contains('hidden'),
  update: !document.getElementById('login-update').classList.contains('hidden'),
}));
const IDLE = { error: '', status: '', label: 'Login with Tovrik', disabled: false, cancel: false, update: false };
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));

describe('sign-in', () => {
  test('one sign-in at a time, then the application screen with the email', async () => {
    const { page, context, errors } = await signinScreen();
    assert.deepEqual(await card(page), IDLE);
    await page.click('#btn-login');
    await page.click('#btn-login', { force: true });
    assert.equal(await h.count(page, 'tovrik_login'), 1);
    assert.deepEqual(await card(page), {
      error: '', status: `Opening ${HOST} in your browser… complete sign-in there, then return here.`,
      label: 'Waiting for sign-in…', disabled: true, cancel: true, update: false,
    });
    await h.resolveHeld(page, 'tovrik_login', { ok: true, profile: { email: 'ana@example.test', name: 'Ana' } });
    await page.waitForFunction(() => !document.getElementById('screen-app').classList.contains('hidden'));
    assert.equal(await h.text(page, 'who'), 'ana@example.test');
    assert.deepEqual(await card(page), IDLE);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('cancel asks the native side and shows no text', async () => {
    const { page, context } = await signinScreen({ tovrik_cancel_login: { error: 'gone' } });
    await page.click('#btn-login');
    await page.click('#btn-login-cancel');
    assert.equal(await h.count(page, 'tovrik_cancel_login'), 1);
    await page.evaluate(() => window.__fake.reject('tovrik_login', 'Sign-in cancelled.'));
    await settle(page);
    assert.deepEqual(await card(page), IDLE);
    await context.close();
  });

  test('answers and failures', async () => {
    const cases = [
      { reject: 'Sign-in timed out.', error: 'Sign-in timed out.' },
      { reject: '', error: 'Sign-in failed.' },
      { resolve: { ok: false }, error: 'Sign-in did not complete.' },
      { resolve: null, error: 'Sign-in did not complete.' },
      { resolve: { blocked: true, message: 'Blocked for cheating.', ok: false }, error: 'Blocked for cheating.' },
      { resolve: { blocked: true, ok: false }, error: 'This device has been blocked.' },
      { resolve: { ok: false, updateRequired: true }, error: '', update: OUT_OF_DATE },
      { resolve: { message: 'Too old.', ok: false, updateRequired: true }, error: '', update: 'Too old.' },
    ];
    const { page, context } = await signinScreen();
    for (const c of cases) {
      await page.evaluate(() => Auth.showLoginForm());
      await page.click('#btn-login');
      if ('reject' in c) await page.evaluate((v) => window.__fake.reject('tovrik_login', v), c.reject);
      else await h.resolveHeld(page, 'tovrik_login', c.resolve);
      await settle(page);
      const shown = await card(page);
      assert.deepEqual(shown, { ...IDLE, error: c.error, update: Boolean(c.update) }, JSON.stringify(c));
      if (c.update) assert.equal(await h.text(page, 'login-update-msg'), c.update);
    }
    await context.close();
  });

  test('the download button opens the download page', async () => {
    const { page, context } = await signinScreen({ shell_open_url: { error: 'no browser' } });
    await page.evaluate(() => Auth.showUpdateRequired(''));
    await page.click('#btn-login-download');
    assert.deepEqual(await h.calls(page, 'shell_open_url'), [{ url: DOWNLOAD }]);
    assert.equal(DOWNLOAD, `https://${HOST}/valorant/download`);
    await context.close();
  });
});

describe('update required', () => {
  const panel = (page) => page.evaluate(() => ({
    status: document.getElementById('login-update-status').textContent,
    disabled: document.getElementById('btn-login-update').disabled,
  }));

  test('Update now follows the updater status', async () => {
    const { page, context, errors } = await signinScreen({ updater_check: { hold: true } });
    await h.emit(page, 'updater:status', { state: 'checking' });
    assert.deepEqual(await panel(page), { status: '', disabled: false }, 'ignored while the panel is hidden');
    await page.evaluate(() => Auth.showUpdateRequired('Update first.'));
    await page.click('#btn-login-update');
    assert.equal(await h.count(page, 'updater_check'), 1);
    assert.deepEqual(await panel(page), { status: 'Looking for the update…', disabled: true });
    const steps = [
      [{ state: 'checking' }, 'Looking for the update…', true],
      [{ state: 'available', version: '0.3.0' }, 'Downloading 0.3.0…', true],
      [{ state: 'downloading', progress: 42 }, 'Downloading the update… 42%', true],
      [{ state: 'ready', version: '0.3.0' }, 'Installing. The app restarts by itself.', true],
      [null, 'Installing. The app restarts by itself.', true],
      [{ state: 'idle' }, `No update could be found from here. Download the new version from ${HOST}.`, false],
      [{ state: 'error' }, `The update couldn't be installed automatically. Download it from ${HOST}.`, false],
    ];
    for (const [status, text, disabled] of steps) {
      if (!disabled) await page.evaluate(() => { document.getElementById('btn-login-update').disabled = true; });
      await h.emit(page, 'updater:status', status);
      assert.deepEqual(await panel(page), { status: text, disabled }, JSON.stringify(status));
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a failed check counts as an error', async () => {
    const { page, context } = await signinScreen({ updater_check: { error: 'offline' } });
    await page.evaluate(() => Auth.showUpdateRequired(''));
    assert.equal(await h.text(page, 'login-update-msg'), OUT_OF_DATE);
    await page.click('#btn-login-update');
    await settle(page);
    assert.deepEqual(await panel(page), {
      status: `The update couldn't be installed automatically. Download it from ${HOST}.`, disabled: false,
    });
    await context.close();
  });
});
