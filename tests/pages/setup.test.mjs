// The Setup view: what it shows from the stored settings, what it sends when saving and
// switching, the SnapKey countdown, the support panel and its upload cooldown, on fake time.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import * as h from './harness.mjs';

const PORTAL = h.pageSetting('/renderer/app.js', 'RIOT_DEV_PORTAL');
const SAVED = '•••••• (saved)';
const ACTIVE = '● Active — injecting WASD.';

const env = h.useBrowser();

// The main page signed in on paused fake time, its Setup view shown and loaded. Live's setters
// are recorded in window.__live.
async function setup(replies = {}) {
  const opened = await h.openPage(env.browser, env.server, '/renderer/index.html', {
    clock: true,
    replies: { tovrik_restore: { hold: true }, ...replies },
  });
  const { page } = opened;
  await page.waitForFunction(() => window.__fake.count('tovrik_restore') === 1);
  await page.evaluate(() => {
    window.__live = [];
    Live.setEnabled = (on) => window.__live.push(['setEnabled', on]);
    Live.setAutoOverlay = (on) => window.__live.push(['setAutoOverlay', on]);
    window.__fake.resolve('tovrik_restore', { ok: true, profile: { email: 'ana@example.test' } });
  });
  await page.waitForFunction(() => window.__fake.count('snapkey_status') === 1);
  await settle(page);
  await page.click('#nav .nav-item[data-view="setup"]');
  await settle(page);
  return opened;
}

// Lets answered calls run their continuations without moving the fake clock.
const settle = (page) => page.evaluate(() => new Promise((r) => r()));
const answer = (page, cmd, reply) => page.evaluate(([c, r]) => { window.__fake.replies[c] = r; }, [cmd, reply]);
const form = (page) => page.evaluate(() => {
  const key = document.getElementById('r-key');
  const region = document.getElementById('r-region');
  return {
    key: key.value,
    keyAttr: key.getAttribute('value'),
    keyType: key.type,
    placeholder: key.placeholder,
    id: document.getElementById('r-id').value,
    region: region.value,
    regionLabel: region.selectedOptions[0] ? region.selectedOptions[0].textContent : null,
    live: document.getElementById('live-toggle').checked,
    streamer: document.getElementById('streamer-toggle').checked,
    bodyStreamer: document.body.classList.contains('streamer'),
    overlay: document.getElementById('overlay-auto-toggle').checked,
  };
});
const liveCalls = (page) => page.evaluate(() => window.__live);
const sent = (page) => h.calls(page, 'riot_set_config');

describe('load', () => {
  test('shows the stored settings, never the key', async () => {
    const cases = [
      {
        cfg: { hasKey: true, liveEnabled: true, region: 'eu', riotId: 'Ana#EUW' },
        store: { streamerMode: true },
        want: { placeholder: SAVED, id: 'Ana#EUW', region: 'eu', regionLabel: 'EU', live: true, streamer: true, bodyStreamer: true, overlay: true },
      },
      {
        cfg: { hasKey: false, liveEnabled: false, region: 'na', riotId: '' },
        store: { overlayAuto: false },
        want: { placeholder: 'RGAPI-…', id: '', region: 'na', regionLabel: 'NA', live: false, streamer: false, bodyStreamer: false, overlay: false },
      },
      // Stored values of other types come back as stored: shown, not converted into a choice.
      {
        cfg: { hasKey: 'yes', liveEnabled: 'true', region: 'oce', riotId: 42 },
        store: { streamerMode: 'true', overlayAuto: null },
        want: { placeholder: 'RGAPI-…', id: '42', region: 'oce', regionLabel: 'oce', live: false, streamer: false, bodyStreamer: false, overlay: true },
      },
      { cfg: null, store: { overlayAuto: 0 }, want: { placeholder: 'RGAPI-…', id: '', region: 'na', regionLabel: 'NA', live: false, streamer: false, bodyStreamer: false, overlay: true } },
      { cfg: {}, store: { overlayAuto: 'false' }, want: { placeholder: 'RGAPI-…', id: '', region: 'na', regionLabel: 'NA', live: false, streamer: false, bodyStreamer: false, overlay: true } },
    ];
    for (const c of cases) {
      const label = JSON.stringify(c);
      const { page, context, errors } = await setup({ riot_get_config: { value: c.cfg }, store_get: { store: c.store } });
      assert.deepEqual(await form(page), { key: '', keyAttr: null, keyType: 'password', ...c.want }, label);
      assert.deepEqual(await liveCalls(page), [['setEnabled', c.want.live], ['setAutoOverlay', c.want.overlay]], label);
      // The first read is the page shell's; the Spike view reads its own keys meanwhile.
      assert.deepEqual((await h.calls(page, 'store_get')).filter((a) => !a.key.startsWith('spike')).slice(1),
        [{ key: 'streamerMode', def: false }, { key: 'overlayAuto', def: true }], label);
      assert.deepEqual(errors, [], label);
      await context.close();
    }
  });

  test('outside texts stay text', async () => {
    const { page, context, errors } = await setup({
      riot_get_config: { value: { hasKey: false, region: '<b id="x1">eu</b>', riotId: '<img id="x2" src="x">#<i>' } },
      snapkey_status: { value: { available: true, error: '<em id="x3">denied</em>', running: false } },
      support_status: { value: { live: true, until: '<u id="x4">soon</u>' } },
    });
    assert.equal((await form(page)).id, '<img id="x2" src="x">#<i>');
    assert.equal((await form(page)).regionLabel, '<b id="x1">eu</b>');
    assert.equal(await h.text(page, 'snapkey-msg'), '<em id="x3">denied</em>');
    assert.equal(await h.text(page, 'support-until'), 'Support access is on for your account until <u id="x4">soon</u>.');
    assert.equal(await page.evaluate(() => ['x1', 'x2', 'x3', 'x4'].filter((id) => document.getElementById(id)).length), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('save', () => {
  test('sends the trimmed fields, the key only when typed, and shows the stored state again', async () => {
    const cases = [
      { key: '  RGAPI-1234-abcd \t', id: '  Ana#EUW  ', region: 'eu', want: { apiKey: 'RGAPI-1234-abcd', region: 'eu', riotId: 'Ana#EUW' } },
      { key: '', id: 'Ana#EUW', region: 'latam', want: { region: 'latam', riotId: 'Ana#EUW' } },
      { key: '   ', id: '', region: 'br', want: { region: 'br', riotId: '' } },
      { key: 'k e y', id: 'Name #Tag', region: 'kr', want: { apiKey: 'k e y', region: 'kr', riotId: 'Name #Tag' } },
    ];
    for (const c of cases) {
      const label = JSON.stringify(c);
      const { page, context, errors } = await setup({ riot_get_config: { value: { hasKey: false, region: 'na', riotId: '' } } });
      await page.fill('#r-key', c.key);
      await page.fill('#r-id', c.id);
      await page.selectOption('#r-region', c.region);
      await answer(page, 'riot_get_config', { value: { hasKey: true, liveEnabled: false, region: c.region, riotId: c.want.riotId } });
      await page.click('#btn-setup-save');
      await settle(page);
      assert.deepEqual(await sent(page), [{ cfg: c.want }], label);
      assert.equal(await h.text(page, 'setup-msg'), 'Saved.', label);
      assert.equal(await h.count(page, 'riot_get_config'), 2, label);
      const after = await form(page);
      assert.deepEqual([after.key, after.keyAttr, after.placeholder, after.id, after.region],
        ['', null, SAVED, c.want.riotId, c.region], label);
      assert.deepEqual(errors, [], label);
      await context.close();
    }
  });

  test('a stored region outside the choices is kept', async () => {
    const { page, context } = await setup({ riot_get_config: { value: { hasKey: true, region: 'oce', riotId: 'Ana#OCE' } } });
    await page.click('#btn-setup-save');
    await settle(page);
    assert.deepEqual(await sent(page), [{ cfg: { region: 'oce', riotId: 'Ana#OCE' } }]);
    // Loading again does not pile up extra choices.
    assert.equal(await page.evaluate(() => document.getElementById('r-region').options.length), 7);
    await page.selectOption('#r-region', 'ap');
    await page.click('#btn-setup-save');
    await settle(page);
    assert.deepEqual((await sent(page))[1], { cfg: { region: 'ap', riotId: 'Ana#OCE' } });
    await context.close();
  });

  test('a failed save shows its text instead of "Saved." and keeps the typed key', async () => {
    const { page, context } = await setup();
    await page.fill('#r-key', 'RGAPI-first');
    await page.click('#btn-setup-save');
    await settle(page);
    assert.equal(await h.text(page, 'setup-msg'), 'Saved.');
    await answer(page, 'riot_set_config', { error: 'The settings could not be written.' });
    await page.fill('#r-key', 'RGAPI-second');
    await page.click('#btn-setup-save');
    await settle(page);
    assert.equal(await h.text(page, 'setup-msg'), 'The settings could not be written.');
    assert.equal((await form(page)).key, 'RGAPI-second');
    assert.equal(await h.count(page, 'riot_get_config'), 2); // no reload after the failure
    // Not swallowed: it reaches the log through the bridge.
    assert.deepEqual((await h.calls(page, 'app_log_js')).map((c) => c.msg),
      ['unhandled rejection: The settings could not be written.']);
    await context.close();
  });
});

describe('switches', () => {
  test('live view, streamer mode and the overlay store the new position and tell their modules', async () => {
    const { page, context, errors } = await setup({ riot_get_config: { value: { hasKey: true, liveEnabled: false, region: 'eu', riotId: 'Ana#EUW' } } });
    await page.evaluate(() => { window.__live.length = 0; });
    await page.click('.switch:has(#live-toggle)');
    await settle(page);
    assert.deepEqual(await sent(page), [{ cfg: { liveEnabled: true } }]);
    await page.click('.switch:has(#live-toggle)');
    await settle(page);
    assert.deepEqual((await sent(page))[1], { cfg: { liveEnabled: false } });

    await page.click('.switch:has(#streamer-toggle)');
    await settle(page);
    assert.deepEqual(await h.calls(page, 'store_set'), [{ key: 'streamerMode', value: true }]);
    assert.equal((await form(page)).bodyStreamer, true);

    await page.click('.switch:has(#overlay-auto-toggle)');
    await settle(page);
    assert.deepEqual((await h.calls(page, 'store_set'))[1], { key: 'overlayAuto', value: false });
    assert.deepEqual(await liveCalls(page), [['setEnabled', true], ['setEnabled', false], ['setAutoOverlay', false]]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('streamer mode blurs the Riot ID and region until their eyes reveal them', async () => {
    const { page, context } = await setup({
      riot_get_config: { value: { hasKey: true, region: 'eu', riotId: 'Ana#EUW' } },
      store_get: { store: { streamerMode: true } },
    });
    const look = () => page.evaluate(() => ['r-id', 'r-region'].map((id) => {
      const eye = document.querySelector(`.eye[data-for="${id}"]`);
      return [getComputedStyle(document.getElementById(id)).filter, getComputedStyle(eye).display !== 'none'];
    }));
    assert.deepEqual(await look(), [['blur(6px)', true], ['blur(6px)', true]]);
    await page.click('.eye[data-for="r-id"]');
    assert.deepEqual(await look(), [['none', true], ['blur(6px)', true]]);
    await page.fill('#r-id', '');
    assert.deepEqual((await look())[0], ['none', false]); // no eye beside an empty field
    await page.click('.switch:has(#streamer-toggle)');
    await settle(page);
    assert.deepEqual(await look(), [['none', false], ['none', false]]);
    await context.close();
  });
});

// The region list is drawn by the page: the toolkit's own menu of a <select> is light on the dark page.
const droplist = (page) => page.evaluate(() => {
  const list = document.querySelector('.droplist');
  if (!list) return null;
  const select = document.getElementById('r-region');
  const items = [...list.children];
  return {
    items: items.map((i) => i.textContent),
    chosen: items.filter((i) => i.getAttribute('aria-selected') === 'true').map((i) => i.textContent),
    active: items.filter((i) => i.classList.contains('active')).map((i) => i.textContent),
    colours: [getComputedStyle(list).backgroundColor, getComputedStyle(items[0]).color],
    below: list.getBoundingClientRect().top >= select.getBoundingClientRect().bottom,
    expanded: select.getAttribute('aria-expanded'),
    focused: document.activeElement === select,
    filter: getComputedStyle(list).filter,
  };
});
const REGIONS = ['NA', 'EU', 'AP', 'KR', 'LATAM', 'BR'];

describe('region list', () => {
  test('a press opens the page\'s own list instead of the toolkit\'s, and a choice is what Save sends', async () => {
    const { page, context, errors } = await setup({ riot_get_config: { value: { hasKey: true, region: 'eu', riotId: 'Ana#EUW' } } });
    // Whatever else listens, the press that would open the toolkit's menu is taken.
    await page.evaluate(() => document.getElementById('r-region').addEventListener('mousedown', (e) => {
      window.__pressTaken = e.defaultPrevented;
    }));
    await page.click('#r-region');
    assert.equal(await page.evaluate(() => window.__pressTaken), true);
    assert.deepEqual(await droplist(page), {
      items: REGIONS, chosen: ['EU'], active: ['EU'], colours: ['rgb(22, 24, 31)', 'rgb(232, 236, 245)'],
      below: true, expanded: 'true', focused: true, filter: 'none',
    });
    await page.click('.droplist li:text-is("KR")');
    assert.equal(await droplist(page), null);
    assert.deepEqual([(await form(page)).region, await page.evaluate(() => document.activeElement.id)], ['kr', 'r-region']);
    await page.click('#btn-setup-save');
    await settle(page);
    assert.deepEqual(await sent(page), [{ cfg: { region: 'kr', riotId: 'Ana#EUW' } }]);
    // A second press on the control closes its open list; so does a press elsewhere.
    await page.click('#r-region');
    await page.click('#r-region');
    assert.equal(await droplist(page), null);
    await page.click('#r-region');
    await page.mouse.click(5, 5);
    assert.equal(await droplist(page), null);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the keyboard opens, moves through, chooses and leaves the list', async () => {
    const { page, context } = await setup({ riot_get_config: { value: { hasKey: true, region: 'na', riotId: '' } } });
    const region = async () => (await form(page)).region;
    await page.focus('#r-region');
    for (const key of ['Enter', ' ', 'Alt+ArrowDown', 'F4']) {
      await page.keyboard.press(key);
      assert.deepEqual((await droplist(page) || {}).active, ['NA'], key);
      await page.keyboard.press('Escape');
      assert.equal(await droplist(page), null, key);
    }
    assert.equal(await region(), 'na');
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual((await droplist(page)).active, ['AP']);
    await page.keyboard.press('End');
    assert.deepEqual((await droplist(page)).active, ['BR']);
    await page.keyboard.press('ArrowDown'); // stays on the last
    await page.keyboard.press('Enter');
    assert.deepEqual([await droplist(page), await region()], [null, 'br']);
    await page.keyboard.press(' ');
    await page.keyboard.press('Home');
    await page.keyboard.press('Tab');
    assert.deepEqual([await droplist(page), await region()], [null, 'br']);
    await context.close();
  });

  test('a stored region outside the choices is listed, and streamer mode hides the list as it hides the field', async () => {
    const { page, context } = await setup({
      riot_get_config: { value: { hasKey: true, region: 'oce', riotId: 'Ana#OCE' } },
      store_get: { store: { streamerMode: true } },
    });
    await page.click('#r-region');
    const list = await droplist(page);
    assert.deepEqual([list.items, list.chosen, list.filter], [[...REGIONS, 'oce'], ['oce'], 'blur(6px)']);
    await page.keyboard.press('Escape');
    await page.click('.eye[data-for="r-region"]');
    await page.click('#r-region');
    assert.equal((await droplist(page)).filter, 'none');
    await context.close();
  });
});

describe('SnapKey', () => {
  test('the status decides the switch and its line', async () => {
    const cases = [
      [{ available: true, error: null, running: true }, true, false, ACTIVE],
      [{ available: true, error: null, running: false }, false, false, 'Built and ready, currently off.'],
      [{ available: false, error: null, running: false }, false, true, /^SnapKey\.exe not built yet — \S/],
      [{ available: true, error: 'Access is denied.', running: false }, false, false, 'Access is denied.'],
    ];
    for (const [status, checked, disabled, msg] of cases) {
      const { page, context } = await setup({ snapkey_status: { value: status } });
      const got = await page.evaluate(() => {
        const t = document.getElementById('snapkey-toggle');
        return [t.checked, t.disabled];
      });
      assert.deepEqual(got, [checked, disabled], JSON.stringify(status));
      if (msg instanceof RegExp) assert.match(await h.text(page, 'snapkey-msg'), msg);
      else assert.equal(await h.text(page, 'snapkey-msg'), msg);
      await context.close();
    }
  });

  test('switching counts down three seconds with the switch held, then asks the native side', async () => {
    const { page, context, errors } = await setup({
      snapkey_status: { value: { available: true, error: null, running: false } },
      snapkey_toggle: { value: { available: true, error: null, running: true } },
    });
    const toggle = () => page.evaluate(() => {
      const t = document.getElementById('snapkey-toggle');
      return [t.checked, t.disabled, document.getElementById('snapkey-msg').textContent];
    });
    await page.click('.switch:has(#snapkey-toggle)');
    assert.deepEqual(await toggle(), [false, true, 'Enabling in 3…']);
    await page.clock.runFor(999);
    assert.deepEqual(await toggle(), [false, true, 'Enabling in 3…']);
    await page.clock.runFor(1);
    assert.deepEqual(await toggle(), [false, true, 'Enabling in 2…']);
    await page.clock.runFor(1000);
    assert.deepEqual(await toggle(), [false, true, 'Enabling in 1…']);
    assert.equal(await h.count(page, 'snapkey_toggle'), 0);
    await page.clock.runFor(1000);
    await settle(page);
    assert.equal(await h.count(page, 'snapkey_toggle'), 1);
    assert.deepEqual(await toggle(), [true, false, ACTIVE]);

    await answer(page, 'snapkey_toggle', { value: { available: true, error: null, running: false } });
    await page.click('.switch:has(#snapkey-toggle)');
    assert.deepEqual(await toggle(), [true, true, 'Disabling in 3…']);
    await page.clock.runFor(3000);
    await settle(page);
    assert.deepEqual(await toggle(), [false, false, 'Stopped.']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a failed switch shows the failure and leaves the switch usable', async () => {
    const { page, context } = await setup({
      snapkey_status: { value: { available: true, error: null, running: false } },
      snapkey_toggle: { error: 'This feature is not available in this build.' },
    });
    await page.click('.switch:has(#snapkey-toggle)');
    await page.clock.runFor(3000);
    await settle(page);
    const t = await page.evaluate(() => [document.getElementById('snapkey-toggle').checked, document.getElementById('snapkey-toggle').disabled]);
    assert.deepEqual(t, [false, false]);
    assert.equal(await h.text(page, 'snapkey-msg'), 'This feature is not available in this build.');
    await context.close();
  });
});

describe('support', () => {
  test('the panel shows exactly while access is live', async () => {
    const until = '2026-03-05T18:30:00Z';
    const cases = [
      [{ error: 'offline' }, null],
      [{ value: { live: false, status: 401 } }, null],
      [{ value: { live: 'true' } }, null],
      [{ value: null }, null],
      [{ value: { live: true, until: null } }, 'Support access is on for your account.'],
      [{ value: { live: true, until } }, 'until'],
    ];
    for (const [reply, want] of cases) {
      const { page, context } = await setup({ support_status: reply });
      const label = JSON.stringify(reply);
      assert.equal(await h.hidden(page, 'support-panel'), want === null, label);
      if (want === 'until') {
        const local = await page.evaluate((u) => new Date(u).toLocaleString(), until);
        assert.equal(await h.text(page, 'support-until'), `Support access is on for your account until ${local}.`);
      } else if (want) {
        assert.equal(await h.text(page, 'support-until'), want, label);
      }
      await context.close();
    }
  });

  test('an upload refused for a while counts down from the number in its text', async () => {
    const { page, context } = await setup({
      support_status: { value: { live: true, until: null } },
      support_send_logs: { error: 'Logs were sent a moment ago. You can send them again in 37 seconds.' },
    });
    const button = () => page.evaluate(() => [document.getElementById('btn-support-send').textContent, document.getElementById('btn-support-send').disabled]);
    const statusChecks = await h.count(page, 'support_status');
    await page.click('#btn-support-send');
    await settle(page);
    assert.equal(await h.text(page, 'support-msg'), 'Logs were sent a moment ago. You can send them again in 37 seconds.');
    assert.deepEqual(await button(), ['Send again in 0:37', true]);
    assert.equal(await h.count(page, 'support_status'), statusChecks + 1);
    await page.clock.runFor(1000);
    assert.deepEqual(await button(), ['Send again in 0:36', true]);
    await page.clock.runFor(35000);
    assert.deepEqual(await button(), ['Send again in 0:01', true]);
    await page.clock.runFor(1000);
    assert.deepEqual(await button(), ['Send logs to Support', false]);
    await context.close();
  });

  test('a successful upload reports its lines and waits the answered cooldown', async () => {
    const cases = [
      [{ cooldown: 120, entries: 57, ok: true }, 'Sent 57 log lines to Support.', 'Send again in 2:00', 120],
      [{ cooldown: 0, entries: null, ok: true }, 'Sent 0 log lines to Support.', 'Send again in 2:00', 120],
      [{ cooldown: 75, ok: true }, 'Sent 0 log lines to Support.', 'Send again in 1:15', 75],
    ];
    for (const [reply, msg, label, seconds] of cases) {
      const { page, context } = await setup({
        support_status: { value: { live: true, until: null } },
        support_send_logs: { hold: true },
      });
      const button = () => page.evaluate(() => [document.getElementById('btn-support-send').textContent, document.getElementById('btn-support-send').disabled]);
      await page.click('#btn-support-send');
      assert.equal(await h.text(page, 'support-msg'), 'Sending…');
      await page.click('#btn-support-send', { force: true }); // disabled while it runs
      assert.equal(await h.count(page, 'support_send_logs'), 1);
      await h.resolveHeld(page, 'support_send_logs', reply);
      await settle(page);
      assert.equal(await h.text(page, 'support-msg'), msg);
      assert.deepEqual(await button(), [label, true], JSON.stringify(reply));
      await page.clock.runFor(seconds * 1000 - 1);
      assert.equal((await button())[1], true);
      await page.clock.runFor(1);
      assert.deepEqual(await button(), ['Send logs to Support', false]);
      await context.close();
    }
  });

  test('a failure without a text shows the fixed one and frees the button at once', async () => {
    const { page, context } = await setup({
      support_status: { value: { live: true, until: null } },
      support_send_logs: { error: '' },
    });
    await page.click('#btn-support-send');
    await settle(page);
    assert.equal(await h.text(page, 'support-msg'), 'Couldn\'t send the logs.');
    assert.equal(await page.evaluate(() => document.getElementById('btn-support-send').disabled), false);
    await context.close();
  });
});

test('outside links open in the default browser', async () => {
  const { page, context } = await setup();
  const links = await page.evaluate(() => [...document.querySelectorAll('#view-setup a')]
    .map((a) => ({ href: a.getAttribute('href'), target: a.target, text: a.textContent })));
  assert.equal(links.length, 2);
  assert.deepEqual(links[0], { href: PORTAL, target: '_blank', text: new URL(PORTAL).host });
  assert.equal(links[1].target, '_blank');
  assert.equal(links[1].text, 'SnapKey');
  assert.match(links[1].href, /^https:\/\//);
  assert.match(await h.text(page, 'view-setup'), /Stored encrypted on this device\. .*\(\*\.[a-z0-9.-]+\)/);
  await context.close();
});
