// The Spike Timer view: the countdown and defuse call, the hotkey and its rebind, the stored
// detection settings, and the two detectors fed by streams made in the page (a canvas with the
// red icon, audio from an oscillator), on paused fake time.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import * as h from './harness.mjs';

const SCREENS = process.env.TSD_SCREEN_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'tsd-screens-'));
const env = h.useBrowser();

const FRESH = "Not enough time for a fresh defuse (it takes 7s). Only finish one that's already past the halfway mark — that needs 3.5s.";
const safe = (slack) => `Safe to full-defuse — ~${slack}s of slack. Clear the site first, then defuse.`;
const late = (rem) => `Not enough time — ${rem}s left, a defuse needs 3.5s minimum. Don't peek; play the round out or fake.`;
const HEARD = 'Heard the spike — timer started.';
const SEEN = 'Spike icon detected — timer started.';

// The main page signed in on paused fake time, the Spike view shown. `frames: 'manual'` keeps
// display frames until the test runs one with runFrame, so a frame lands on an exact instant.
async function open({ replies = {}, frames = 'clock' } = {}) {
  const opened = await h.openPage(env.browser, env.server, '/renderer/index.html', {
    clock: true,
    replies: { tovrik_restore: { value: { ok: true, profile: { email: 'ana@example.test' } } }, ...replies },
  });
  const { page } = opened;
  await page.waitForFunction(() => window.__fake.count('spike_get_hotkey') === 1 &&
    window.__fake.calls.some((c) => c[0] === 'store_get' && c[1].key === 'spikeSource'));
  await flush(page);
  if (frames === 'manual') {
    await page.evaluate(() => {
      window.__frames = [];
      window.requestAnimationFrame = (cb) => window.__frames.push(cb);
      window.cancelAnimationFrame = () => { window.__frames = []; };
    });
  }
  await page.click('#nav .nav-item[data-view="spike"]');
  return opened;
}

const flush = (page) => page.evaluate(() => new Promise((r) => queueMicrotask(r))).then(() => page.evaluate(() => 0));
const runFrame = (page) => page.evaluate(() => {
  const cbs = window.__frames.splice(0);
  for (const cb of cbs) cb(performance.now());
});
const shown = (page) => page.evaluate(() => {
  const el = (id) => document.getElementById(id);
  const tone = (id) => [...el(id).classList].filter((c) => c.startsWith('spk-') && c !== 'spk-' + id.slice(4)).join(' ');
  return {
    clock: el('spk-clock').textContent, clockTone: tone('spk-clock'), phase: el('spk-phase').textContent,
    fill: el('spk-fill').style.width, start: el('spk-start').textContent, status: el('spk-status').textContent,
    statusTone: tone('spk-status'), call: el('spk-call').textContent, callTone: tone('spk-call'),
    lines: [...el('spk-lines').children].map((li) => li.textContent),
    bold: [...el('spk-lines').querySelectorAll('b')].map((b) => b.textContent),
  };
});

describe('countdown', () => {
  test('the hotkey restarts a running countdown, Start does not; frames count it down', async () => {
    const { page, context, errors } = await open();
    assert.deepEqual(await shown(page), {
      clock: '0.0', clockTone: '', phase: 'Press your hotkey on plant', fill: '0px', start: 'Start (plant)', status: 'Idle',
      statusTone: '', call: 'Start the timer to see defuse windows.', callTone: 'spk-muted', lines: [], bold: [],
    });
    await page.click('#spk-start');
    let s = await shown(page);
    assert.deepEqual([s.clock, s.start, s.status, s.statusTone, s.phase], ['45.0', '● Running', '● Planted — counting down', 'spk-live', 'Planted']);
    await page.clock.runFor(25000);
    s = await shown(page);
    assert.equal(s.clock, '20.0');
    assert.ok(Math.abs(parseFloat(s.fill) - 100 * 20 / 45) < 0.1, s.fill);
    await page.click('#spk-start');
    assert.equal((await shown(page)).clock, '20.0', 'Start is ignored while running');
    await h.emit(page, 'spike:trigger', null);
    assert.equal((await shown(page)).clock, '45.0');
    await page.clock.runFor(1000);
    assert.equal((await shown(page)).clock, '44.0');
    await page.screenshot({ path: path.join(SCREENS, 'spike-running.png'), animations: 'disabled' });
    await page.clock.runFor(44500);
    s = await shown(page);
    assert.deepEqual([s.clock, s.phase, s.call, s.start, s.status, s.statusTone, s.fill],
      ['0.0', 'Detonated', 'Detonated.', 'Start (plant)', 'Detonated', 'spk-muted', '0%']);
    // The updates have stopped: Start works again from 45.
    await page.click('#spk-start');
    assert.equal((await shown(page)).clock, '45.0');
    await page.click('#spk-stop');
    assert.deepEqual(await shown(page), {
      clock: '0.0', clockTone: '', phase: 'Press your hotkey on plant', fill: '0px', start: 'Start (plant)', status: 'Idle',
      statusTone: '', call: 'Start the timer to see defuse windows.', callTone: 'spk-muted', lines: [], bold: [],
    });
    await page.clock.runFor(2000);
    assert.equal((await shown(page)).clock, '0.0', 'no frame runs after Reset');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('phase, colour and defuse call on the exact frame instants', async () => {
    const { page, context, errors } = await open({ frames: 'manual' });
    await h.emit(page, 'spike:trigger', null);
    const cases = [
      // elapsed ms, clock, phase, clock tone, call, call tone, "still possible"?
      [0, '45.0', 'Planted', '', safe('38.0'), 'spk-good', true],
      [34999, '10.0', 'Planted', '', safe('3.0'), 'spk-good', true],
      [35000, '10.0', 'Beeps speeding up', 'spk-warn', safe('3.0'), 'spk-good', true],
      [38000, '7.0', 'Beeps speeding up', 'spk-warn', safe('0.0'), 'spk-good', true],
      [38001, '7.0', 'Beeps speeding up', 'spk-warn', FRESH, 'spk-warn', true],
      [40000, '5.0', 'About to blow', 'spk-bad', FRESH, 'spk-warn', true],
      [41500, '3.5', 'About to blow', 'spk-bad', FRESH, 'spk-warn', true],
      [41600, '3.4', 'About to blow', 'spk-bad', late('3.4'), 'spk-bad', false],
      [44960, '0.0', 'About to blow', 'spk-bad', late('0.0'), 'spk-bad', false],
      [45000, '0.0', 'Detonated', 'spk-bad', 'Detonated.', 'spk-bad', false],
    ];
    let at = 0;
    for (const [ms, clock, phase, clockTone, call, callTone, possible] of cases) {
      await page.clock.runFor(ms - at);
      at = ms;
      await runFrame(page);
      const s = await shown(page);
      const label = `at ${ms} ms`;
      assert.deepEqual([s.clock, s.phase, s.clockTone, s.call, s.callTone], [clock, phase, clockTone, call, callTone], label);
      assert.deepEqual(s.lines, [
        'Full defuse 7s · halfway checkpoint at 3.5s.',
        `Let go after the checkpoint and the progress stays: finishing from it takes 3.5s — ${possible ? 'still possible' : 'not in time'}.`,
        'Detonation at 0.0 — the final rapid beeps start around 2.5s.',
      ], label);
      assert.deepEqual(s.bold, ['7s', '3.5s', '3.5s'], label);
    }
    assert.equal(await page.evaluate(() => window.__frames.length), 0, 'no frame is asked for after detonation');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('hotkey', () => {
  test('shown at init, F9 when empty or failing', async () => {
    for (const [reply, want] of [[{ value: 'CommandOrControl+Alt+P' }, 'CommandOrControl+Alt+P'], [{ value: '' }, 'F9'],
      [{ value: null }, 'F9'], [{ error: 'This feature is not available in this build.' }, 'F9']]) {
      const { page, context } = await open({ replies: { spike_get_hotkey: reply } });
      assert.equal(await h.text(page, 'spk-hotkey'), want, JSON.stringify(reply));
      await context.close();
    }
  });

  test('rebind: the key press becomes the accelerator; other keys keep it waiting', async () => {
    const { page, context, errors } = await open({ replies: { spike_set_hotkey: { hold: true } } });
    const cases = [
      // keys pressed, accelerator sent, answer, display
      [['Escape', 'Shift', 'ArrowUp', 'Tab', 'Control+Shift+K'], 'CommandOrControl+Shift+K', { ok: true, hotkey: 'CommandOrControl+Shift+K' }, 'CommandOrControl+Shift+K'],
      [['Space'], 'Space', { ok: true, hotkey: 'Space' }, 'Space'],
      [['F12'], 'F12', { ok: false, hotkey: 'F8' }, 'F8'],
      [['Alt+Shift+P'], 'Alt+Shift+P', { ok: false }, 'F9'],
      [['Control+Alt+Slash'], 'CommandOrControl+Alt+/', null, 'F9'],
      [['Shift+F5'], 'Shift+F5', { ok: true, hotkey: 'F9' }, 'Shift+F5'],
      [['q'], 'Q', { ok: true }, 'Q'],
    ];
    for (const [keys, accel, answer, display] of cases) {
      await page.click('#spk-rebind');
      assert.equal(await h.text(page, 'spk-hotkey'), 'press a key…');
      for (const k of keys) await page.keyboard.press(k);
      assert.deepEqual((await h.calls(page, 'spike_set_hotkey')).at(-1), { accel }, keys.join(' '));
      await h.resolveHeld(page, 'spike_set_hotkey', answer);
      await flush(page);
      assert.equal(await h.text(page, 'spk-hotkey'), display, keys.join(' '));
    }
    assert.equal(await h.count(page, 'spike_set_hotkey'), cases.length);
    // A rebind waiting for its key ignores the button.
    await page.click('#spk-rebind');
    await page.click('#spk-rebind');
    await page.keyboard.press('B');
    assert.equal(await h.count(page, 'spike_set_hotkey'), cases.length + 1);
    // A failed call shows the hotkey as read again.
    await page.evaluate(() => { window.__fake.replies.spike_get_hotkey = { value: 'F7' }; });
    await page.evaluate(() => window.__fake.reject('spike_set_hotkey', 'no display'));
    await flush(page);
    assert.equal(await h.text(page, 'spk-hotkey'), 'F7');
    assert.equal(await h.count(page, 'spike_get_hotkey'), 2);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

test('stored sensitivity and source: read at init, wrong types ignored, moves stored', async () => {
  const cases = [
    [{ store: { spikeSens: 80, spikeSource: 'mic' } }, '80', 'mic'],
    [{ store: { spikeSens: 0, spikeSource: 'system' } }, '0', 'system'],
    [{ store: { spikeSens: '80', spikeSource: 'speakers' } }, '55', 'screen'],
    [{ store: { spikeSens: null, spikeSource: 7 } }, '55', 'screen'],
    [{ error: 'store failed' }, '55', 'screen'],
  ];
  for (const [reply, sens, source] of cases) {
    const { page, context } = await open({ replies: { store_get: reply } });
    assert.deepEqual(await page.evaluate(() => [document.getElementById('spk-sens').value, document.getElementById('spk-source').value]), [sens, source], JSON.stringify(reply));
    assert.deepEqual((await h.calls(page, 'store_get')).filter((a) => a.key.startsWith('spike')), [{ key: 'spikeSens', def: 55 }, { key: 'spikeSource', def: 'screen' }]);
    await context.close();
  }
  const { page, context } = await open();
  assert.equal(await page.evaluate(() => document.getElementById('spk-audio').checked), false);
  await page.selectOption('#spk-source', 'system');
  for (const v of ['60', '61', '100']) {
    await page.evaluate((x) => { const r = document.getElementById('spk-sens'); r.value = x; r.dispatchEvent(new Event('input')); }, v);
  }
  assert.deepEqual((await h.calls(page, 'store_set')).filter((a) => a.key.startsWith('spike')), [
    { key: 'spikeSource', value: 'system' }, { key: 'spikeSens', value: 60 }, { key: 'spikeSens', value: 61 }, { key: 'spikeSens', value: 100 }]);
  assert.deepEqual(await page.evaluate(() => [0, 55, 100, 50].map((s) => Spike.thresholds(s))), [
    { margin: 110, tonMin: 95, redThr: 24 }, { margin: 61, tonMin: 59, redThr: 9 }, { margin: 20, tonMin: 30, redThr: 3 },
    { margin: 65, tonMin: 63, redThr: 10 }]);
  await context.close();
});

// ---- detectors --------------------------------------------------------------------------------

// Page-side stand-ins for the platform's capture requests: the screen is a canvas of the page
// (window.__screen, 1000 x 500) and the microphone an oscillator behind a gain (window.__tone).
async function fakeCapture(page, { audioForSystem = false, spectrum = false } = {}) {
  await page.evaluate(([withAudio, useSpectrum]) => {
    const screen = document.createElement('canvas');
    screen.width = 1000;
    screen.height = 500;
    window.__screen = screen;
    window.__paint = (icon) => {
      const g = screen.getContext('2d');
      g.fillStyle = '#202830';
      g.fillRect(0, 0, 1000, 500);
      if (icon) {
        g.fillStyle = '#e8203a';
        g.fillRect(470, 5, 60, 30); // inside the watched top-centre spot
      }
    };
    window.__paint(false);
    // Frames go out when asked for, so the picture the video shows follows each paint.
    window.__frame = () => {
      for (const t of window.__stream ? window.__stream.getVideoTracks() : []) if (t.requestFrame) t.requestFrame();
    };
    window.__requests = [];
    const audioStream = () => {
      const ctx = new AudioContext();
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.frequency.value = 1050;
      gain.gain.value = 0;
      const dest = ctx.createMediaStreamDestination();
      osc.connect(gain).connect(dest);
      osc.start();
      window.__tone = { ctx, gain };
      return dest.stream;
    };
    navigator.mediaDevices.getDisplayMedia = async (c) => {
      window.__requests.push(['display', c]);
      const stream = screen.captureStream(0);
      if (withAudio && c.audio) for (const t of audioStream().getAudioTracks()) stream.addTrack(t);
      window.__stream = stream;
      return stream;
    };
    navigator.mediaDevices.getUserMedia = async (c) => {
      window.__requests.push(['user', c]);
      window.__stream = audioStream();
      return window.__stream;
    };
    if (useSpectrum) {
      // The analyser reads the spectrum the test sets, so each 40 ms frame is known exactly.
      const real = AnalyserNode.prototype.getByteFrequencyData;
      AnalyserNode.prototype.getByteFrequencyData = function (out) {
        if (window.__spectrum) out.set(window.__spectrum);
        else real.call(this, out);
      };
      window.__spectra = {
        quiet: new Uint8Array(1024).fill(5),
        beep: (peak) => { const a = new Uint8Array(1024).fill(5); a[50] = peak; return a; },
      };
      window.__spectrum = window.__spectra.quiet;
    }
  }, [audioForSystem, spectrum]);
}

const msg = (page) => page.evaluate(() => {
  const el = document.getElementById('spk-audio-msg');
  return [el.textContent, [...el.classList].filter((c) => c !== 'spk-msg').join(' ')];
});
const switchOn = (page) => page.evaluate(() => document.getElementById('spk-audio').checked);
const meterText = (page) => h.text(page, 'spk-meter-val');

// Turns detection on and waits until the capture runs (or has failed).
async function detect(page, source) {
  await page.selectOption('#spk-source', source);
  await page.click('#view-spike .switch');
  await page.waitForFunction(() => document.getElementById('spk-audio-msg').textContent !== '');
}

describe('screen source: the red icon', () => {
  test('two samples with the icon start the countdown aligned to the first; a new start needs 8 absent samples and the cooldown', async () => {
    const { page, context, errors } = await open();
    await fakeCapture(page);
    await detect(page, 'screen');
    assert.deepEqual(await msg(page), ['Watching the top-centre HUD for the spike icon… (use Borderless/Windowed if the bar never moves)', 'spk-live']);
    assert.deepEqual(await page.evaluate(() => window.__requests), [['display', { video: { frameRate: 5 } }]]);
    assert.equal(await h.hidden(page, 'spk-meterwrap'), false);
    assert.equal(await h.text(page, 'spk-beepcount'), 'hits: 0');

    // Waits (in real time) until the hidden video shows what the canvas holds now.
    const showIcon = async (icon) => {
      await page.evaluate((on) => window.__paint(on), icon);
      await page.waitForFunction((on) => {
        window.__frame();
        const v = document.querySelector('video.spk-video');
        if (!v || !v.videoWidth) return false;
        const c = document.createElement('canvas');
        c.width = v.videoWidth;
        c.height = v.videoHeight;
        const g = c.getContext('2d');
        g.drawImage(v, 0, 0);
        const p = g.getImageData(500, 20, 1, 1).data;
        return (p[0] > 200) === on;
      }, icon, { polling: 50 });
    };
    await showIcon(false);
    await page.clock.runFor(250);
    assert.match(await meterText(page), /^red 0\.0% · fill 0% · shape 0\.0:1 \(need ≥9%, ≥45% fill, ≤1\.8:1\)$/);
    await showIcon(true);
    await page.clock.runFor(250);
    assert.equal(await h.text(page, 'spk-beepcount'), 'hits: 1');
    assert.equal(await h.text(page, 'spk-clock'), '0.0', 'one sample is not enough');
    const meter = await meterText(page);
    const [, ratio, fill, shape] = meter.match(/^red ([\d.]+)% · fill (\d+)% · shape ([\d.]+):1 \(need ≥9%, ≥45% fill, ≤1\.8:1\)$/).map(Number);
    assert.ok(ratio > 40 && ratio < 56 && fill > 90 && shape > 1.3 && shape < 1.7, meter);
    assert.equal(await page.evaluate(() => document.getElementById('spk-meter-thresh').style.left), '36%');
    await page.clock.runFor(250);
    assert.deepEqual(await msg(page), [SEEN, 'spk-live']);
    assert.equal(await h.text(page, 'spk-clock'), '44.8', 'aligned to the first sample, 250 ms earlier');
    await page.screenshot({ path: path.join(SCREENS, 'spike-detect-screen.png'), animations: 'disabled' });

    // Still shown after a Reset: no second start until the icon has gone for 8 samples.
    await page.click('#spk-stop');
    await page.clock.runFor(2000);
    assert.equal(await h.text(page, 'spk-clock'), '0.0');
    await showIcon(false);
    await page.clock.runFor(7 * 250);
    await showIcon(true);
    await page.clock.runFor(500);
    assert.equal(await h.text(page, 'spk-clock'), '0.0', '7 absent samples do not re-arm it');
    assert.equal(await h.text(page, 'spk-beepcount'), 'hits: 2');
    await showIcon(false);
    await page.clock.runFor(8 * 250);
    await showIcon(true);
    await page.clock.runFor(500);
    assert.equal(await h.text(page, 'spk-clock'), '0.0', 'within 8000 ms of the last start');
    await showIcon(false);
    await page.clock.runFor(3000);
    await showIcon(true);
    await page.clock.runFor(500);
    assert.equal(await h.text(page, 'spk-clock'), '44.8');
    assert.equal(await h.text(page, 'spk-beepcount'), 'hits: 4');

    // The sharing ends: the switch goes off, the capture is gone.
    await page.evaluate(() => window.__stream.getVideoTracks()[0].dispatchEvent(new Event('ended')));
    assert.deepEqual(await msg(page), ['Capture ended — toggle detection back on.', 'spk-muted']);
    assert.equal(await switchOn(page), false);
    assert.equal(await h.hidden(page, 'spk-meterwrap'), true);
    assert.deepEqual(await page.evaluate(() => [document.querySelector('video.spk-video'), window.__stream.getTracks().map((t) => t.readyState)]), [null, ['ended']]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('capture failures leave detection off with the message; the countdown still works', async () => {
    const { page, context, errors } = await open();
    await fakeCapture(page);
    const cases = [
      ['system', null, "Couldn't capture system audio: no system audio track — try the Screen or Microphone source — try another source; the hotkey still works."],
      ['screen', () => {
        window.__stream = new MediaStream();
        navigator.mediaDevices.getDisplayMedia = () => Promise.reject(new DOMException('Invalid constraint', 'OverconstrainedError'));
      },
        "Couldn't capture the screen: Invalid constraint — try another source; the hotkey still works."],
      ['screen', () => { navigator.mediaDevices.getDisplayMedia = async () => { window.__stream = new MediaStream(); return window.__stream; }; },
        "Couldn't capture the screen: no video track — try another source; the hotkey still works."],
      ['mic', () => { navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError')); },
        "Couldn't capture the microphone: Permission denied — try another source; the hotkey still works."],
    ];
    for (const [source, setup, text] of cases) {
      if (setup) await page.evaluate(setup);
      await detect(page, source);
      assert.deepEqual(await msg(page), [text, 'spk-muted'], source);
      assert.equal(await switchOn(page), false, source);
      assert.equal(await h.hidden(page, 'spk-meterwrap'), true, source);
      assert.deepEqual(await page.evaluate(() => window.__stream.getTracks().filter((t) => t.readyState !== 'ended').length), 0, `${source}: every track stopped`);
    }
    assert.deepEqual((await page.evaluate(() => window.__requests)).find((r) => r[1].audio === true), ['display', { video: { frameRate: 1 }, audio: true }]);
    await page.screenshot({ path: path.join(SCREENS, 'spike-capture-failed.png'), animations: 'disabled' });
    await h.emit(page, 'spike:trigger', null);
    assert.equal(await h.text(page, 'spk-clock'), '45.0');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('audio sources: beep onsets', () => {
  // Beeps of 200 ms starting on the 40 ms frames given (from the capture start), then quiet.
  const playTrain = (page, frames, peak = 255) => page.evaluate(([fs, p]) => {
    const t0 = window.__t0;
    for (const f of fs) {
      setTimeout(() => { window.__spectrum = window.__spectra.beep(p); }, Math.max(0, t0 + f * 40 - 20 - performance.now()));
      setTimeout(() => { window.__spectrum = window.__spectra.quiet; }, Math.max(0, t0 + f * 40 + 180 - performance.now()));
    }
  }, [frames, peak]);
  const runTo = async (page, frame) => {
    const ms = await page.evaluate((f) => window.__t0 + f * 40 - performance.now(), frame);
    if (ms >= 0) await page.clock.runFor(ms + 1);
  };
  async function listening(source) {
    const opened = await open();
    await fakeCapture(opened.page, { spectrum: true, audioForSystem: true });
    await detect(opened.page, source);
    assert.deepEqual(await msg(opened.page), ['Listening… play audio and watch the meter move.', 'spk-live'], source);
    await opened.page.evaluate(() => { window.__t0 = performance.now(); });
    return opened;
  }

  test('three beeps 1000 ms apart start the countdown aligned to the first; uneven or close beeps do not', async () => {
    const cases = [
      // onset frames (40 ms each), starts?
      [[10, 35, 60], true],
      [[10, 35, 67], true], // 1000 then 1280 ms: 280 apart still counts
      [[10, 35, 68], false], // 1000 then 1320 ms
      [[10, 18, 26], false], // 320 ms apart: separate onsets, too close for the spike
      [[10, 55, 100], true], // 1800 ms apart
      [[10, 56, 102], false], // 1840 ms apart
    ];
    for (const [frames, starts] of cases) {
      const { page, context, errors } = await listening('mic');
      await playTrain(page, frames);
      await runTo(page, frames[2]);
      const label = frames.join(' ');
      assert.equal(await h.text(page, 'spk-beepcount'), 'beeps: 3', label);
      if (starts) {
        assert.deepEqual(await msg(page), [HEARD, 'spk-live'], label);
        const clock = (45 - ((frames[2] - frames[0]) * 40) / 1000).toFixed(1);
        assert.equal(await h.text(page, 'spk-clock'), clock, label);
      } else {
        assert.equal(await h.text(page, 'spk-clock'), '0.0', label);
      }
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  test('onsets closer than 300 ms merge; a running countdown and the 8 s cooldown hold off a start', async () => {
    const { page, context, errors } = await listening('system');
    assert.deepEqual(await page.evaluate(() => window.__stream.getVideoTracks().map((t) => t.enabled)), [false]);
    await playTrain(page, [10, 17]); // 280 ms: one onset
    await runTo(page, 20);
    assert.equal(await h.text(page, 'spk-beepcount'), 'beeps: 1');
    assert.match(await meterText(page), /^signal \d+ · floor \d+$/);
    assert.equal(await page.evaluate(() => document.getElementById('spk-meter-thresh').style.left), '38.125%');

    await page.click('#spk-start'); // running: a beep train does not restart it
    await playTrain(page, [200, 225, 250]);
    await runTo(page, 251);
    assert.equal(await h.text(page, 'spk-beepcount'), 'beeps: 4');
    assert.notEqual(await h.text(page, 'spk-clock'), '43.0');
    await page.click('#spk-stop');
    await playTrain(page, [300, 325, 350]);
    await runTo(page, 351);
    assert.deepEqual(await msg(page), [HEARD, 'spk-live']);
    assert.equal(await h.text(page, 'spk-clock'), '43.0');
    await page.click('#spk-stop');
    await playTrain(page, [400, 425, 450]); // 4 s after that start
    await runTo(page, 451);
    assert.equal(await h.text(page, 'spk-clock'), '0.0', 'cooldown');
    await playTrain(page, [560, 585, 610]); // 10.4 s after it
    await runTo(page, 611);
    assert.equal(await h.text(page, 'spk-clock'), '43.0');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('sensitivity sets the margin over the noise floor at the next frame', async () => {
    const { page, context, errors } = await listening('mic');
    const setSens = (v) => page.evaluate((x) => { const r = document.getElementById('spk-sens'); r.value = x; r.dispatchEvent(new Event('input')); }, v);
    await setSens('0');
    await playTrain(page, [10], 100); // 95 over the floor: under the margin of 110
    await runTo(page, 12);
    assert.equal(await h.text(page, 'spk-beepcount'), 'beeps: 0');
    assert.equal(await page.evaluate(() => document.getElementById('spk-meter-thresh').style.left), '68.75%');
    await setSens('55');
    await playTrain(page, [20], 100);
    await runTo(page, 22);
    assert.equal(await h.text(page, 'spk-beepcount'), 'beeps: 1');
    assert.equal(await page.evaluate(() => document.getElementById('spk-meter-thresh').style.left), '38.125%');
    await setSens('100');
    await runTo(page, 23);
    assert.equal(await page.evaluate(() => document.getElementById('spk-meter-thresh').style.left), '12.5%');
    // Switching off tears the capture down.
    await page.click('#view-spike .switch');
    assert.deepEqual(await msg(page), ['', '']);
    assert.equal(await h.hidden(page, 'spk-meterwrap'), true);
    await page.waitForFunction(() => window.__stream.getTracks().every((t) => t.readyState === 'ended'));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a real oscillator through the real analyser: beeps 1000 ms apart start the countdown', async () => {
    // Real time here: the analyser hears audio as it plays.
    const opened = await h.openPage(env.browser, env.server, '/renderer/index.html', {
      replies: { tovrik_restore: { value: { ok: true, profile: { email: 'ana@example.test' } } } },
    });
    const { page, context, errors } = opened;
    await page.waitForFunction(() => window.__fake.count('spike_get_hotkey') === 1);
    await page.click('#nav .nav-item[data-view="spike"]');
    await fakeCapture(page);
    await detect(page, 'mic');
    // The detector samples on a page timer, which a loaded machine may hold back long enough to
    // hear the beeps unevenly: a train that started nothing is played again once its onsets have
    // aged out, a few times at most.
    const beeps = async () => Number((await h.text(page, 'spk-beepcount')).replace('beeps: ', '')) || 0;
    let heard = false;
    let before = 0;
    for (let train = 0; train < 3 && !heard; train++) {
      before = await beeps();
      await page.evaluate(() => {
        const { ctx, gain } = window.__tone;
        const t = ctx.currentTime + 0.3;
        for (const at of [0, 1, 2]) {
          gain.gain.setValueAtTime(0, t + at);
          gain.gain.linearRampToValueAtTime(0.8, t + at + 0.01);
          gain.gain.setValueAtTime(0.8, t + at + 0.2);
          gain.gain.linearRampToValueAtTime(0, t + at + 0.21);
        }
      });
      heard = await page.waitForFunction(
        () => document.getElementById('spk-audio-msg').textContent.startsWith('Heard'), null, { timeout: 15000 })
        .then(() => true, () => false);
      if (!heard) await page.waitForTimeout(6000);
    }
    assert.ok(heard, 'no train of three beeps started the countdown');
    const clock = Number(await h.text(page, 'spk-clock'));
    assert.ok(clock <= 43.2 && clock > 30, String(clock));
    assert.equal(await beeps() - before, 3);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

test('test beeps: three 1050 Hz beeps a second apart on their own context, closed after 3 s', async () => {
  const { page, context, errors } = await open();
  await page.click('#spk-test');
  assert.deepEqual(await msg(page), ['Test beeps are for the audio sources — in Screen mode, the meter reacts to red at the top-centre of your screen.', 'spk-muted']);
  await page.evaluate(() => {
    window.__played = [];
    const Real = window.AudioContext;
    window.AudioContext = class extends Real {
      constructor() {
        super();
        const ctx = this;
        // The context's time when it was made: the page's "now" can be no earlier.
        const rec = { ctx, beeps: [], born: this.currentTime };
        window.__played.push(rec);
        const make = this.createOscillator.bind(this);
        this.createOscillator = () => {
          const o = make();
          const start = o.start.bind(o);
          const stop = o.stop.bind(o);
          const beep = { hz: null };
          rec.beeps.push(beep);
          o.start = (t) => { beep.hz = o.frequency.value; beep.start = t; beep.lead = t - ctx.currentTime; start(t); };
          o.stop = (t) => { beep.stop = t; stop(t); };
          return o;
        };
      }
    };
  });
  await page.selectOption('#spk-source', 'mic');
  await page.click('#spk-test');
  const played = await page.evaluate(() => window.__played.map((r) => ({ state: r.ctx.state, beeps: r.beeps, born: r.born })));
  assert.equal(played.length, 1);
  const first = played[0].beeps[0];
  assert.deepEqual(played[0].beeps.map((b) => [b.hz, +(b.start - first.start).toFixed(3), +(b.stop - b.start).toFixed(3)]),
    [[1050, 0, 0.25], [1050, 1, 0.25], [1050, 2, 0.25]]);
  // 0.05 s after the page's "now"; a loaded machine may pass that moment before the last start()
  // call (seen: 52 ms), so the bounds count from the context's making, with room for a slow step.
  const after = first.start - played[0].born;
  assert.ok(first.lead <= 0.05 && after >= 0.05 - 1e-9 && after < 0.5, `${first.lead} ${after}`);
  await page.clock.runFor(2999);
  assert.notEqual(await page.evaluate(() => window.__played[0].ctx.state), 'closed');
  await page.clock.runFor(1);
  await page.waitForFunction(() => window.__played[0].ctx.state === 'closed');
  await page.evaluate(() => { window.AudioContext = function () { throw new Error('no audio device'); }; });
  await page.click('#spk-test');
  assert.deepEqual(errors, []);
  await context.close();
});
