// The live pill, the Start Valorant button and the 5 s poll with the overlay it opens and the
// analysis it starts after a match, on paused fake time against a fake shell with an overlay.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import * as h from './harness.mjs';

const env = h.useBrowser();

const MENUS = { running: true, state: 'MENUS', inGame: false };
const MATCH = { running: true, state: 'INGAME', inGame: true, map: 'Ascent', scoreAlly: 4, scoreEnemy: 2 };

// The main page signed in on paused fake time with the live view as `live` says. The Buy
// coach's own poll is kept out so every val_status is the pill's. The fake overlay answers
// overlay_is_open and overlay_toggle from its own visibility.
async function open({ live = true, replies = {}, overlayOpen = false } = {}) {
  const opened = await h.openPage(env.browser, env.server, '/renderer/index.html', {
    clock: true,
    replies: {
      tovrik_restore: { hold: true },
      riot_get_config: { value: { hasKey: false, liveEnabled: live, region: 'eu', riotId: '' } },
      val_status: { value: MENUS },
      ...replies,
    },
  });
  const { page } = opened;
  await page.waitForFunction(() => window.__fake.count('tovrik_restore') === 1);
  await page.evaluate((visible) => {
    Buy.init = () => {};
    const fake = window.__fake;
    fake.overlay = visible;
    const invoke = window.__TSD__.core.invoke;
    window.__TSD__.core.invoke = (cmd, args) => {
      if (cmd === 'overlay_is_open') {
        fake.calls.push([cmd, args]);
        return Promise.resolve(fake.overlay);
      }
      if (cmd === 'overlay_toggle') {
        fake.calls.push([cmd, args]);
        fake.overlay = !fake.overlay;
        return Promise.resolve({ visible: fake.overlay });
      }
      return invoke(cmd, args);
    };
    fake.resolve('tovrik_restore', { ok: true, profile: { email: 'ana@example.test' } });
  }, overlayOpen);
  await page.waitForFunction(() => window.__fake.count('snapkey_status') === 1);
  await flush(page);
  return opened;
}

// Lets answered calls run their continuations without moving the fake clock.
const flush = (page) => page.evaluate(async () => { for (let i = 0; i < 100; i++) await Promise.resolve(); });

async function poll(page, status) {
  await page.evaluate((s) => { window.__fake.replies.val_status = s; }, status);
  await page.clock.runFor(5000);
  await flush(page);
}

const pill = (page) => page.evaluate(() => {
  const p = document.getElementById('live-pill');
  const b = document.getElementById('btn-start-val');
  return [p.className, p.textContent, !b.classList.contains('hidden')];
});
const analyses = async (page) => (await h.calls(page, 'riot_analyze')).filter((a) => a.opts.savedOnly !== true).length;
const overlay = (page) => page.evaluate(() => window.__fake.overlay);

describe('pill', () => {
  test('live view off: "● Live: off", the button shown and no status asked', async () => {
    const { page, context, errors } = await open({ live: false });
    assert.deepEqual(await pill(page), ['live-pill off', '● Live: off', true]);
    await page.clock.runFor(15000);
    assert.equal(await h.count(page, 'val_status'), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('each status shape', async () => {
    const { page, context, errors } = await open();
    assert.equal(await h.count(page, 'val_status'), 1, 'switching on polls at once');
    const cases = [
      [{ value: { disabled: true } }, 'live-pill off', '● Live: off', true],
      [{ error: 'Riot Client not reachable.' }, 'live-pill off', '● Live: off', true],
      [{ value: null }, 'live-pill off', '● Live: off', true],
      [{ value: { running: false } }, 'live-pill off', '● Valorant not running', true],
      [{ value: { running: true, state: 'INGAME', inGame: true, map: 'Ascent', scoreAlly: 4, scoreEnemy: 2 } }, 'live-pill on', '● In match · Ascent 4–2', false],
      [{ value: { running: true, state: 'INGAME', inGame: true, map: 'Bind', scoreAlly: 0, scoreEnemy: 0 } }, 'live-pill on', '● In match · Bind 0–0', false],
      [{ value: { running: true, state: 'INGAME', inGame: true, scoreAlly: 4 } }, 'live-pill on', '● In match · ?', false],
      [{ value: { running: true, state: 'PREGAME', inGame: false } }, 'live-pill idle', '● Agent select', false],
      [{ value: { running: true, state: 'MENUS', inGame: 'true' } }, 'live-pill idle', '● In menus', false],
    ];
    for (const [reply, cls, text, button] of cases) {
      await poll(page, reply);
      assert.deepEqual(await pill(page), [cls, text, button], JSON.stringify(reply));
    }
    const colours = await page.evaluate(() => {
      const p = document.getElementById('live-pill');
      return ['on', 'idle'].map((c) => { p.className = 'live-pill ' + c; return getComputedStyle(p).color; });
    });
    assert.deepEqual(colours, ['rgb(58, 210, 159)', 'rgb(255, 204, 102)']);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('Start Valorant', () => {
  test('a start holds the button for 30,000 ms, checked at each poll', async () => {
    const { page, context, errors } = await open({ replies: { val_status: { value: { running: false } } } });
    const button = () => page.evaluate(() => {
      const b = document.getElementById('btn-start-val');
      return [b.disabled, b.textContent];
    });
    assert.deepEqual(await button(), [false, '▶ Start Valorant']);
    await page.click('#btn-start-val');
    await flush(page);
    assert.equal(await h.count(page, 'val_launch'), 1);
    assert.deepEqual(await button(), [true, 'Starting Valorant…']);
    for (let i = 0; i < 5; i++) await poll(page, { value: { running: false } });
    assert.deepEqual(await button(), [true, 'Starting Valorant…'], 'after 25 s');
    await poll(page, { value: { running: false } });
    assert.deepEqual(await button(), [false, '▶ Start Valorant'], 'after 30 s');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a failed start frees the button, draws it, then shows its message or the fixed one', async () => {
    for (const [error, message] of [['No Riot Client install found.', 'No Riot Client install found.'], ['', "Couldn't start Valorant."]]) {
      const { page, context, errors } = await open({ live: false, replies: { val_launch: { error } } });
      // Counts the frames the page draws and notes the frame of the button's last change; the
      // alert notes what the button shows and whether a frame was drawn since that change.
      await page.evaluate(() => {
        const b = document.getElementById('btn-start-val');
        const seen = { frames: 0, changedAt: 0, alerts: [] };
        window.__seen = seen;
        const frame = () => { seen.frames++; requestAnimationFrame(frame); };
        requestAnimationFrame(frame);
        new MutationObserver(() => { seen.changedAt = seen.frames; })
          .observe(b, { attributes: true, childList: true, characterData: true, subtree: true });
        window.alert = (m) => seen.alerts.push([m, b.textContent, b.disabled, seen.frames > seen.changedAt]);
      });
      await page.click('#btn-start-val');
      await flush(page);
      assert.equal(await h.count(page, 'val_launch'), 1);
      await page.clock.runFor(1000);
      await flush(page);
      assert.deepEqual(await page.evaluate(() => window.__seen.alerts), [[message, '▶ Start Valorant', false, true]]);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });
});

describe('matches', () => {
  test('a match opens the overlay, its end closes it and one analysis follows 8,000 ms later', async () => {
    const { page, context, errors } = await open();
    await poll(page, { value: MATCH });
    assert.equal(await overlay(page), true);
    assert.equal(await h.text(page, 'overlay-label'), 'Overlay: on');
    await poll(page, { value: MATCH });
    assert.equal(await h.count(page, 'overlay_toggle'), 1, 'opened once per match');
    await poll(page, { value: MENUS });
    assert.equal(await overlay(page), false);
    assert.equal(await h.text(page, 'overlay-label'), 'Overlay: off');
    await page.clock.runFor(7999);
    assert.equal(await analyses(page), 0);
    await page.clock.runFor(1);
    assert.equal(await analyses(page), 1);
    await poll(page, { value: MENUS });
    await page.clock.runFor(20000);
    assert.equal(await analyses(page), 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an overlay opened by hand stays open; with auto-open off none opens', async () => {
    const { page, context, errors } = await open({ overlayOpen: true });
    await poll(page, { value: MATCH });
    await poll(page, { value: { error: 'gone' } });
    assert.equal(await overlay(page), true);
    assert.equal(await h.count(page, 'overlay_toggle'), 0);
    await page.clock.runFor(8000);
    assert.equal(await analyses(page), 1, 'a match that ends still brings its analysis');

    await page.evaluate(() => { Live.setAutoOverlay(false); window.__fake.overlay = false; });
    await poll(page, { value: MATCH });
    await poll(page, { value: MENUS });
    assert.equal(await h.count(page, 'overlay_toggle'), 0);
    // Every value but false counts as on.
    await page.evaluate(() => Live.setAutoOverlay(0));
    await poll(page, { value: MATCH });
    assert.equal(await overlay(page), true);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('switching the live view off during a match: no close and no analysis follow', async () => {
    const { page, context, errors } = await open();
    await poll(page, { value: MATCH });
    assert.equal(await overlay(page), true);
    const asked = await h.count(page, 'val_status');
    await page.evaluate(() => Live.setEnabled(false));
    assert.deepEqual(await pill(page), ['live-pill off', '● Live: off', true]);
    await page.clock.runFor(30000);
    assert.equal(await h.count(page, 'val_status'), asked);
    await page.evaluate((s) => { window.__fake.replies.val_status = s; }, { value: MENUS });
    await page.evaluate(() => Live.setEnabled(true));
    await flush(page);
    assert.equal(await h.count(page, 'val_status'), asked + 1);
    await page.clock.runFor(10000);
    assert.equal(await overlay(page), true);
    assert.equal(await analyses(page), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
