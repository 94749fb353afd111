// The analysis views: the saved-only first load, full analyses and their status line, the
// Overview, Recent matches and Breakdown renderings, and the Sensitivity view following the report.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import * as h from './harness.mjs';

const env = h.useBrowser();
const OK = { tovrik_restore: { value: { ok: true, profile: { email: 'ana@example.test' } } } };
const EMPTY_SAVED = { games: 0, matches: [], agg: null, dataSource: 'none' };
const EMPTY = { games: 0, matches: [], agg: null, insights: ['No analyzable matches found for this account/region.'] };

function match(extra = {}) {
  return {
    acs: 245, adr: 158, agent: 'Jett', assists: 4, clutchAtt: 2, clutchWon: 1, deaths: 14, fb: 5, fd: 3, hsPct: 23.8,
    kast: 72, kd: 1.36, kills: 19.0, map: 'Ascent', mk: { 2: 3, 3: 1, 4: 0, 5: 1 }, queue: 'competitive', tradedDeaths: 4,
    won: true, timeline: [{ won: true, eco: 'full' }, { won: false, eco: 'eco' }, { won: true, eco: 'force' }],
    ...extra,
  };
}

function agg(extra = {}) {
  return {
    acs: 231, adr: 149, clutchAtt: 9, clutchWon: 4, clutchBySizeAtt: { 1: 2, 2: 3, 3: 4, 4: 0 },
    clutchBySizeWon: { 1: 1, 2: 1, 3: 1, 4: 0 }, econ: {
      eco: { rounds: 30, winRate: 20, adr: 80 }, force: { rounds: 12, winRate: 42, adr: 120 }, full: { rounds: 60, winRate: 61, adr: 171 },
    },
    fb: 20, fd: 15, games: 2, hsPct: 23.8, kast: 72, kd: 1.21, lossStreak: 0, mk: { 2: 10, 3: 4, 4: 2, 5: 1 }, openingWin: 57,
    topWeapons: [{ name: 'Vandal', kills: 40 }, { name: 'Sheriff', kills: 9 }], tradedPct: 31, winRate: 50,
    ...extra,
  };
}

function report(extra = {}) {
  return {
    games: 2,
    matches: [match(), match({ won: false, map: 'Bind', agent: 'Sova', queue: '' })],
    agg: agg(),
    trend: [{ acs: 200, hs: 25, kd: 1.0 }, { acs: 212, hs: 22.5, kd: 1.6 }],
    byMap: [{ name: 'Ascent', games: 1, wins: 1, winRate: 100, acs: 245, kd: 1.36, hsPct: 23.8, adr: 158 }],
    byAgent: [{ name: 'Jett', games: 1, wins: 1, winRate: 100, acs: 245, kd: 1.36, hsPct: 23.8, adr: 158 }],
    insights: [['good', 'ACS 231 is well above average — strong overall impact.']],
    riotId: 'Ana#EUW',
    dataSource: 'api',
    saved: { count: 12, updatedAt: 0 },
    newMatches: 2,
    ...extra,
  };
}

// The application screen with the given answer to the saved-only load.
async function openApp(savedAnswer = { value: EMPTY_SAVED }) {
  const opened = await h.openPage(env.browser, env.server, '/renderer/index.html', { replies: { ...OK, riot_analyze: savedAnswer } });
  await opened.page.waitForFunction(() => window.__fake.count('riot_analyze') === 1);
  await tick(opened.page);
  return opened;
}

// Lets answered calls and their continuations run.
const tick = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));

// A full analysis through the Analyze button, answered with `reply`.
async function analyze(page, reply) {
  const before = await h.count(page, 'riot_analyze');
  await page.evaluate((r) => { window.__fake.replies.riot_analyze = r; }, reply);
  await page.click('#btn-refresh');
  await page.waitForFunction((n) => window.__fake.count('riot_analyze') === n + 1, before);
  await tick(page);
}

// Answers the i-th call still held (0 = the oldest).
const answerHeld = (page, i, how, value) => page.evaluate(([i, how, v]) => {
  const [p] = window.__fake.held.riot_analyze.splice(i, 1);
  p[how](v);
}, [i, how, value]);

const childCount = (page, id) => page.evaluate((i) => document.getElementById(i).children.length, id);
const msg = (page) => h.text(page, 'ov-msg');
const recoLine = (page) => h.text(page, 'sens-reco');
const snapshot = (page) => page.evaluate(() => ({
  msg: document.getElementById('ov-msg').textContent,
  id: document.getElementById('ov-id').textContent,
  overview: ['ov-summary', 'ov-insights', 'ov-econ', 'ov-weapons', 'ov-trends', 'ov-clutch']
    .map((i) => document.getElementById(i).children.length),
  panels: [...document.querySelectorAll('#view-overview .ov-panel')].map((p) => getComputedStyle(p).display !== 'none'),
  matches: document.getElementById('match-list').textContent,
  maps: document.getElementById('map-list').textContent,
  agents: document.getElementById('agent-list').textContent,
  agg: window.__riotAgg === undefined ? 'undefined' : JSON.stringify(window.__riotAgg),
  reco: document.getElementById('sens-reco').textContent,
}));

describe('loading and analysing', () => {
  test('with an empty cache the saved-only load shows nothing; a failed one neither', async () => {
    for (const answer of [{ value: EMPTY_SAVED }, { value: null }, { value: report({ games: undefined }) }, { error: 'Riot API: down' }]) {
      const { page, context, errors } = await openApp(answer);
      assert.deepEqual(await h.calls(page, 'riot_analyze'), [{ opts: { count: 6, savedOnly: true } }]);
      const s = await snapshot(page);
      assert.deepEqual(s, {
        msg: '', id: '', overview: [0, 0, 0, 0, 0, 0], panels: [false, false, false], matches: '', maps: '', agents: '', agg: 'undefined',
        reco: 'Analyze your matches to get a tailored suggestion.',
      }, JSON.stringify(answer));
      assert.equal(await page.evaluate(() => Matches.latest()), null);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  test('a saved-only answer with games is shown with its status line', async () => {
    const saved = report({ dataSource: 'saved', newMatches: 0, saved: { count: 9, updatedAt: 0 } });
    const { page, context, errors } = await openApp({ value: saved });
    assert.equal(await msg(page), 'Showing 2 of your 9 saved matches. Press Analyze to download new ones.');
    assert.equal(await childCount(page, 'ov-summary'), 10);
    assert.equal(await childCount(page, 'match-list'), 2);
    assert.equal(await page.evaluate(() => Matches.latest().games), 2);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('status line of each kind of report', async () => {
    const { page, context, errors } = await openApp();
    const at = 1735732800000;
    const local = await page.evaluate((t) => new Date(t).toLocaleString(), at);
    const saved = { dataSource: 'saved', newMatches: 0 };
    const cases = [
      [{ ...saved, saved: { count: 12, updatedAt: at }, offlineReason: 'Riot API: timed out | Live client: not running' },
        `Showing 2 of your 12 saved matches (newest saved ${local}). Couldn't download new ones: Riot API: timed out | Live client: not running`],
      [{ ...saved, saved: { count: 12, updatedAt: 0 } }, 'Showing 2 of your 12 saved matches. Press Analyze to download new ones.'],
      [{ ...saved, saved: { count: 12, updatedAt: null } }, 'Showing 2 of your 12 saved matches. Press Analyze to download new ones.'],
      [{ ...saved, saved: undefined, offlineReason: 'No Riot API key or live client to download new matches with.' },
        'Showing 2 of your 0 saved matches. Couldn\'t download new ones: No Riot API key or live client to download new matches with.'],
      [{ newMatches: 0 }, 'Analyzed 2 matches (no new matches; 12 saved on this PC).'],
      [{ newMatches: undefined, dataSource: 'live' }, 'Analyzed 2 matches (no new matches; 12 saved on this PC).'],
      [{ newMatches: 3, saved: { count: 15, updatedAt: at } }, 'Analyzed 2 matches (3 new; 15 saved on this PC).'],
      [{ games: 0 }, 'No analyzable matches found.'],
    ];
    for (const [extra, line] of cases) {
      await analyze(page, { value: report(extra) });
      assert.equal(await msg(page), line, JSON.stringify(extra));
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a full analysis finishing before the saved-only load: the saved answer is dropped', async () => {
    const { page, context, errors } = await openApp({ hold: true });
    await page.click('#btn-refresh');
    assert.equal(await msg(page), 'Analyzing your recent matches…');
    assert.equal(await page.evaluate(() => document.getElementById('btn-refresh').disabled), true);
    assert.deepEqual(await h.calls(page, 'riot_analyze'), [{ opts: { count: 6, savedOnly: true } }, { opts: { count: 6 } }]);
    await answerHeld(page, 1, 'resolve', report({ riotId: 'Fresh#1' }));
    await tick(page);
    assert.equal(await page.evaluate(() => document.getElementById('btn-refresh').disabled), false);
    await answerHeld(page, 0, 'resolve', report({ riotId: 'Saved#1', dataSource: 'saved', games: 5 }));
    await tick(page);
    assert.equal(await h.text(page, 'ov-id'), '· Fresh#1');
    assert.equal(await msg(page), 'Analyzed 2 matches (2 new; 12 saved on this PC).');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the count list is drawn by the page like every list; a new choice analyses, the same one does not', async () => {
    const { page, context, errors } = await openApp({ hold: true });
    await answerHeld(page, 0, 'resolve', EMPTY_SAVED);
    await page.click('#ov-count');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.droplist li')].map((i) => i.textContent)),
      ['last 3', 'last 6', 'last 10', 'last 20', 'all saved']);
    await page.click('.droplist li:text-is("last 6")');
    await page.click('#ov-count');
    await page.click('.droplist li:text-is("last 10")');
    assert.deepEqual((await h.calls(page, 'riot_analyze')).slice(1), [{ opts: { count: 10 } }]);
    assert.equal(await page.evaluate(() => document.querySelector('.droplist')), null);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('changing the count analyses at once; the last answer wins, the first to finish re-enables', async () => {
    const { page, context, errors } = await openApp({ hold: true });
    await answerHeld(page, 0, 'resolve', EMPTY_SAVED);
    await page.selectOption('#ov-count', '10');
    await page.selectOption('#ov-count', '0');
    assert.deepEqual((await h.calls(page, 'riot_analyze')).slice(1), [{ opts: { count: 10 } }, { opts: { count: 0 } }]);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#ov-count option')].map((o) => [o.value, o.textContent])),
      [['3', 'last 3'], ['6', 'last 6'], ['10', 'last 10'], ['20', 'last 20'], ['0', 'all saved']]);
    await answerHeld(page, 1, 'resolve', report({ riotId: 'All#0' }));
    await tick(page);
    assert.equal(await page.evaluate(() => document.getElementById('btn-refresh').disabled), false);
    assert.equal(await h.text(page, 'ov-id'), '· All#0');
    await answerHeld(page, 0, 'resolve', report({ riotId: 'Ten#10', games: 1 }));
    await tick(page);
    assert.equal(await h.text(page, 'ov-id'), '· Ten#10');
    assert.equal(await msg(page), 'Analyzed 1 matches (2 new; 12 saved on this PC).');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a failed analysis clears the Overview and the match list, and keeps the rest of the last report', async () => {
    const { page, context, errors } = await openApp({ value: report() });
    const good = await snapshot(page);
    assert.deepEqual(good.overview, [10, 1, 3, 2, 3, 4]);
    assert.deepEqual(good.panels, [true, true, true]);
    for (const [error, shown] of [
      ['Riot API: the key was rejected.', 'Riot API: the key was rejected.'],
      ['', 'Couldn\'t analyze.'],
      [{ code: 7 }, '{"code":7}'],
    ]) {
      await analyze(page, { error });
      assert.deepEqual(await snapshot(page), {
        ...good, msg: shown, id: '', overview: [0, 0, 0, 0, 0, 0], panels: [false, false, false], matches: 'No matches analyzed yet.',
      }, JSON.stringify(error));
      assert.equal(await page.evaluate(() => document.getElementById('btn-refresh').disabled), false);
    }
    assert.equal(await page.evaluate(() => Matches.latest().riotId), 'Ana#EUW');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an empty report empties the Overview and the matches; Breakdown and recommendation stay', async () => {
    const { page, context, errors } = await openApp({ value: report() });
    const good = await snapshot(page);
    await analyze(page, { value: EMPTY });
    assert.deepEqual(await snapshot(page), {
      ...good, msg: 'No analyzable matches found.', id: '', overview: [0, 0, 0, 0, 0, 0], panels: [false, false, false], matches: 'No matches analyzed yet.', agg: 'null',
    });
    assert.equal(await page.evaluate(() => document.getElementById('view-overview').textContent.includes('No analyzable matches found for')), false);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the Sensitivity recommendation follows the report shown', async () => {
    const { page, context, errors } = await openApp({ value: report({ agg: agg({ hsPct: 14, openingWin: 40 }) }) });
    assert.equal(await page.evaluate(() => window.__riotAgg.hsPct), 14);
    assert.match(await recoLine(page), /^Suggested sens: 0\.352 \(eDPI 282\) \u00a0 ↓ lower 12%/);
    await analyze(page, { value: report({ agg: agg({ hsPct: 30, openingWin: 60 }) }) });
    assert.match(await recoLine(page), /^Suggested sens: 0\.4 \(eDPI 320\) \u00a0 → keep current•/);
    await analyze(page, { error: 'Riot API: down' });
    await analyze(page, { value: EMPTY });
    assert.match(await recoLine(page), /^Suggested sens: 0\.4 \(eDPI 320\) \u00a0 → keep current•/);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('Overview', () => {
  const cards = (page, sel) => page.evaluate((s) => [...document.querySelectorAll(`${s} .stat`)].map((c) => {
    const help = c.querySelector('.k .help');
    return {
      k: c.querySelector('.k').textContent,
      v: c.querySelector('.v').textContent,
      mean: c.querySelector('.kmean')?.textContent ?? null,
      tip: help ? [help.getAttribute('data-tip'), help.getAttribute('aria-label')] : null,
    };
  }), sel);

  test('ten stat cards from the aggregate, each with its glossary meaning and tooltip', async () => {
    const { page, context, errors } = await openApp({ value: report() });
    const got = await cards(page, '#ov-summary');
    assert.deepEqual(got.map((c) => [c.k, c.v, c.mean]), [
      ['Win rate i', '50 %', 'how often you win'],
      ['ACS i', '231', 'overall round impact'],
      ['KAST i', '72 %', 'rounds you helped'],
      ['Headshot % i', '23.8 %', 'aim precision'],
      ['K/D i', '1.21', 'kills vs deaths'],
      ['ADR i', '149', 'damage per round'],
      ['Opening duels i', '57 % won', 'first-fight win rate'],
      ['Deaths traded i', '31 %', 'avenged deaths'],
      ['Clutches i', '4/9', '1-vs-many rounds won'],
      ['3k+ rounds i', '7', 'big multikill rounds'],
    ]);
    const acs = 'Average Combat Score — your all-round impact each round (damage, kills, multikills). Around 200 is solid; 250+ is strong.';
    assert.deepEqual(got[1].tip, [acs, acs]);
    // The tooltip shows while the pointer is over the badge.
    await page.hover('#ov-summary .stat:nth-child(2) .help');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#ov-summary .stat:nth-child(2) .help'), '::after').content), JSON.stringify(acs));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('coaching list: tags, markup of the program\'s own texts, plain texts and the loss streak', async () => {
    const { page, context, errors } = await openApp();
    const coaching = () => page.evaluate(() => ({
      head: document.querySelector('#ov-insights h3').textContent,
      streak: document.querySelector('#ov-insights h3 .streak') && getComputedStyle(document.querySelector('#ov-insights h3 .streak')).color,
      items: [...document.querySelectorAll('#ov-insights ul.insights li')].map((li) => [li.className, li.innerHTML]),
    }));
    await analyze(page, {
      value: report({
        agg: agg({ lossStreak: 3 }),
        insights: [['bad', '3-game losing streak.'], ['warn', 'Only <b>12%</b> traded'], ['good', 'ok'], 'plain note', ['other', 'odd tag']],
      }),
    });
    assert.deepEqual(await coaching(), {
      head: 'Coaching (3 loss streak)',
      streak: 'rgb(255, 107, 107)',
      items: [['tag-bad', '3-game losing streak.'], ['tag-warn', 'Only <b>12%</b> traded'], ['tag-good', 'ok'], ['', 'plain note'], ['', 'odd tag']],
    });
    await analyze(page, { value: report({ agg: agg({ lossStreak: 1 }) }) });
    assert.equal((await coaching()).head, 'Coaching');
    assert.equal((await coaching()).streak, null);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('economy, weapons and clutch panels', async () => {
    const { page, context, errors } = await openApp({ value: report() });
    const rows = (id) => page.evaluate((i) => [...document.getElementById(i).children].map((r) => r.textContent), id);
    const clutch = () => page.evaluate(() => [...document.querySelectorAll('#ov-clutch .clutch-cell')].map((c) =>
      [c.children[0].textContent, c.children[1].textContent, c.children[1].classList[1], c.children[2].textContent]));
    assert.deepEqual(await rows('ov-econ'), [
      'Eco (<2k) (30 rds)20% won · 80 ADR', 'Force (2–3.9k) (12 rds)42% won · 120 ADR', 'Full buy (60 rds)61% won · 171 ADR']);
    assert.deepEqual(await rows('ov-weapons'), ['Vandal40 kills', 'Sheriff9 kills']);
    assert.deepEqual(await clutch(), [
      ['1v1', '50%', 'tag-good', '1/2'], ['1v2', '33%', 'tag-warn', '1/3'], ['1v3', '25%', 'tag-bad', '1/4'], ['1v4', '—', 'muted', '0/0']]);

    await analyze(page, {
      value: report({ agg: agg({ topWeapons: [], clutchBySizeAtt: { 1: 10, 2: 20 }, clutchBySizeWon: { 1: 3, 2: 9 } }) }),
    });
    assert.deepEqual(await rows('ov-weapons'), ['No weapon data.']);
    assert.deepEqual(await clutch(), [
      ['1v1', '30%', 'tag-warn', '3/10'], ['1v2', '45%', 'tag-warn', '9/20'], ['1v3', '—', 'muted', '0/0'], ['1v4', '—', 'muted', '0/0']]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the Riot ID heading, marked secret', async () => {
    const { page, context, errors } = await openApp({ value: report() });
    assert.equal(await h.text(page, 'ov-id'), '· Ana#EUW');
    assert.equal(await page.evaluate(() => document.getElementById('ov-id').classList.contains('secret')), true);
    await analyze(page, { value: report({ riotId: '' }) });
    assert.equal(await h.text(page, 'ov-id'), '');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('sparklines', () => {
  const trends = (page) => page.evaluate(() => [...document.querySelectorAll('#ov-trends .trend-card')].map((c) => {
    const svg = c.querySelector('svg');
    return {
      head: c.querySelector('.trend-head').textContent,
      delta: c.querySelector('.trend-delta').className,
      value: c.querySelector('.trend-value').textContent,
      svg: [svg.namespaceURI, svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('viewBox')].join(' '),
      grad: [svg.querySelector('linearGradient').id,
        ...[...svg.querySelectorAll('stop')].map((s) => `${s.getAttribute('stop-color')}@${s.getAttribute('stop-opacity')}`)].join(' '),
      area: svg.querySelector('polygon').getAttribute('points') + ' ' + svg.querySelector('polygon').getAttribute('fill'),
      line: svg.querySelector('polyline').getAttribute('points'),
      stroke: ['stroke', 'stroke-width', 'stroke-linejoin', 'stroke-linecap', 'fill'].map((a) => svg.querySelector('polyline').getAttribute(a)).join(' '),
    };
  }));

  test('three cards, oldest to newest, with change arrows; all-equal values lie flat at the bottom', async () => {
    const { page, context, errors } = await openApp({
      value: report({ trend: [{ acs: 200, hs: 25, kd: 1.0 }, { acs: 200, hs: 20, kd: 1.9 }, { acs: 200, hs: 22.5, kd: 1.5 }] }),
    });
    const got = await trends(page);
    assert.deepEqual(got.map((c) => [c.head, c.delta, c.value]), [
      ['ACS →', 'trend-delta muted', '200'],
      ['HS% ↓ -2.5', 'trend-delta tag-bad', '22.5%'],
      ['K/D →', 'trend-delta muted', '1.5'],
    ]);
    assert.equal(got[0].svg, 'http://www.w3.org/2000/svg 110 32 0 0 110 32');
    assert.deepEqual(got.map((c) => c.grad), ['sgff #ff4655@0.3 #ff4655@0', 'sgec #18e0c8@0.3 #18e0c8@0', 'sgbbff #9b8bff@0.3 #9b8bff@0']);
    assert.equal(got[0].line, '3.0,29.0 55.0,29.0 107.0,29.0');
    assert.equal(got[0].area, '3,29 3.0,29.0 55.0,29.0 107.0,29.0 107.0,29 url(#sgff)');
    assert.equal(got[1].line, '3.0,3.0 55.0,29.0 107.0,16.0');
    assert.equal(got[2].line, '3.0,29.0 55.0,3.0 107.0,14.6');
    assert.equal(got[1].stroke, '#18e0c8 1.5 round round none');

    await analyze(page, { value: report({ trend: [{ acs: 180, hs: 20, kd: 0.8 }, { acs: 192.5, hs: 21, kd: 2.1 }] }) });
    assert.deepEqual((await trends(page)).map((c) => c.head), ['ACS ↑ +12.5', 'HS% ↑ +1.0', 'K/D ↑ +1.3']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a one-point trend gives no cards at all', async () => {
    const { page, context, errors } = await openApp({ value: report() });
    assert.equal(await childCount(page, 'ov-trends'), 3);
    await analyze(page, { value: report({ trend: [{ acs: 200, hs: 25, kd: 1.0 }] }) });
    assert.equal(await childCount(page, 'ov-trends'), 0);
    assert.equal(await childCount(page, 'ov-summary'), 10);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('Recent matches', () => {
  test('rows newest first, with head line, hidden detail, round timeline and six cards', async () => {
    const { page, context, errors } = await openApp({
      value: report({ matches: [match(), match({ won: false, map: 'Bind', agent: 'Sova', queue: '', mk: { 2: 2, 3: 1, 4: 0 } })] }),
    });
    await page.click('#nav .nav-item[data-view="matches"]');
    const rows = () => page.evaluate(() => [...document.querySelectorAll('#match-list .match')].map((m) => ({
      cls: m.className,
      head: [...m.querySelector('.match-head').children].map((s) => s.textContent),
      open: !m.querySelector('.match-detail').classList.contains('hidden'),
      visible: m.querySelector('.match-detail').getBoundingClientRect().height > 0,
      rounds: [...m.querySelectorAll('.timeline .round-sq')].map((q) => [q.title, getComputedStyle(q).opacity, getComputedStyle(q).backgroundColor]),
      cards: [...m.querySelectorAll('.match-detail .stat')].map((c) => [c.querySelector('.k').textContent, c.querySelector('.v').textContent]),
      legend: m.querySelector('.timeline-legend').textContent.trim(),
    })));
    let got = await rows();
    assert.deepEqual(got.map((r) => [r.cls, r.head, r.open, r.visible]), [
      ['match win', ['WIN', 'Ascent', 'Jett · competitive', '19/14/4', 'ACS 245 · KAST 72% · HS 23.8%'], false, false],
      ['match loss', ['LOSS', 'Bind', 'Sova', '19/14/4', 'ACS 245 · KAST 72% · HS 23.8%'], false, false],
    ]);
    assert.deepEqual(got[0].rounds, [
      ['Win · full', '1', 'rgb(58, 210, 159)'], ['Loss · eco', '0.4', 'rgb(255, 107, 107)'], ['Win · force', '0.7', 'rgb(58, 210, 159)']]);
    assert.equal(got[0].legend.replace(/\s+/g, ' '), 'W L eco force');
    assert.deepEqual(got[0].cards, [
      ['ADR i', '158'], ['K/D i', '1.36'], ['Opening W-L i', '5-3'], ['Deaths traded i', '4/14'], ['Clutches i', '1/2'], ['Multikills i', '3/1/0/1 2k/3k/4k/5k']]);
    assert.equal(got[1].cards[5][1], '2/1/0/0 2k/3k/4k/5k');

    await page.click('#match-list .match:nth-child(2) .match-head');
    got = await rows();
    assert.deepEqual(got.map((r) => [r.open, r.visible]), [[false, false], [true, true]]);
    await page.click('#match-list .match:nth-child(2) .match-head');
    assert.deepEqual((await rows()).map((r) => r.open), [false, false]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('Breakdown', () => {
  const rows = (page, id) => page.evaluate((i) => [...document.querySelectorAll(`#${i} .brow`)].map((r) => {
    const tag = r.querySelector('.role-tag');
    return {
      name: r.querySelector('.brow-name').textContent,
      tag: tag ? getComputedStyle(tag).color : null,
      bar: [r.querySelector('.brow-fill').style.width, getComputedStyle(r.querySelector('.brow-fill')).backgroundColor],
      stats: r.querySelector('.brow-stats').textContent,
      rate: getComputedStyle(r.querySelector('.brow-stats b')).color,
    };
  }), id);
  const GOOD = 'rgb(58, 210, 159)';
  const WARN = 'rgb(255, 204, 102)';
  const BAD = 'rgb(255, 107, 107)';
  const row = (name, games, wins, winRate) => ({ name, games, wins, winRate, acs: 230, kd: 1.2, hsPct: 22.5, adr: 150 });

  test('map rows: rounded bar, win-rate colour at 55 and 45, record; agents add games and role tags', async () => {
    const { page, context, errors } = await openApp({
      value: report({
        byMap: [row('Ascent', 5, 3, 55), row('Bind', 3, 1, 54.6), row('Lotus', 2, 1, 45), row('Split', 1, 0, 44.9)],
        byAgent: [row('Kay/O', 4, 2, 50), row('Jett', 2, 2, 100), row('jett', 1, 0, 0), row('constructor', 1, 1, 100), row('Vyse', 1, 0, 44.9)],
      }),
    });
    assert.deepEqual(await rows(page, 'map-list'), [
      { name: 'Ascent', tag: null, bar: ['55%', GOOD], stats: '55% 3W–2L ACS 230 K/D 1.2 HS 22.5%', rate: GOOD },
      { name: 'Bind', tag: null, bar: ['55%', WARN], stats: '54.6% 1W–2L ACS 230 K/D 1.2 HS 22.5%', rate: WARN },
      { name: 'Lotus', tag: null, bar: ['45%', WARN], stats: '45% 1W–1L ACS 230 K/D 1.2 HS 22.5%', rate: WARN },
      { name: 'Split', tag: null, bar: ['45%', BAD], stats: '44.9% 0W–1L ACS 230 K/D 1.2 HS 22.5%', rate: BAD },
    ]);
    assert.deepEqual(await rows(page, 'agent-list'), [
      { name: 'Kay/OInitiator', tag: 'rgb(24, 224, 200)', bar: ['50%', WARN], stats: '50% 2W–2L · 4g ACS 230 K/D 1.2 HS 22.5%', rate: WARN },
      { name: 'JettDuelist', tag: 'rgb(255, 107, 107)', bar: ['100%', GOOD], stats: '100% 2W–0L · 2g ACS 230 K/D 1.2 HS 22.5%', rate: GOOD },
      { name: 'jett', tag: null, bar: ['0%', BAD], stats: '0% 0W–1L · 1g ACS 230 K/D 1.2 HS 22.5%', rate: BAD },
      { name: 'constructor', tag: null, bar: ['100%', GOOD], stats: '100% 1W–0L · 1g ACS 230 K/D 1.2 HS 22.5%', rate: GOOD },
      { name: 'VyseSentinel', tag: 'rgb(255, 209, 102)', bar: ['44.9%', BAD], stats: '44.9% 0W–1L · 1g ACS 230 K/D 1.2 HS 22.5%', rate: BAD },
    ]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('empty rows ask for an analysis; a report without the key leaves the rows', async () => {
    const { page, context, errors } = await openApp({ value: report() });
    const maps = await h.text(page, 'map-list');
    assert.equal(maps, 'Ascent100% 1W–0L ACS 245 K/D 1.36 HS 23.8%');
    await analyze(page, { value: report({ byMap: undefined, byAgent: [] }) });
    assert.equal(await h.text(page, 'map-list'), maps);
    assert.equal(await h.text(page, 'agent-list'), 'Analyze matches first.');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

test('outside names with markup characters appear as text and never as markup', async () => {
  const evil = (s) => `<img src=x onerror="window.__pwned='${s}'">&amp;"${s}"`;
  const { page, context, errors } = await openApp({
    value: report({
      riotId: evil('id'),
      matches: [match({ map: evil('map'), agent: evil('agent'), queue: evil('queue') })],
      agg: agg({ topWeapons: [{ name: evil('weapon'), kills: 3 }] }),
      byMap: [{ name: evil('mapRow'), games: 1, wins: 1, winRate: 100, acs: 1, kd: 1, hsPct: 1 }],
      byAgent: [{ name: evil('agentRow'), games: 1, wins: 1, winRate: 100, acs: 1, kd: 1, hsPct: 1 }],
    }),
  });
  await tick(page);
  const got = await page.evaluate(() => ({
    images: document.querySelectorAll('#screen-app img').length,
    pwned: window.__pwned,
    id: document.getElementById('ov-id').textContent,
    head: [...document.querySelector('#match-list .match-head').children].slice(1, 3).map((s) => s.textContent),
    weapon: document.querySelector('#ov-weapons .kv-left').textContent,
    map: document.querySelector('#map-list .brow-name').textContent,
    agent: document.querySelector('#agent-list .brow-name').textContent,
  }));
  const raw = evil;
  assert.deepEqual(got, {
    images: 0,
    pwned: undefined,
    id: `· ${raw('id')}`,
    head: [raw('map'), `${raw('agent')} · ${raw('queue')}`],
    weapon: raw('weapon'),
    map: raw('mapRow'),
    agent: raw('agentRow'),
  });
  assert.deepEqual(errors, []);
  await context.close();
});
