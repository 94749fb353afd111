// The overlay page: its texts at load, the game state, the team lists and the strafe coach, all
// driven through the three events the shell sends it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import * as h from './harness.mjs';

const SCREENS = process.env.TSD_SCREEN_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'tsd-screens-'));
const env = h.useBrowser();

const START = 'Strafe (A↔D) then shoot — fire 65–220 ms after the switch.';
const EARLY = 'Too early — wait a beat longer after the strafe before firing.';
const LATE = 'Too late — fire sooner after you switch direction.';
const GOOD = 'Dialed in — keep this rhythm.';
const TIGHTEN = 'Tighten up — aim for that 65–220 ms window.';

async function open() {
  const opened = await h.openPage(env.browser, env.server, '/overlay/overlay.html', { viewport: { width: 320, height: 580 } });
  await opened.page.waitForFunction(() => (window.__fake.listeners['overlay:strafe'] || []).length === 1);
  return opened;
}

const view = (page) => page.evaluate(() => {
  const t = (id) => document.getElementById(id).textContent;
  const hid = (id) => document.getElementById(id).classList.contains('hidden');
  return {
    map: t('ov-map'), score: t('ov-score'), idle: hid('ov-idle') ? null : t('ov-idle'),
    enemiesLabel: !hid('ov-enemies-label'),
    allies: [...document.querySelectorAll('#ov-allies .ov-row')].map((r) => r.textContent),
    enemies: [...document.querySelectorAll('#ov-enemies .ov-row')].map((r) => r.textContent),
    chip: [t('ov-verdict'), document.getElementById('ov-verdict').className, t('ov-verdict-ms')],
  };
});

const coach = (page) => page.evaluate(() => {
  const t = (id) => document.getElementById(id).textContent;
  const w = (id) => document.getElementById(id).style.width;
  return {
    acc: t('ov-cs-acc'), avg: t('ov-cs-avg'), shots: t('ov-cs-shots'), hint: t('ov-coach-hint'),
    bar: [w('ov-seg-early'), w('ov-seg-ideal'), w('ov-seg-late')],
  };
});

const ROSTER = {
  map: 'Ascent',
  allies: [
    { name: 'Ana', tag: 'EUW', agent: 'Jett', incognito: false, isMe: true },
    { name: 'Bo', tag: '1', agent: '', incognito: true, isMe: false },
  ],
  enemies: [{ name: '', tag: 'x', agent: '', incognito: false, isMe: false }],
};

test('texts and look at load', async () => {
  const { page, context, errors } = await open();
  const texts = await page.evaluate(() => Object.fromEntries(['ov-map', 'ov-score', 'ov-verdict', 'ov-verdict-ms', 'ov-cs-acc',
    'ov-cs-avg', 'ov-cs-shots', 'ov-coach-hint', 'ov-allies-label', 'ov-allies', 'ov-enemies-label', 'ov-enemies', 'ov-idle',
    'ov-seg-early'].map((id) => [id, document.getElementById(id).textContent])));
  assert.deepEqual(texts, {
    'ov-map': '—', 'ov-score': '? — ?', 'ov-verdict': 'NOT READY', 'ov-verdict-ms': 'Open Valorant', 'ov-cs-acc': '—',
    'ov-cs-avg': '—', 'ov-cs-shots': '0', 'ov-coach-hint': START, 'ov-allies-label': 'YOUR TEAM', 'ov-allies': '',
    'ov-enemies-label': 'ENEMY TEAM', 'ov-enemies': '', 'ov-idle': 'Waiting for match…', 'ov-seg-early': '',
  });
  assert.equal(await h.hidden(page, 'ov-enemies-label'), true);
  const look = await page.evaluate(() => {
    const cs = (sel) => getComputedStyle(document.querySelector(sel));
    return {
      body: cs('body').backgroundColor, panel: cs('#wrap').backgroundColor, radius: cs('#wrap').borderRadius,
      select: cs('body').userSelect, chip: [cs('#ov-verdict').color, cs('#ov-verdict').borderTopStyle],
      seg: cs('#ov-seg-early').width, segs: ['early', 'ideal', 'late'].map((s) => cs('#ov-seg-' + s).backgroundColor),
    };
  });
  assert.deepEqual(look, {
    body: 'rgba(0, 0, 0, 0)', panel: 'rgba(10, 12, 20, 0.88)', radius: '10px', select: 'none',
    chip: ['rgb(255, 204, 102)', 'dashed'], seg: '0px', segs: ['rgb(255, 204, 102)', 'rgb(24, 224, 200)', 'rgb(255, 107, 107)'],
  });
  // The page asks for nothing: it only listens.
  assert.deepEqual(await page.evaluate(() => window.__fake.calls.map((c) => c[0])), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the game state redraws header, idle line and chip', async () => {
  const { page, context, errors } = await open();
  const NOT_READY = ['NOT READY', 'ov-verdict off', 'Open Valorant'];
  const READY = ['READY', 'ov-verdict ready', ''];
  const cases = [
    [{ state: 'PREGAME', inGame: false, map: 'Bind', scoreAlly: null, scoreEnemy: null }, 'Bind', '? — ?', 'Agent select…', READY],
    [{ state: 'MENUS', inGame: false, map: '', scoreAlly: 3, scoreEnemy: 4 }, '—', '? — ?', 'In menus', READY],
    [{ state: 'INGAME', inGame: true, map: 'Ascent', scoreAlly: 5, scoreEnemy: 3 }, 'Ascent', '5 — 3', 'In menus', READY],
    [{ state: 'INGAME', inGame: true, map: 'Ascent', scoreAlly: 5, scoreEnemy: null }, 'Ascent', '? — ?', 'In menus', READY],
    [{ state: 'INGAME', inGame: true, map: 'Ascent', scoreAlly: 0, scoreEnemy: 0 }, 'Ascent', '0 — 0', 'In menus', READY],
    [{ state: 'INGAME', inGame: 'true', map: 'Lotus', scoreAlly: 1, scoreEnemy: 2 }, 'Lotus', '? — ?', 'In menus', READY],
    [{ state: 'off', inGame: false, map: '', scoreAlly: null, scoreEnemy: null }, '—', '? — ?', 'Valorant not running', NOT_READY],
    [{ state: 'INGAME', inGame: true, map: 'Haven', scoreAlly: 2, scoreEnemy: 9 }, 'Haven', '2 — 9', 'Valorant not running', READY],
    [{ state: '' }, '—', '? — ?', 'Valorant not running', NOT_READY],
    [null, '—', '? — ?', 'Valorant not running', NOT_READY],
  ];
  for (const [payload, map, score, idle, chip] of cases) {
    await h.emit(page, 'overlay:state', payload);
    const v = await view(page);
    assert.deepEqual([v.map, v.score, v.idle, v.chip], [map, score, idle, chip], JSON.stringify(payload));
  }

  // A match's rows stay for "overlay:data"; leaving the match empties them.
  await h.emit(page, 'overlay:state', { state: 'INGAME', inGame: true, map: 'Ascent', scoreAlly: 1, scoreEnemy: 0 });
  await h.emit(page, 'overlay:data', ROSTER);
  await h.emit(page, 'overlay:state', { state: 'INGAME', inGame: true, map: 'Ascent', scoreAlly: 2, scoreEnemy: 0 });
  assert.equal((await view(page)).allies.length, 2);
  await h.emit(page, 'overlay:state', { state: 'MENUS', inGame: false, map: '' });
  assert.deepEqual(await view(page), {
    map: '—', score: '? — ?', idle: 'In menus', enemiesLabel: false, allies: [], enemies: [], chip: READY,
  });
  assert.deepEqual(errors, []);
  await context.close();
});

test('team lists: rows, incognito, the own row, hostile text, empty payloads', async () => {
  const { page, context, errors } = await open();
  await h.emit(page, 'overlay:state', { state: 'INGAME', inGame: true, map: 'Ascent', scoreAlly: 1, scoreEnemy: 0 });
  const before = await page.evaluate(() => document.getElementById('wrap').innerHTML);
  for (const payload of [{ allies: [], enemies: [] }, { map: 'Split' }, null, 'x', [ROSTER]]) {
    await h.emit(page, 'overlay:data', payload);
    assert.equal(await page.evaluate(() => document.getElementById('wrap').innerHTML), before, JSON.stringify(payload));
  }

  await h.emit(page, 'overlay:data', { ...ROSTER, map: 'Pearl' });
  const v = await view(page);
  assert.deepEqual([v.map, v.idle, v.enemiesLabel], ['Pearl', null, true]);
  assert.deepEqual(v.allies, ['JAna#EUWJett', 'Bhidden']);
  assert.deepEqual(v.enemies, ['??#x']);
  const rows = await page.evaluate(() => [...document.querySelectorAll('.ov-row')].map((r) => ({
    bg: getComputedStyle(r).backgroundColor,
    badge: [getComputedStyle(r.querySelector('.ov-badge')).width, getComputedStyle(r.querySelector('.ov-badge')).height],
    dim: [...r.querySelectorAll('.ov-dim')].map((d) => d.textContent),
  })));
  assert.deepEqual(rows.map((r) => r.bg), ['rgba(255, 70, 85, 0.1)', 'rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
  assert.deepEqual(rows[0].badge, ['22px', '22px']);
  assert.deepEqual(rows.map((r) => r.dim), [['#EUW'], ['hidden'], ['#x']]);

  // Allies only: the enemy label goes; outside text stays text.
  const hostile = '<img src=x onerror="window.__pwned=1">&\'"';
  await h.emit(page, 'overlay:data', { map: '<b>Map</b>', allies: [{ name: hostile, tag: '<i>t</i>', agent: '<s>Sova</s>', isMe: false }] });
  const after = await view(page);
  assert.deepEqual([after.map, after.allies, after.enemies, after.enemiesLabel],
    ['<b>Map</b>', ['<' + hostile + '#<i>t</i><s>Sova</s>'], [], false]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#wrap img, #wrap b, #wrap i, #wrap s').length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
  await context.close();
});

test('strafe coach: stats, bar, hints and the chip', async () => {
  const { page, context, errors } = await open();
  const stats = (early, ideal, late, avgDelta, samples = []) => ({ clicks: { early, ideal, late, none: 9 }, avgDelta, deltaSamples: samples });
  const cases = [
    [stats(0, 0, 0, null), { acc: '—', avg: '—', shots: '0', hint: START, bar: ['0px', '0px', '0px'] }],
    [stats(1, 2, 1, 0), { acc: '50%', avg: '—', shots: '4', hint: START, bar: ['25%', '50%', '25%'] }],
    [stats(3, 1, 1, 140), { acc: '20%', avg: '140 ms', shots: '5', hint: EARLY, bar: ['60%', '20%', '20%'] }],
    [stats(3, 3, 0, 90), { acc: '50%', avg: '90 ms', shots: '6', hint: TIGHTEN, bar: ['50%', '50%', '0%'] }],
    [stats(2, 7, 1, 120), { acc: '70%', avg: '120 ms', shots: '10', hint: GOOD, bar: ['20%', '70%', '10%'] }],
    [stats(0, 1, 2, 300), { acc: '33%', avg: '300 ms', shots: '3', hint: START, bar: ['0%', '33.3333%', '66.6667%'] }],
    [stats(1, 2, 3, 300), { acc: '33%', avg: '300 ms', shots: '6', hint: LATE, bar: ['16.6667%', '33.3333%', '50%'] }],
    [stats(2, 3, 2, 100), { acc: '43%', avg: '100 ms', shots: '7', hint: TIGHTEN, bar: ['28.5714%', '42.8571%', '28.5714%'] }],
  ];
  for (const [payload, want] of cases) {
    await h.emit(page, 'overlay:strafe', payload);
    const got = await coach(page);
    got.bar = got.bar.map((w) => w.replace(/^(\d+\.\d{4})\d*%$/, '$1%').replace(/^0$/, '0px'));
    assert.deepEqual(got, want, JSON.stringify(payload.clicks));
  }
  const transition = await page.evaluate(() => getComputedStyle(document.getElementById('ov-seg-ideal')).transition);
  assert.match(transition, /width 0\.25s/);

  // Payloads without clicks change nothing.
  const before = await page.evaluate(() => document.getElementById('wrap').innerHTML);
  for (const payload of [null, {}, { clicks: null }, 7]) await h.emit(page, 'overlay:strafe', payload);
  assert.equal(await page.evaluate(() => document.getElementById('wrap').innerHTML), before);

  // The chip: not running wins over a sample; then the last sample, then READY.
  const chip = async () => (await view(page)).chip;
  const chipLook = () => page.evaluate(() => {
    const cs = getComputedStyle(document.getElementById('ov-verdict'));
    return [cs.color, cs.backgroundColor];
  });
  await h.emit(page, 'overlay:strafe', stats(1, 0, 0, 50, [{ delta: 50, result: 'early' }]));
  assert.deepEqual(await chip(), ['NOT READY', 'ov-verdict off', 'Open Valorant']);
  await h.emit(page, 'overlay:state', { state: 'MENUS', inGame: false });
  assert.deepEqual(await chip(), ['EARLY', 'ov-verdict early', '50 ms']);
  assert.deepEqual(await chipLook(), ['rgb(16, 19, 28)', 'rgb(255, 204, 102)']);
  await h.emit(page, 'overlay:strafe', stats(1, 1, 0, 90, [{ delta: 50, result: 'early' }, { delta: 130, result: 'ideal' }]));
  assert.deepEqual(await chip(), ['IDEAL', 'ov-verdict ideal', '130 ms']);
  assert.deepEqual(await chipLook(), ['rgb(16, 19, 28)', 'rgb(24, 224, 200)']);
  await h.emit(page, 'overlay:strafe', stats(1, 1, 1, 200, [{ delta: 420, result: 'late' }]));
  assert.deepEqual(await chip(), ['LATE', 'ov-verdict late', '420 ms']);
  assert.deepEqual(await chipLook(), ['rgb(16, 19, 28)', 'rgb(255, 107, 107)']);
  await h.emit(page, 'overlay:strafe', stats(0, 0, 0, null, []));
  assert.deepEqual(await chip(), ['READY', 'ov-verdict ready', '']);
  assert.deepEqual(await chipLook(), ['rgb(109, 122, 154)', 'rgba(255, 255, 255, 0.05)']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a feed that repeats itself changes nothing on the page; a change writes only itself', async () => {
  const { page, context, errors } = await open();
  const state = { state: 'INGAME', inGame: true, map: 'Ascent', scoreAlly: 5, scoreEnemy: 3 };
  const strafe = { clicks: { early: 1, ideal: 3, late: 1, noSwitch: 2 }, avgDelta: 120, deltaSamples: [{ delta: 131, result: 'ideal' }] };
  const feed = async (s) => {
    await h.emit(page, 'overlay:state', state);
    await h.emit(page, 'overlay:data', ROSTER);
    await h.emit(page, 'overlay:strafe', s);
  };
  await feed(strafe);
  const shown = await view(page);
  // The bar's first widths glide in; a repeat must start no transition of its own.
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
  // Every change to the panel from here on: its element, what changed, and the new text.
  await page.evaluate(() => {
    window.__changes = [];
    new MutationObserver((records) => {
      for (const r of records) {
        const at = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
        window.__changes.push([at.id || at.className, r.type === 'attributes' ? r.attributeName : r.type]);
      }
    }).observe(document.getElementById('wrap'), { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const changes = () => page.evaluate(() => window.__changes.splice(0));

  // As the monitor's ticker sends it: once a second the same figures, and the feed's passes.
  for (let i = 0; i < 3; i++) await feed(structuredClone(strafe));
  assert.deepEqual(await changes(), []);
  assert.deepEqual(await view(page), shown);
  assert.deepEqual(await page.evaluate(() => document.getAnimations().length), 0);

  // One more ideal click: the figures and the bar it moves, nothing else.
  await h.emit(page, 'overlay:strafe', { ...strafe, clicks: { ...strafe.clicks, ideal: 4 } });
  const changed = new Set((await changes()).map((c) => c.join(' ')));
  assert.deepEqual([...changed].sort(), ['ov-cs-acc childList', 'ov-cs-shots childList', 'ov-seg-early style',
    'ov-seg-ideal style', 'ov-seg-late style']);
  assert.deepEqual(await coach(page), { acc: '67%', avg: '120 ms', shots: '6', hint: TIGHTEN,
    bar: ['16.6667%', '66.6667%', '16.6667%'] });
  // A new score and a changed row.
  await h.emit(page, 'overlay:state', { ...state, scoreAlly: 6 });
  await h.emit(page, 'overlay:data', { ...ROSTER, enemies: [{ ...ROSTER.enemies[0], agent: 'Sova' }] });
  assert.deepEqual(new Set((await changes()).map((c) => c[0])), new Set(['ov-score', 'ov-enemies']));
  const v = await view(page);
  assert.deepEqual([v.score, v.allies, v.enemies], ['6 — 3', shown.allies, ['S?#xSova']]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('screenshot during a match', async () => {
  const { page, context, errors } = await open();
  await page.evaluate(() => { document.documentElement.style.background = '#3a4a5a'; });
  await h.emit(page, 'overlay:state', { state: 'INGAME', inGame: true, map: 'Ascent', scoreAlly: 7, scoreEnemy: 5 });
  await h.emit(page, 'overlay:data', {
    map: 'Ascent',
    allies: [
      { name: 'Ana', tag: 'EUW', agent: 'Jett', incognito: false, isMe: true },
      { name: 'Bo', tag: '1234', agent: 'Sova', incognito: false, isMe: false },
      { name: 'Cy', tag: 'NA1', agent: 'Sage', incognito: true, isMe: false },
      { name: 'Dee', tag: 'x', agent: 'Omen', incognito: false, isMe: false },
      { name: 'Eli', tag: 'y', agent: 'Killjoy', incognito: false, isMe: false },
    ],
    enemies: [
      { name: 'Fox', tag: 'a', agent: 'Reyna', incognito: false, isMe: false },
      { name: 'Gus', tag: 'b', agent: 'Breach', incognito: false, isMe: false },
      { name: 'Hal', tag: 'c', agent: 'Viper', incognito: true, isMe: false },
      { name: 'Ivy', tag: 'd', agent: 'Raze', incognito: false, isMe: false },
      { name: 'Jo', tag: 'e', agent: 'Cypher', incognito: false, isMe: false },
    ],
  });
  await h.emit(page, 'overlay:strafe', { clicks: { early: 2, ideal: 7, late: 1 }, avgDelta: 128, deltaSamples: [{ delta: 131, result: 'ideal' }] });
  await page.screenshot({ path: path.join(SCREENS, 'overlay.png'), animations: 'disabled' });
  assert.deepEqual(errors, []);
  await context.close();
});
