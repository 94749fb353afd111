// Buy Coach view: buy-phase advice from the typed credits and the live round state. The round,
// the score and the round history come from the live status, polled every 5 s from the first
// entry on; the enemy economy is estimated from the rounds seen since then.
'use strict';

const Buy = (() => {
  const LOSS_BONUS = [1900, 2400, 2900];
  const RIFLE_FULL = 3900;
  const ARMOR_CARRIED = 700;
  const POLL_MS = 5000;
  const MUST_WIN_SCORE = 11;

  let hist = []; // winners of the rounds seen, oldest first: "ally" or "enemy"
  let lastAlly = null;
  let lastEnemy = null;
  let live = { round: null, ally: null, enemy: null };
  let poll = null;

  // Entries of `who` at the end of the history.
  function tail(who) {
    let n = 0;
    for (let i = hist.length - 1; i >= 0 && hist[i] === who; i--) n++;
    return n;
  }

  function bonus(streak) {
    return streak <= 0 ? 0 : LOSS_BONUS[Math.min(streak, 3) - 1];
  }

  function pistolLoadout(credits) {
    return credits >= 800
      ? 'Ghost (500) + light shields (400) \u2014 or Sheriff (800) for a dry aggressive play.'
      : 'Classic + light shields (400).';
  }

  function fullLoadout(credits) {
    if (credits >= 4700) return 'Vandal/Phantom (2900) + full shields (1000) + full utility.';
    if (credits >= 3900) return 'Vandal/Phantom (2900) + full shields (1000). Trim one ability if needed.';
    if (credits >= 2900) return 'Rifle (2900), light shields, minimal util \u2014 or Spectre + full shields + util.';
    if (credits >= 1600) return 'Spectre (1600) + light shields (400).';
    if (credits >= 800) return 'Sheriff (800) / Stinger (950) + light shields.';
    return 'Classic (free) \u2014 save the rest.';
  }

  const isScore = (v) => typeof v === 'number' && Number.isFinite(v);

  // The call for these credits (0 or none: no call), armor carried over, and live round state.
  function recommend(credits, armor, state) {
    const st = state || {};
    const round = st.round;
    if (!credits) {
      return { verdict: 'Enter your credits', cls: '', loadout: '\u2014',
        reasons: ['Type your current credits (top of the buy menu) for a precise call.'] };
    }
    if (round === 1 || round === 13) {
      return {
        verdict: 'PISTOL',
        cls: 'buy-full',
        loadout: pistolLoadout(credits),
        reasons: [
          'Pistol round \u2014 everyone has ~800. Winning it snowballs the next 2\u20133 rounds.',
          armor ? 'Buy for the pistol meta: Ghost/Sheriff + light shields.'
            : "Light shields (400) + Ghost (500) is the safe default; Sheriff if you're confident.",
        ],
      };
    }
    const full = armor ? RIFLE_FULL - ARMOR_CARRIED : RIFLE_FULL;
    const loadout = fullLoadout(credits);
    if (credits >= full + 800) {
      return { verdict: 'FULL BUY', cls: 'buy-full', loadout, reasons: [
        'You can afford a rifle + full shields (' + RIFLE_FULL + ') with ' + (credits - full) + '+ left for utility.',
        'Buy everything \u2014 rifle, full armor, all your abilities.',
      ] };
    }
    if (credits >= full) {
      return { verdict: 'FULL BUY', cls: 'buy-full', loadout, reasons: [
        'Just enough for a rifle + shields (' + full + (armor ? ', armor carried' : '') + '). Skip a couple of abilities if short.',
      ] };
    }
    const mustWin = (isScore(st.ally) && st.ally >= MUST_WIN_SCORE) || (isScore(st.enemy) && st.enemy >= MUST_WIN_SCORE);
    if (credits >= 2000 && mustWin) {
      return { verdict: 'FORCE', cls: 'buy-force', loadout, reasons: [
        'Must-win round \u2014 force everything you can; weak buys still beat conceding the round.',
        'Spectre/Bulldog/Marshal + light shields, group up and trade.',
      ] };
    }
    if (credits >= 2000) {
      const reasons = [
        'A half-buy here breaks your economy. Save now \u2192 the whole team full-buys next round (you\'d be on ' +
          bonus(tail('enemy') + 1) + '+ loss bonus).',
        "Buy only a pistol upgrade (Sheriff/Ghost) + maybe light shields if you'll take a fight.",
      ];
      if (round === null || round === undefined) {
        reasons.push('Tip: enable the live client view (Setup) so I can factor in the round number and enemy economy.');
      }
      return { verdict: 'SAVE', cls: 'buy-save', loadout, reasons };
    }
    if (credits >= 1200) {
      return { verdict: 'LIGHT BUY', cls: 'buy-light', loadout, reasons: [
        "Enough for a cheap gun + light shields \u2014 take map control, don't over-peek.",
        'Spectre (1600) if you can, else Sheriff/Stinger + light armor.',
      ] };
    }
    return { verdict: 'SAVE (ECO)', cls: 'buy-save', loadout, reasons: [
      'Not enough to buy meaningfully \u2014 save it. Keep pistols, maybe light shields.',
      'Play for picks with a Classic/Sheriff and rotate off contact; rebuild for next round.',
    ] };
  }

  function enemyEstimate() {
    if (live.round === null) return 'Enable the live client view (Setup) to auto-read the round and estimate the enemy economy.';
    if (hist.length === 0) return 'Not enough round history yet \u2014 keep the app open from the start of a match for an estimate.';
    const e = tail('ally');
    if (e === 0) return 'They just won \u2014 likely a FULL BUY (rifles + util). Expect strong utility; play safe angles and trade.';
    if (e === 1) {
      return 'They lost last round (\u2248' + bonus(1) + ' + carryover). Coin-flip between a FORCE and a save-into-full-buy. ' +
        'Watch first contact \u2014 light guns mean they forced.';
    }
    return "They've dropped " + e + ' in a row (loss bonus \u2248' + bonus(e) + '). Either a desperate FORCE this round or ' +
      'they saved for a guaranteed FULL BUY next \u2014 if this round is cheap for them, expect their real buy next round.';
  }

  function credits() {
    const n = Number($('buy-credits').value);
    return Number.isFinite(n) && n !== 0 ? n : 0;
  }

  function update() {
    const r = recommend(credits(), $('buy-armor').checked, live);
    const box = $('buy-verdict');
    box.className = 'buy-verdict' + (r.cls ? ' ' + r.cls : '');
    box.textContent = r.verdict;
    $('buy-reasons').replaceChildren(...r.reasons.map((t) => {
      const li = document.createElement('li');
      li.textContent = t;
      return li;
    }));
    $('buy-loadout').textContent = r.loadout;
    $('buy-enemy').textContent = enemyEstimate();
  }

  function showNoMatch(disabled) {
    $('buy-live').textContent = disabled ? '\u00b7 live view off' : '\u00b7 waiting for a live match';
    live = { round: null, ally: null, enemy: null };
    for (const id of ['buy-round', 'buy-score', 'buy-streak']) $(id).textContent = '\u2014';
    update();
  }

  async function tick() {
    let st = null;
    try {
      st = await api.val.status();
    } catch (_) {
      st = null; // no answer reads as no status
    }
    if (!st || typeof st !== 'object' || st.disabled === true || st.running !== true || st.inGame !== true) {
      showNoMatch(!!(st && typeof st === 'object' && st.disabled === true));
      return;
    }
    const ally = st.scoreAlly;
    const enemy = st.scoreEnemy;
    if (!isScore(ally) || !isScore(enemy)) return;
    if (lastAlly !== null && lastEnemy !== null) {
      if (ally < lastAlly || enemy < lastEnemy) {
        // A new match: its first poll only sets the baseline, as a first poll does.
        hist = [];
      } else {
        for (let i = lastAlly; i < ally; i++) hist.push('ally');
        for (let i = lastEnemy; i < enemy; i++) hist.push('enemy');
      }
    }
    lastAlly = ally;
    lastEnemy = enemy;
    live = { round: ally + enemy + 1, ally, enemy };
    $('buy-live').textContent = '\u00b7 live';
    $('buy-round').textContent = '#' + live.round;
    $('buy-score').textContent = ally + ' \u2014 ' + enemy;
    const n = tail('enemy');
    $('buy-streak').textContent = n > 0 ? n + ' loss' + (n > 1 ? 'es' : '') : '0';
    update();
  }

  function init() {
    $('buy-credits').addEventListener('input', update);
    $('buy-armor').addEventListener('change', update);
    for (const b of document.querySelectorAll('#view-buy [data-credit]')) {
      b.addEventListener('click', () => {
        $('buy-credits').value = b.dataset.credit;
        update();
      });
    }
    update();
    if (poll === null) poll = setInterval(tick, POLL_MS);
    tick();
  }

  return { init, recommend, tick };
})();
