// The Monitor view: rendering of pushed snapshots (stats, bars, histogram, timeline, coaching),
// start and stop with the session summary, and the saved history, on paused fake time.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import * as h from './harness.mjs';

const env = h.useBrowser();

const GOOD = 'rgb(58, 210, 159)';
const WARN = 'rgb(255, 204, 102)';
const BAD = 'rgb(255, 107, 107)';
const TEXT = 'rgb(232, 236, 245)';
const MUTED = 'rgb(139, 147, 167)';

// A StrafeStats snapshot; unnamed fields are zero.
function snap({ running = true, early = 0, ideal = 0, late = 0, noSwitch = 0, panic = 0, total, switches = 0, ms = 0,
  avg = null, samples = [] } = {}) {
  return {
    avgDelta: avg,
    clicks: { early, ideal, late, noSwitch },
    deltaSamples: samples.map(([delta, result]) => ({ delta, result })),
    panic,
    running,
    sessionMs: ms,
    sessionStart: 1772366400000,
    switches,
    totalClicks: total === undefined ? early + ideal + late + noSwitch : total,
  };
}

// The main page offline (the service answers nothing) with the Monitor view shown and loaded.
async function monitor(replies = {}) {
  const opened = await h.openPage(env.browser, env.server, '/renderer/index.html', {
    clock: true,
    replies: {
      tovrik_restore: { error: 'This feature is not available in this build.' },
      strafe_get_stats: { value: snap({ running: false }) },
      strafe_get_history: { value: [] },
      ...replies,
    },
  });
  const { page } = opened;
  await page.waitForFunction(() => window.__fake.count('strafe_get_history') === 1);
  await page.click('#nav .nav-item[data-view="monitor"]');
  return opened;
}

const answer = (page, cmd, reply) => page.evaluate(([c, r]) => { window.__fake.replies[c] = r; }, [cmd, reply]);
const waitCount = (page, cmd, n) => page.waitForFunction(([c, k]) => window.__fake.count(c) === k, [cmd, n]);

const stats = (page) => page.evaluate(() => {
  const look = (id) => {
    const e = document.getElementById(id);
    return [e.textContent, getComputedStyle(e).color];
  };
  const btn = document.getElementById('btn-mon-start');
  return {
    button: [btn.textContent, btn.classList.contains('mon-active')],
    status: look('mon-status'),
    time: look('mon-time')[0],
    switches: look('mon-switches')[0],
    accuracy: look('mon-accuracy'),
    avg: look('mon-avg')[0],
    tracked: look('mon-tracked')[0],
    panic: look('mon-panic'),
  };
});

const coach = (page) => page.evaluate(() => [...document.querySelectorAll('#mon-coach-list li')]
  .map((li) => [li.className, li.textContent]));

describe('snapshots', () => {
  test('stat texts and colours', async () => {
    const { page, context, errors } = await monitor();
    const cases = [
      {
        what: 'a fresh session',
        s: snap(),
        want: { button: ['Stop', true], status: ['● Monitoring inputs…', GOOD], time: '0:00', switches: '0',
          accuracy: ['—', MUTED], avg: '—', tracked: '0', panic: ['0', TEXT] },
      },
      {
        what: '60% on time, panic at 8%',
        s: snap({ early: 2, ideal: 6, late: 2, noSwitch: 2, panic: 1, switches: 14, ms: 125999, avg: 140 }),
        want: { button: ['Stop', true], status: ['● Monitoring inputs…', GOOD], time: '2:05', switches: '14',
          accuracy: ['60%', GOOD], avg: '140 ms', tracked: '10', panic: ['1', WARN] },
      },
      {
        what: '38% on time (37.5 rounds up), panic at 15%',
        s: snap({ early: 5, ideal: 3, noSwitch: 4, panic: 2, ms: 3600000, avg: 50 }),
        want: { button: ['Stop', true], status: ['● Monitoring inputs…', GOOD], time: '60:00', switches: '0',
          accuracy: ['38%', WARN], avg: '50 ms', tracked: '8', panic: ['2', BAD] },
      },
      {
        what: '33% on time, panic under 8%',
        s: snap({ early: 2, ideal: 1, noSwitch: 10, panic: 1, ms: 9000, avg: 40 }),
        want: { button: ['Stop', true], status: ['● Monitoring inputs…', GOOD], time: '0:09', switches: '0',
          accuracy: ['33%', BAD], avg: '40 ms', tracked: '3', panic: ['1', TEXT] },
      },
      {
        what: 'ended with one tracked shot and an average of 0',
        s: snap({ running: false, ideal: 1, noSwitch: 2, ms: 61000, avg: 0 }),
        want: { button: ['Start monitoring', false], status: ['Session ended', MUTED], time: '1:01', switches: '0',
          accuracy: ['—', MUTED], avg: '—', tracked: '1', panic: ['0', TEXT] },
      },
      {
        what: 'a snapshot without fields',
        s: { running: false },
        want: { button: ['Start monitoring', false], status: ['Ready', MUTED], time: '0:00', switches: '0',
          accuracy: ['—', MUTED], avg: '—', tracked: '0', panic: ['0', TEXT] },
      },
    ];
    for (const c of cases) {
      await h.emit(page, 'strafe:update', c.s);
      assert.deepEqual(await stats(page), c.want, c.what);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('timing bars, histogram and shot timeline', async () => {
    const { page, context, errors } = await monitor();
    const samples = [[64, 'early'], [65, 'ideal'], [100, 'ideal'], [220, 'ideal'], [221, 'late'], [349, 'late'],
      [350, 'late'], [600, 'late']];
    await h.emit(page, 'strafe:update', snap({ early: 1, ideal: 3, late: 4, samples, avg: 246 }));
    const drawn = await page.evaluate(() => ({
      bars: [...document.querySelectorAll('#mon-bars .mon-bar-row')].map((r) => [
        r.querySelector('.mon-bar-label').textContent, r.querySelector('.mon-fill').style.width,
        r.querySelector('.mon-bar-figure').textContent, getComputedStyle(r.querySelector('.mon-fill')).backgroundColor]),
      hist: [...document.querySelectorAll('#mon-hist .mon-hist-col')].map((c) => [
        c.querySelector('.mon-hist-label').textContent, c.querySelector('.mon-hist-count').textContent,
        c.querySelector('.mon-hist-bar').style.height, getComputedStyle(c.querySelector('.mon-hist-bar')).backgroundColor]),
      legend: document.querySelector('#mon-hist .mon-legend').textContent,
      dots: [...document.querySelectorAll('#mon-dots .mon-dot')].map((d) => [d.style.height, d.title,
        getComputedStyle(d).backgroundColor, d.getBoundingClientRect().width]),
      caption: document.querySelector('#mon-dots > .muted').textContent,
    }));
    assert.deepEqual(drawn.bars, [
      ['Early < 65 ms', '13%', '13% (1)', BAD],
      ['Ideal 65–220 ms', '38%', '38% (3)', GOOD],
      ['Late > 220 ms', '50%', '50% (4)', WARN],
    ]);
    assert.deepEqual(drawn.hist, [
      ['0', '', '0px', BAD], ['50', '2', '68px', BAD], ['100', '1', '34px', GOOD], ['150', '', '0px', GOOD],
      ['200', '2', '68px', GOOD], ['250', '', '0px', WARN], ['300', '1', '34px', WARN], ['350+', '2', '68px', WARN],
    ]);
    assert.equal(drawn.legend, 'ms after direction switchearlyideal (65–220 ms)late');
    assert.deepEqual(drawn.dots.map((d) => d[0]), ['9px', '9px', '11px', '20px', '20px', '28px', '28px', '28px']);
    assert.deepEqual(drawn.dots[7].slice(1), ['600 ms · late', WARN, 8]);
    assert.deepEqual(drawn.dots[0].slice(1, 3), ['64 ms · early', BAD]);
    assert.deepEqual(drawn.dots[1].slice(1, 3), ['65 ms · ideal', GOOD]);
    assert.equal(drawn.caption, 'Last 8 counter-strafe shots (left=oldest) · bar height = delay');

    // The timeline keeps the newest 60; too few shots for a histogram; no tracked click for bars.
    const many = Array.from({ length: 70 }, (_, i) => [i, 'early']);
    await h.emit(page, 'strafe:update', snap({ early: 70, samples: many }));
    const titles = await page.evaluate(() => [...document.querySelectorAll('#mon-dots .mon-dot')].map((d) => d.title));
    assert.equal(titles.length, 60);
    assert.equal(titles[0], '10 ms · early');
    assert.equal(await h.text(page, 'mon-dots').then((t) => t.endsWith('Last 60 counter-strafe shots (left=oldest) · bar height = delay')), true);
    await h.emit(page, 'strafe:update', snap({ early: 3, samples: [[10, 'early'], [20, 'early'], [30, 'early']] }));
    assert.equal(await h.text(page, 'mon-hist'), 'Collect at least 4 counter-strafe shots — keep playing.');
    await h.emit(page, 'strafe:update', snap({ noSwitch: 3 }));
    assert.equal(await h.text(page, 'mon-bars'), 'No counter-strafe clicks yet — play normally with monitoring on.');
    assert.equal(await h.text(page, 'mon-dots'), '');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('coaching', async () => {
    const { page, context, errors } = await monitor();
    const unlock = [['muted', 'Play normally with monitoring on — coaching unlocks after a few clicks.']];
    const cases = [
      ['7 clicks', snap({ early: 7, avg: 30 }), unlock],
      ['8 clicks, all early', snap({ early: 8, avg: 40 }), [['tag-bad',
        "100% early fires — you're clicking ~40ms after the switch, about 25ms too soon. The moment you tap D (from A), " +
        'your character still has momentum. Wait until it fully stops: press switch key → count one quick beat (~100 ms) → then shoot.']]],
      ['early with an average past the window never reads as negative', snap({ early: 8, avg: 80 }),
        [['tag-bad', /^100% early fires — you're clicking ~80ms after the switch, about 0ms too soon\./]]],
      ['early without an average', snap({ early: 8 }),
        [['tag-bad', /^100% early fires — you're clicking ~\?ms after the switch, about 65ms too soon\./]]],
      ['25% early', snap({ early: 2, ideal: 6, avg: 90 }), [['tag-warn',
        '25% early — getting close. Your avg is 90ms; target is 65–220ms. Slow the first shot slightly; your crosshair is ahead of your accuracy window.']]],
      ['60% ideal', snap({ early: 2, ideal: 6, late: 2, avg: 150 }), [['tag-good',
        "60% ideal timing — counter-strafe is clean (avg 150ms). Timing isn't your problem; if you're still missing, it's " +
        'crosshair placement and aim — keep your crosshair at head level and pre-aimed at angles before you peek.']]],
      ['35% late beside 65% ideal', snap({ ideal: 13, late: 7, panic: 1, avg: 200 }), [
        ['tag-good', /^65% ideal timing/],
        ['tag-warn', "35% late shots (> 220ms after switch). Good that you're waiting for the stop, but you're losing duel " +
          'time. Once you feel the switch registered, commit to the shot immediately.']]],
      ['20% panic', snap({ noSwitch: 10, panic: 2 }), [['tag-bad',
        "20% panic double-taps (two clicks < 80ms apart). You're spray-clicking — the second shot always sprays off-centre. " +
        'One controlled, well-timed bullet beats two panicked ones. After each shot, wait for the crosshair to reset before clicking again.']]],
      ['10% panic', snap({ noSwitch: 10, panic: 1 }), [['tag-warn',
        '10% double-tap rate. Occasional spray discipline issue. Focus on one deliberate click per strafe, not a burst.']]],
      ['20 clicks, no panic, balanced timing', snap({ early: 4, ideal: 10, late: 6, avg: 150 }), [['tag-good',
        "Click discipline: solid. Low panic rate (0%) — you're taking deliberate shots."]]],
      ['19 clicks, no panic: balanced', snap({ early: 1, ideal: 1, noSwitch: 17 }),
        [['tag-good', 'Timing and discipline look balanced — keep building reps.']]],
      ['90 minutes', snap({ noSwitch: 8, ms: 89.5 * 60000 }), [['tag-warn',
        'Session: 90 min. Consider a 10–15 min break — cognitive performance starts dipping around 90 minutes.']]],
      ['120 minutes', snap({ noSwitch: 8, ms: 120 * 60000 }), [['tag-bad',
        'Session: 120 min. Research shows reaction time and decision accuracy drop significantly past 2 hours. Take a real break before queuing again.']]],
      ['nothing fires', snap({ early: 2, ideal: 5, late: 3, avg: 120 }),
        [['tag-good', 'Timing and discipline look balanced — keep building reps.']]],
    ];
    for (const [what, s, want] of cases) {
      await h.emit(page, 'strafe:update', s);
      const got = await coach(page);
      assert.equal(got.length, want.length, `${what}: ${JSON.stringify(got)}`);
      want.forEach(([cls, text], i) => {
        assert.equal(got[i][0], cls, what);
        if (text instanceof RegExp) assert.match(got[i][1], text, what);
        else assert.equal(got[i][1], text, what);
      });
    }
    // Bold and emphasis are the view's own markup.
    await h.emit(page, 'strafe:update', snap({ early: 8, avg: 40 }));
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#mon-coach-list li > *')].map((e) => e.tagName)),
      ['B', 'B', 'EM']);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('sessions', () => {
  // Starts a session, then stops it with `final` as the answer; resolves once the history is re-read.
  async function session(page, final) {
    await answer(page, 'strafe_start', { value: snap() });
    await answer(page, 'strafe_stop', { value: final });
    await page.click('#btn-mon-start');
    await waitCount(page, 'strafe_start', 1);
    await page.waitForFunction(() => document.getElementById('btn-mon-start').textContent === 'Stop');
    await page.click('#btn-mon-start');
    await waitCount(page, 'strafe_get_history', 2);
  }

  test('a summary only for 5 clicks and 30 s, the history re-read either way', async () => {
    const cases = [
      ['29 s with 40 clicks', snap({ running: false, noSwitch: 40, ms: 29999 }), null],
      ['10 minutes with 4 clicks', snap({ running: false, ideal: 4, ms: 600000, avg: 100 }), null],
      ['30,000 ms with 5 clicks', snap({ running: false, early: 1, ideal: 2, late: 1, noSwitch: 1, panic: 1, switches: 9,
        ms: 30000, avg: 150 }),
        { date: Date.parse('2026-03-01T12:00:01Z'), durationMin: 1, switches: 9, tracked: 4, idealClicks: 2, avgDelta: 150,
          panicPct: 20 }],
      ['no counted shot', snap({ running: false, noSwitch: 6, ms: 95000 }),
        { date: Date.parse('2026-03-01T12:00:01Z'), durationMin: 2, switches: 0, tracked: 0, idealClicks: 0, avgDelta: null,
          panicPct: 0 }],
    ];
    for (const [what, final, summary] of cases) {
      const { page, context, errors } = await monitor({ strafe_save_session: { value: { ok: true } } });
      await session(page, final);
      const saved = await h.calls(page, 'strafe_save_session');
      assert.deepEqual(saved, summary ? [{ summary }] : [], what);
      const order = await page.evaluate(() => window.__fake.calls.map((c) => c[0]).filter((c) => c.startsWith('strafe_')));
      assert.deepEqual(order.slice(-3), summary ? ['strafe_stop', 'strafe_save_session', 'strafe_get_history']
        : ['strafe_start', 'strafe_stop', 'strafe_get_history'], what);
      assert.deepEqual(await stats(page).then((s) => s.button), ['Start monitoring', false], what);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  test('the history of a session without a counted shot shows dashes', async () => {
    const record = { date: Date.parse('2026-03-01T12:00:01Z'), durationMin: 2, switches: 0, tracked: 0, idealClicks: 0,
      avgDelta: null, panicPct: 0 };
    const { page, context } = await monitor();
    await answer(page, 'strafe_get_history', { value: [record] });
    await session(page, snap({ running: false, noSwitch: 6, ms: 95000 }));
    await page.waitForSelector('#mon-history tbody tr');
    const row = await page.evaluate(() => [...document.querySelectorAll('#mon-history tbody td')].map((td) => td.textContent));
    const date = await page.evaluate((t) => new Date(t).toLocaleDateString(), record.date);
    assert.deepEqual(row, [date, '2m', '0', '—', '—', '0%']);
    await context.close();
  });

  test('with the overlay\'s coach on, a session is saved once, when it has really ended', async () => {
    const { page, context, errors } = await monitor({ strafe_start: { value: snap() },
      strafe_stop: { value: snap({ noSwitch: 10, ms: 43000 }) }, strafe_save_session: { value: { ok: true } } });
    await page.click('#btn-mon-start');
    await page.waitForFunction(() => document.getElementById('btn-mon-start').textContent === 'Stop');
    // Stop while the coach runs: the answer says the session goes on, so the view stays running.
    for (const n of [1, 2]) {
      await page.click('#btn-mon-start');
      await waitCount(page, 'strafe_stop', n);
      await page.evaluate(() => new Promise((r) => r()));
      assert.deepEqual((await stats(page)).status, ['● Monitoring inputs…', GOOD]);
    }
    await h.emit(page, 'strafe:update', snap({ noSwitch: 10, ms: 44000 }));
    assert.equal(await h.count(page, 'strafe_save_session'), 0);
    // The overlay closes: its final snapshot ends the session in the view, which saves it once.
    const final = snap({ running: false, noSwitch: 10, ms: 44000 });
    await h.emit(page, 'strafe:update', final);
    await waitCount(page, 'strafe_get_history', 2);
    const s = await stats(page);
    assert.deepEqual([s.button, s.status[0], s.time], [['Start monitoring', false], 'Session ended', '0:44']);
    await h.emit(page, 'strafe:update', final);
    await page.evaluate(() => new Promise((r) => r()));
    assert.deepEqual((await h.calls(page, 'strafe_save_session')).map((c) => c.summary.durationMin), [1]);
    // The next press starts a new session; it does not stop the ended one again.
    await answer(page, 'strafe_start', { value: { ...snap(), sessionStart: 1772366500000 } });
    await page.click('#btn-mon-start');
    await waitCount(page, 'strafe_start', 2);
    assert.equal(await h.count(page, 'strafe_stop'), 2);

    // A Stop that ends the session, followed by the same final snapshot pushed: one save.
    await answer(page, 'strafe_stop', { value: { ...final, sessionStart: 1772366500000 } });
    await page.click('#btn-mon-start');
    await waitCount(page, 'strafe_get_history', 3);
    await h.emit(page, 'strafe:update', { ...final, sessionStart: 1772366500000 });
    await page.evaluate(() => new Promise((r) => r()));
    assert.equal(await h.count(page, 'strafe_save_session'), 2);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a session of the overlay\'s coach alone is not saved when it ends', async () => {
    const { page, context } = await monitor();
    await h.emit(page, 'strafe:update', snap({ noSwitch: 10, ms: 40000 }));
    assert.deepEqual((await stats(page)).button, ['Stop', true]);
    await h.emit(page, 'strafe:update', snap({ running: false, noSwitch: 10, ms: 41000 }));
    assert.deepEqual((await stats(page)).status[0], 'Session ended');
    await page.evaluate(() => new Promise((r) => r()));
    assert.equal(await h.count(page, 'strafe_save_session'), 0);
    await context.close();
  });

  test('two quick presses start once; a failed command clears busy', async () => {
    const { page, context } = await monitor({ strafe_start: { hold: true } });
    await page.click('#btn-mon-start');
    await page.click('#btn-mon-start');
    assert.equal(await h.count(page, 'strafe_start'), 1);
    await h.resolveHeld(page, 'strafe_start', snap());
    await page.waitForFunction(() => document.getElementById('btn-mon-start').textContent === 'Stop');

    await answer(page, 'strafe_stop', { error: 'boom' });
    await page.click('#btn-mon-start');
    await waitCount(page, 'strafe_stop', 1);
    await page.click('#btn-mon-start');
    await waitCount(page, 'strafe_stop', 2);
    assert.equal((await stats(page)).button[0], 'Stop');
    // The failure went to the page's unhandled-failure logging.
    await page.waitForFunction(() => window.__fake.calls.some((c) => c[0] === 'app_log_js' && c[1].msg.includes('boom')));
    await context.close();
  });

  test('a stop without an answer stays running', async () => {
    const { page, context } = await monitor({ strafe_start: { value: snap() }, strafe_stop: { value: null } });
    await page.click('#btn-mon-start');
    await page.waitForFunction(() => document.getElementById('btn-mon-start').textContent === 'Stop');
    await page.click('#btn-mon-start');
    await waitCount(page, 'strafe_stop', 1);
    await page.evaluate(() => new Promise((r) => r()));
    assert.deepEqual((await stats(page)).status, ['● Monitoring inputs…', GOOD]);
    assert.equal(await h.count(page, 'strafe_get_history'), 1);
    // A pushed snapshot that says the session ended brings the view back to idle.
    await h.emit(page, 'strafe:update', snap({ running: false, noSwitch: 2, ms: 5000 }));
    assert.deepEqual((await stats(page)).button, ['Start monitoring', false]);
    await context.close();
  });

  test('init adopts a running session', async () => {
    const { page, context } = await monitor({
      strafe_get_stats: { value: snap({ ideal: 3, noSwitch: 1, ms: 42000, switches: 5, avg: 110 }) },
    });
    await page.waitForFunction(() => document.getElementById('btn-mon-start').textContent === 'Stop');
    const s = await stats(page);
    assert.deepEqual([s.status[0], s.time, s.switches, s.avg], ['● Monitoring inputs…', '0:42', '5', '110 ms']);
    await answer(page, 'strafe_stop', { value: snap({ running: false }) });
    await page.click('#btn-mon-start');
    await waitCount(page, 'strafe_stop', 1);
    assert.equal(await h.count(page, 'strafe_start'), 0);
    await context.close();
  });
});

describe('history', () => {
  test('rows, colours and fields that are missing or not numbers', async () => {
    const records = [
      { date: Date.parse('2026-02-27T10:00:00Z'), durationMin: 12, switches: 80, tracked: 40, idealClicks: 26, avgDelta: 130,
        panicPct: 15 },
      { date: 'yesterday', durationMin: '5', switches: null, tracked: 10, idealClicks: 'x', avgDelta: 'fast', panicPct: 8 },
      {},
      'not a record',
      { tracked: 10, idealClicks: 3, avgDelta: 0, panicPct: 7 },
      ...Array.from({ length: 7 }, (_, i) => ({ date: i, durationMin: i, switches: i, tracked: 2, idealClicks: 1, avgDelta: 90,
        panicPct: 0 })),
    ];
    const { page, context, errors } = await monitor({ strafe_get_history: { value: records } });
    await page.waitForSelector('#mon-history tbody tr');
    const rows = await page.evaluate(() => ({
      head: [...document.querySelectorAll('#mon-history th')].map((th) => th.textContent),
      body: [...document.querySelectorAll('#mon-history tbody tr')].map((tr) => [...tr.children].map((td) =>
        [td.textContent, getComputedStyle(td).color])),
    }));
    assert.deepEqual(rows.head, ['Date', 'Time', 'Switches', 'Accuracy', 'Avg delta', 'Panic']);
    assert.equal(rows.body.length, 10);
    const texts = rows.body.map((r) => r.map((c) => c[0]));
    assert.deepEqual(texts[0].slice(1), ['12m', '80', '65%', '130ms', '15%']);
    assert.deepEqual([rows.body[0][3][1], rows.body[0][5][1]], [GOOD, BAD]);
    assert.deepEqual(texts[1], ['—', '—', '—', '—', '—', '8%']);
    assert.equal(rows.body[1][5][1], WARN);
    assert.deepEqual(texts[2], ['—', '—', '—', '—', '—', '—']);
    assert.deepEqual(texts[3], ['—', '—', '—', '—', '—', '—']);
    assert.deepEqual(texts[4].slice(3), ['30%', '—', '7%']);
    assert.deepEqual([rows.body[4][3][1], rows.body[4][5][1]], [BAD, MUTED]);
    assert.ok(!JSON.stringify(texts).includes('NaN'));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a history that is not a list shows none', async () => {
    for (const value of [{ a: 1 }, 'text', null, 5, []]) {
      const { page, context, errors } = await monitor({ strafe_get_history: { value } });
      await page.evaluate(() => new Promise((r) => r()));
      assert.equal(await h.text(page, 'mon-history'), 'No past sessions saved yet.', JSON.stringify(value));
      assert.deepEqual(errors, []);
      assert.equal(await h.count(page, 'app_log_js'), 0);
      await context.close();
    }
  });
});

test('screenshot of a running session', async () => {
  const dir = process.env.TSD_SCREEN_DIR;
  const { page, context } = await monitor({ strafe_get_history: { value: [
    { date: Date.parse('2026-02-28T20:00:00Z'), durationMin: 34, switches: 412, tracked: 96, idealClicks: 61, avgDelta: 142,
      panicPct: 6 }] } });
  const samples = [[40, 'early'], [130, 'ideal'], [95, 'ideal'], [260, 'late'], [180, 'ideal'], [70, 'ideal'], [55, 'early'],
    [140, 'ideal'], [420, 'late'], [110, 'ideal']];
  await h.emit(page, 'strafe:update', snap({ early: 2, ideal: 6, late: 2, noSwitch: 3, panic: 1, switches: 21, ms: 754000,
    avg: 150, samples }));
  if (dir) {
    fs.mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: path.join(dir, 'monitor.png'), fullPage: true, animations: 'disabled' });
  }
  await context.close();
});
