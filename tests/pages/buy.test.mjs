// The Buy Coach view: the call for the typed credits, the 5 s live-status poll with its round
// history, and what the view shows, on paused fake time.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import * as h from './harness.mjs';

const SCREENS = process.env.TSD_SCREEN_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'tsd-screens-'));
const env = h.useBrowser();

const live = (ally, enemy) => ({ running: true, inGame: true, state: 'INGAME', map: 'Ascent', queue: 'competitive', scoreAlly: ally, scoreEnemy: enemy, name: 'Ana', puuid: 'p1' });
const JUST_WON = 'They just won — likely a FULL BUY (rifles + util). Expect strong utility; play safe angles and trade.';
const NO_HISTORY = 'Not enough round history yet — keep the app open from the start of a match for an estimate.';
const NO_ROUND = 'Enable the live client view (Setup) to auto-read the round and estimate the enemy economy.';
const LOST_ONE = 'They lost last round (≈1900 + carryover). Coin-flip between a FORCE and a save-into-full-buy. Watch first contact — light guns mean they forced.';
const lostMany = (e, b) => `They've dropped ${e} in a row (loss bonus ≈${b}). Either a desperate FORCE this round or they saved for a guaranteed FULL BUY next — if this round is cheap for them, expect their real buy next round.`;
const saveReason = (b) => `A half-buy here breaks your economy. Save now → the whole team full-buys next round (you'd be on ${b}+ loss bonus).`;
const TIP = 'Tip: enable the live client view (Setup) so I can factor in the round number and enemy economy.';

// The main page signed in on paused fake time with the first val_status held, Buy view shown.
async function open() {
  const opened = await h.openPage(env.browser, env.server, '/renderer/index.html', {
    clock: true,
    replies: { tovrik_restore: { value: { ok: true, profile: { email: 'ana@example.test' } } }, val_status: { hold: true } },
  });
  await opened.page.waitForFunction(() => window.__fake.count('val_status') === 1);
  await opened.page.click('#nav .nav-item[data-view="buy"]');
  return opened;
}

const view = (page) => page.evaluate(() => {
  const t = (id) => document.getElementById(id).textContent;
  return {
    live: t('buy-live'), round: t('buy-round'), score: t('buy-score'), streak: t('buy-streak'),
    verdict: t('buy-verdict'), cls: document.getElementById('buy-verdict').className,
    reasons: [...document.querySelectorAll('#buy-reasons li')].map((li) => li.textContent),
    loadout: t('buy-loadout'), enemy: t('buy-enemy'),
  };
});

// One poll: the next val_status answers `reply` ({value} or {error}).
async function poll(page, reply, first = false) {
  if (first) {
    await page.evaluate((r) => ('error' in r ? window.__fake.reject('val_status', r.error) : window.__fake.resolve('val_status', r.value)), reply);
    await page.evaluate((r) => { window.__fake.replies.val_status = r; }, reply);
  } else {
    await page.evaluate((r) => { window.__fake.replies.val_status = r; }, reply);
    await page.clock.runFor(5000);
  }
  await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  await page.evaluate(() => 0);
}

test('the call for credits, armor and the live state', async () => {
  const { page, context, errors } = await open();
  const rec = (c, armor, st) => page.evaluate(([a, b, s]) => Buy.recommend(a, b, s), [c, armor, st]);
  const none = { round: null, ally: null, enemy: null };
  const at = (ally, enemy) => ({ round: ally + enemy + 1, ally, enemy });
  const cases = [
    [0, true, at(12, 0), 'Enter your credits', '', ['Type your current credits (top of the buy menu) for a precise call.'], '—'],
    [4000, true, at(6, 6), 'PISTOL', 'buy-full', ['Pistol round — everyone has ~800. Winning it snowballs the next 2–3 rounds.',
      'Buy for the pistol meta: Ghost/Sheriff + light shields.'], 'Ghost (500) + light shields (400) — or Sheriff (800) for a dry aggressive play.'],
    [700, false, at(0, 0), 'PISTOL', 'buy-full', ['Pistol round — everyone has ~800. Winning it snowballs the next 2–3 rounds.',
      "Light shields (400) + Ghost (500) is the safe default; Sheriff if you're confident."], 'Classic + light shields (400).'],
    [4000, true, none, 'FULL BUY', 'buy-full', ['You can afford a rifle + full shields (3900) with 800+ left for utility.',
      'Buy everything — rifle, full armor, all your abilities.'], 'Vandal/Phantom (2900) + full shields (1000). Trim one ability if needed.'],
    [4700, false, none, 'FULL BUY', 'buy-full', ['You can afford a rifle + full shields (3900) with 800+ left for utility.',
      'Buy everything — rifle, full armor, all your abilities.'], 'Vandal/Phantom (2900) + full shields (1000) + full utility.'],
    [3200, true, none, 'FULL BUY', 'buy-full', ['Just enough for a rifle + shields (3200, armor carried). Skip a couple of abilities if short.'],
      'Rifle (2900), light shields, minimal util — or Spectre + full shields + util.'],
    [3900, false, at(3, 2), 'FULL BUY', 'buy-full', ['Just enough for a rifle + shields (3900). Skip a couple of abilities if short.'],
      'Vandal/Phantom (2900) + full shields (1000). Trim one ability if needed.'],
    [3200, false, none, 'SAVE', 'buy-save', [saveReason(1900), "Buy only a pistol upgrade (Sheriff/Ghost) + maybe light shields if you'll take a fight.", TIP],
      'Rifle (2900), light shields, minimal util — or Spectre + full shields + util.'],
    [3200, false, at(11, 5), 'FORCE', 'buy-force', ['Must-win round — force everything you can; weak buys still beat conceding the round.',
      'Spectre/Bulldog/Marshal + light shields, group up and trade.'], 'Rifle (2900), light shields, minimal util — or Spectre + full shields + util.'],
    [2500, true, at(4, 11), 'FORCE', 'buy-force', null, 'Spectre (1600) + light shields (400).'],
    [2000, true, at(3, 4), 'SAVE', 'buy-save', [saveReason(1900), "Buy only a pistol upgrade (Sheriff/Ghost) + maybe light shields if you'll take a fight."],
      'Spectre (1600) + light shields (400).'],
    [1999, true, at(11, 3), 'LIGHT BUY', 'buy-light', ["Enough for a cheap gun + light shields — take map control, don't over-peek.",
      'Spectre (1600) if you can, else Sheriff/Stinger + light armor.'], 'Spectre (1600) + light shields (400).'],
    [1200, true, none, 'LIGHT BUY', 'buy-light', null, 'Sheriff (800) / Stinger (950) + light shields.'],
    [1199, true, none, 'SAVE (ECO)', 'buy-save', ['Not enough to buy meaningfully — save it. Keep pistols, maybe light shields.',
      'Play for picks with a Classic/Sheriff and rotate off contact; rebuild for next round.'], 'Sheriff (800) / Stinger (950) + light shields.'],
    [799, true, at(2, 2), 'SAVE (ECO)', 'buy-save', null, 'Classic (free) — save the rest.'],
  ];
  for (const [credits, armor, st, verdict, cls, reasons, loadout] of cases) {
    const got = await rec(credits, armor, st);
    const label = `${credits} ${armor} ${JSON.stringify(st)}`;
    assert.equal(got.verdict, verdict, label);
    assert.equal(got.cls, cls, label);
    assert.equal(got.loadout, loadout, label);
    if (reasons) assert.deepEqual(got.reasons, reasons, label);
  }

  // What the controls give: empty, 0 and text are no credits; presets and the switch recall.
  await poll(page, { value: { disabled: true } }, true);
  assert.deepEqual(await view(page), {
    live: '· live view off', round: '—', score: '—', streak: '—', verdict: 'Enter your credits', cls: 'buy-verdict',
    reasons: ['Type your current credits (top of the buy menu) for a precise call.'], loadout: '—', enemy: NO_ROUND,
  });
  await page.click('#view-buy [data-credit="3900"]');
  assert.equal(await page.inputValue('#buy-credits'), '3900');
  assert.deepEqual((await view(page)).verdict, 'FULL BUY');
  assert.equal((await view(page)).cls, 'buy-verdict buy-full');
  await page.fill('#buy-credits', '3200');
  await page.click('#view-buy .switch');
  const saved = await view(page);
  assert.deepEqual([saved.verdict, saved.cls, saved.reasons.length], ['SAVE', 'buy-verdict buy-save', 3]);
  await page.fill('#buy-credits', '0');
  assert.equal((await view(page)).verdict, 'Enter your credits');
  await page.click('#view-buy [data-credit="900"]');
  assert.deepEqual([(await view(page)).verdict, (await view(page)).loadout], ['SAVE (ECO)', 'Sheriff (800) / Stinger (950) + light shields.']);
  await page.fill('#buy-credits', '1500');
  await page.screenshot({ path: path.join(SCREENS, 'buy.png'), animations: 'disabled' });
  assert.deepEqual(errors, []);
  await context.close();
});

describe('poll sequences', () => {
  // Each step: the val_status reply and what the view shows after it (with 2500 credits and armor).
  const sequences = {
    'first poll mid-match sets the baseline only': [
      [{ value: live(5, 3) }, { live: '· live', round: '#9', score: '5 — 3', streak: '0', enemy: NO_HISTORY, save: 1900 }],
    ],
    'rounds won by ally, enemy, enemy': [
      [{ value: live(0, 0) }, { round: '#1', streak: '0', enemy: NO_HISTORY }],
      [{ value: live(1, 0) }, { round: '#2', streak: '0', enemy: LOST_ONE }],
      [{ value: live(1, 1) }, { round: '#3', streak: '1 loss', enemy: JUST_WON, save: 2400 }],
      [{ value: live(1, 2) }, { round: '#4', score: '1 — 2', streak: '2 losses', enemy: JUST_WON, save: 2900 }],
    ],
    'a jump 1–0 to 2–1 adds ally then enemy; the enemy streak counts': [
      [{ value: live(1, 0) }, { streak: '0', enemy: NO_HISTORY }],
      [{ value: live(2, 1) }, { round: '#4', streak: '1 loss', enemy: JUST_WON }],
      [{ value: live(4, 1) }, { streak: '0', enemy: lostMany(2, 2400) }],
      [{ value: live(7, 1) }, { streak: '0', enemy: lostMany(5, 2900) }],
    ],
    'no match, a failure, or a missing score: round history kept': [
      [{ value: live(3, 3) }, { live: '· live' }],
      [{ value: live(3, 4) }, { streak: '1 loss', enemy: JUST_WON }],
      [{ value: { running: false, riotClient: true } }, { live: '· waiting for a live match', round: '—', score: '—', streak: '—', enemy: NO_ROUND }],
      [{ error: 'Riot Client not running' }, { live: '· waiting for a live match', round: '—', enemy: NO_ROUND }],
      [{ value: { running: true, inGame: false, scoreAlly: 3, scoreEnemy: 4 } }, { live: '· waiting for a live match' }],
      [{ value: null }, { live: '· waiting for a live match' }],
      [{ value: { disabled: true } }, { live: '· live view off' }],
      [{ value: { running: true, inGame: true, scoreAlly: 5 } }, { live: '· live view off', round: '—' }],
      [{ value: live(3, 5) }, { live: '· live', round: '#9', streak: '2 losses', enemy: JUST_WON }],
    ],
    'a lower score is a new match: history emptied, nothing carried over': [
      [{ value: live(3, 12) }, {}],
      [{ value: live(3, 13) }, { streak: '1 loss', enemy: JUST_WON }],
      [{ value: { running: false } }, { enemy: NO_ROUND }],
      // The ally score stands higher than in the old match; that is no round of this one.
      [{ value: live(5, 0) }, { round: '#6', streak: '0', enemy: NO_HISTORY, save: 1900 }],
      [{ value: live(5, 1) }, { streak: '1 loss', enemy: JUST_WON }],
    ],
  };
  for (const [name, steps] of Object.entries(sequences)) {
    test(name, async () => {
      const { page, context, errors } = await open();
      await page.fill('#buy-credits', '2500');
      for (const [i, [reply, want]] of steps.entries()) {
        await poll(page, reply, i === 0);
        const got = await view(page);
        const label = `${name} step ${i + 1}`;
        for (const k of ['live', 'round', 'score', 'streak', 'enemy']) if (k in want) assert.equal(got[k], want[k], `${label} ${k}`);
        if ('save' in want) assert.equal(got.reasons[0], saveReason(want.save), label);
      }
      assert.equal(await h.count(page, 'val_status'), steps.length);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
