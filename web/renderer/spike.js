// Spike Timer view: the 45 s countdown from a spike plant with the defuse call, started by the
// Start button, the global hotkey ("spike:trigger") or, when switched on, a detector running in
// the page: beep onsets in captured audio, or the red spike icon in a captured picture of the
// screen. Also shows and rebinds the global hotkey.
'use strict';

const Spike = (() => {
  const DURATION = 45.0;
  const DEFUSE_FULL = 7.0;
  const DEFUSE_HALF = 3.5;
  const ALIGN_MAX_MS = 4000; // a detector's start time older than this starts from now

  const FRAME_MS = 40;
  const SHOT_MS = 250;
  const COOLDOWN = 8000;
  const BAND_LO = 500;
  const BAND_HI = 5500;
  const PEAK_ABS_MIN = 80;
  const MIN_DENSITY = 0.45;
  const MAX_ASPECT = 1.8;
  const ONSET_GAP_MS = 300;
  const ONSET_KEEP = 5;
  const ONSET_MAX_AGE_MS = 5500;
  const BEEP_MIN_MS = 350;
  const BEEP_MAX_MS = 1800;
  const BEEP_JITTER_MS = 280;
  const ICON_W = 120;
  const ICON_H = 60;
  const ICON_ABSENT_RESET = 8;

  const DEFAULT_HOTKEY = 'F9';
  const DEFAULT_SENS = 55;
  const SOURCES = ['screen', 'system', 'mic'];
  const WHAT = { mic: 'the microphone', screen: 'the screen', system: 'system audio' };

  const TEXT = {
    status: 'Idle',
    clock: '0.0',
    phase: 'Press your hotkey on plant',
    start: 'Start (plant)',
    call: 'Start the timer to see defuse windows.',
  };

  // No automatic start yet: the first detection never waits for a cooldown.
  const NEVER = -Infinity;

  let running = false;
  let startTs = null;
  let frameReq = null;
  let capturing = false; // a rebind waits for a key
  let srcKind = 'screen';
  let sens = DEFAULT_SENS;
  let hits = 0;
  const tone = { prevPeak: 0, onsets: [], lastTrig: NEVER, noiseFloor: 0 };
  const icon = { run: 0, absRun: 0, iconOn: false, firstHit: 0, lastTrig: NEVER };
  let cap = null; // the running capture: stream, timers, audio context, video
  let capGen = 0; // bumped on every teardown, so a request answered late is dropped

  const now = () => performance.now();
  const fixed1 = (x) => (Math.round(x * 10) / 10).toFixed(1);

  function thresholds(s) {
    return {
      margin: Math.round(110 - 0.9 * s),
      tonMin: Math.round(95 - 0.65 * s),
      redThr: Math.round(Math.max(3, 24 - 0.28 * s)),
    };
  }

  function setTone(el, tone) {
    el.classList.remove('spk-good', 'spk-warn', 'spk-bad', 'spk-live', 'spk-muted');
    if (tone) el.classList.add('spk-' + tone);
  }

  function message(text, tone) {
    const el = $('spk-audio-msg');
    el.textContent = text;
    setTone(el, text ? tone : null);
  }

  // ---- countdown ----------------------------------------------------------------------------

  function start(at) {
    const t = now();
    startTs = typeof at === 'number' && at <= t && t - at < ALIGN_MAX_MS ? at : t;
    running = true;
    $('spk-start').textContent = '\u25cf Running';
    $('spk-status').textContent = '\u25cf Planted \u2014 counting down';
    setTone($('spk-status'), 'live');
    render();
    if (frameReq === null && running) frameReq = requestAnimationFrame(frame);
  }

  function frame() {
    frameReq = null;
    if (!running) return;
    render();
    if (running) frameReq = requestAnimationFrame(frame);
  }

  function defuseLines(remaining) {
    const item = (...parts) => {
      const li = document.createElement('li');
      for (const p of parts) {
        if (Array.isArray(p)) {
          const b = document.createElement('b');
          b.textContent = p[0];
          li.appendChild(b);
        } else {
          li.append(p);
        }
      }
      return li;
    };
    return [
      item('Full defuse ', [DEFUSE_FULL + 's'], ' \u00b7 halfway checkpoint at ', [DEFUSE_HALF + 's'], '.'),
      item('Let go after the checkpoint and the progress stays: finishing from it takes ', [DEFUSE_HALF + 's'],
        ' \u2014 ' + (remaining >= DEFUSE_HALF ? 'still possible' : 'not in time') + '.'),
      item('Detonation at 0.0 \u2014 the final rapid beeps start around 2.5s.'),
    ];
  }

  function render() {
    const remaining = Math.max(0, DURATION - (now() - startTs) / 1000);
    const clock = $('spk-clock');
    clock.textContent = fixed1(remaining);
    $('spk-fill').style.width = (100 * remaining / DURATION) + '%';
    let phase = 'Detonated';
    let tone = 'bad';
    if (remaining > 10) { phase = 'Planted'; tone = null; } else if (remaining > 5) { phase = 'Beeps speeding up'; tone = 'warn'; } else if (remaining > 0) { phase = 'About to blow'; }
    $('spk-phase').textContent = phase;
    setTone($('spk-phase'), tone);
    setTone(clock, tone);

    const call = $('spk-call');
    if (remaining <= 0) {
      call.textContent = 'Detonated.';
      setTone(call, 'bad');
    } else if (remaining >= DEFUSE_FULL) {
      call.textContent = 'Safe to full-defuse \u2014 ~' + fixed1(remaining - DEFUSE_FULL) + 's of slack. Clear the site first, then defuse.';
      setTone(call, 'good');
    } else if (remaining >= DEFUSE_HALF) {
      call.textContent = 'Not enough time for a fresh defuse (it takes ' + DEFUSE_FULL + "s). Only finish one that's already past the halfway mark \u2014 that needs " + DEFUSE_HALF + 's.';
      setTone(call, 'warn');
    } else {
      call.textContent = 'Not enough time \u2014 ' + fixed1(remaining) + 's left, a defuse needs ' + DEFUSE_HALF + "s minimum. Don't peek; play the round out or fake.";
      setTone(call, 'bad');
    }
    $('spk-lines').replaceChildren(...defuseLines(remaining));

    if (remaining <= 0) {
      running = false;
      $('spk-start').textContent = TEXT.start;
      $('spk-status').textContent = 'Detonated';
      setTone($('spk-status'), 'muted');
    }
  }

  function reset() {
    if (frameReq !== null) cancelAnimationFrame(frameReq);
    frameReq = null;
    running = false;
    startTs = null;
    $('spk-status').textContent = TEXT.status;
    setTone($('spk-status'), null);
    $('spk-clock').textContent = TEXT.clock;
    setTone($('spk-clock'), null);
    $('spk-phase').textContent = TEXT.phase;
    setTone($('spk-phase'), null);
    $('spk-fill').style.width = '0';
    $('spk-start').textContent = TEXT.start;
    $('spk-call').textContent = TEXT.call;
    setTone($('spk-call'), 'muted');
    $('spk-lines').replaceChildren();
  }

  // ---- hotkey -------------------------------------------------------------------------------

  function showHotkey(v) {
    $('spk-hotkey').textContent = typeof v === 'string' && v ? v : DEFAULT_HOTKEY;
  }

  async function loadHotkey() {
    let v = null;
    try {
      v = await api.spike.getHotkey();
    } catch (_) {
      v = null;
    }
    showHotkey(v);
  }

  // The accelerator of a key press, or null for a key that cannot be a hotkey.
  function accelerator(e) {
    let key = null;
    if (/^F\d{1,2}$/.test(e.key)) key = e.key;
    else if (e.key === ' ') key = 'Space';
    else if (e.key.length === 1) key = e.key.toUpperCase();
    if (key === null) return null;
    const parts = [];
    if (e.ctrlKey) parts.push('CommandOrControl');
    if (e.altKey) parts.push('Alt');
    if (e.shiftKey) parts.push('Shift');
    parts.push(key);
    return parts.join('+');
  }

  async function onRebindKey(e) {
    const accel = accelerator(e);
    if (accel === null) return; // modifiers alone, Escape, arrows and the like: keep waiting
    e.preventDefault();
    window.removeEventListener('keydown', onRebindKey, true);
    capturing = false;
    let answer;
    try {
      answer = await api.spike.setHotkey(accel);
    } catch (_) {
      loadHotkey();
      return;
    }
    if (answer && answer.ok === true) showHotkey(accel);
    else showHotkey(answer ? answer.hotkey : null);
  }

  function rebind() {
    if (capturing) return;
    capturing = true;
    // The key is for the hotkey, not the page: a focused button would take Space or Enter.
    if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
    $('spk-hotkey').textContent = 'press a key\u2026';
    window.addEventListener('keydown', onRebindKey, true);
  }

  // ---- capture ------------------------------------------------------------------------------

  function stopTracks(stream) {
    if (stream) for (const t of stream.getTracks()) t.stop();
  }

  async function requestStream(kind) {
    const media = navigator.mediaDevices;
    if (!media) throw new Error('media capture is not available');
    if (kind === 'mic') {
      return media.getUserMedia({ audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
    }
    const system = kind === 'system';
    const stream = await media.getDisplayMedia(system ? { video: { frameRate: 1 }, audio: true } : { video: { frameRate: 5 } });
    if (system && stream.getAudioTracks().length === 0) {
      stopTracks(stream);
      throw new Error('no system audio track \u2014 try the Screen or Microphone source');
    }
    if (!system && stream.getVideoTracks().length === 0) {
      stopTracks(stream);
      throw new Error('no video track');
    }
    if (system) for (const t of stream.getVideoTracks()) t.enabled = false;
    return stream;
  }

  function showCount() {
    $('spk-beepcount').textContent = (cap && cap.kind === 'screen' ? 'hits: ' : 'beeps: ') + hits;
  }

  function meter(fillPct, threshPct, text) {
    $('spk-meter-fill').style.width = fillPct + '%';
    $('spk-meter-thresh').style.left = threshPct + '%';
    $('spk-meter-val').textContent = text;
  }

  async function startCapture() {
    if (cap) return true;
    const gen = ++capGen;
    const kind = srcKind;
    const c = { kind, stream: null, timer: null, ctx: null, analyser: null, video: null, canvas: null };
    cap = c;
    try {
      const stream = await requestStream(kind);
      if (gen !== capGen) {
        stopTracks(stream); // switched off or changed while the platform was asking
        return false;
      }
      c.stream = stream;
      for (const t of stream.getTracks()) t.addEventListener('ended', () => onTrackEnded(c));
      hits = 0;
      showCount();
      if (kind === 'screen') {
        const video = document.createElement('video');
        video.muted = true;
        video.playsInline = true;
        video.className = 'spk-video';
        video.srcObject = stream;
        document.body.appendChild(video);
        c.video = video;
        c.canvas = document.createElement('canvas');
        c.canvas.width = ICON_W;
        c.canvas.height = ICON_H;
        c.canvas2d = c.canvas.getContext('2d', { willReadFrequently: true });
        Object.assign(icon, { run: 0, absRun: 0, iconOn: false, lastTrig: NEVER });
        c.timer = setInterval(() => sampleIcon(c), SHOT_MS);
        video.play().catch(() => {}); // samples wait for the first picture
      } else {
        const ctx = new AudioContext();
        c.ctx = ctx;
        await ctx.resume();
        const analyser = ctx.createAnalyser();
        analyser.fftSize = 2048;
        analyser.smoothingTimeConstant = 0.15;
        ctx.createMediaStreamSource(stream).connect(analyser);
        c.analyser = analyser;
        c.bins = new Uint8Array(analyser.frequencyBinCount);
        Object.assign(tone, { prevPeak: 0, onsets: [], noiseFloor: 0 });
        c.timer = setInterval(() => analyseTone(c), FRAME_MS);
      }
      return gen === capGen;
    } catch (e) {
      if (gen === capGen) {
        teardown();
        message("Couldn't capture " + WHAT[kind] + ': ' + (e && e.message ? e.message : String(e)) +
          ' \u2014 try another source; the hotkey still works.', 'muted');
      }
      return false;
    }
  }

  function teardown() {
    capGen++;
    const c = cap;
    cap = null;
    if (!c) return;
    clearInterval(c.timer);
    if (c.ctx) c.ctx.close().catch(() => {});
    stopTracks(c.stream);
    if (c.video) {
      c.video.pause();
      c.video.srcObject = null;
      c.video.remove();
    }
  }

  function onTrackEnded(c) {
    if (cap !== c || !$('spk-audio').checked) return;
    $('spk-audio').checked = false;
    detectionOff();
    message('Capture ended \u2014 toggle detection back on.', 'muted');
  }

  function detectionOff() {
    $('spk-meterwrap').classList.add('hidden');
    message('', null);
    teardown();
  }

  async function detectionOn() {
    message('', null);
    const ok = await startCapture();
    if (!ok) {
      if (!cap) $('spk-audio').checked = false;
      return;
    }
    $('spk-meterwrap').classList.remove('hidden');
    message(srcKind === 'screen'
      ? 'Watching the top-centre HUD for the spike icon\u2026 (use Borderless/Windowed if the bar never moves)'
      : 'Listening\u2026 play audio and watch the meter move.', 'live');
  }

  function onSwitch() {
    if ($('spk-audio').checked) detectionOn();
    else detectionOff();
  }

  function onSource() {
    const v = $('spk-source').value;
    srcKind = SOURCES.includes(v) ? v : 'screen';
    api.store.set('spikeSource', srcKind);
    if ($('spk-audio').checked) {
      teardown();
      $('spk-meterwrap').classList.add('hidden');
      detectionOn();
    }
  }

  function onSens() {
    const n = Number($('spk-sens').value);
    if (!Number.isFinite(n)) return;
    sens = n;
    api.store.set('spikeSens', n);
  }

  // ---- tone-onset detector ------------------------------------------------------------------

  function analyseTone(c) {
    if (cap !== c) return;
    const bins = c.bins;
    c.analyser.getByteFrequencyData(bins);
    const n = bins.length;
    const nyq = c.ctx.sampleRate / 2;
    const lo = Math.max(1, Math.floor(BAND_LO / nyq * n));
    const hi = Math.min(n - 1, Math.floor(BAND_HI / nyq * n));
    let peak = 0;
    let sum = 0;
    for (let i = lo; i <= hi; i++) {
      if (bins[i] > peak) peak = bins[i];
      sum += bins[i];
    }
    const bandAvg = sum / (hi - lo + 1);
    const th = thresholds(sens);
    const tonality = peak - bandAvg;
    const overFloor = peak - tone.noiseFloor;
    const isTone = peak > PEAK_ABS_MIN && tonality > th.tonMin && overFloor > th.margin;
    if (!isTone) tone.noiseFloor = 0.96 * tone.noiseFloor + 0.04 * bandAvg;
    const rising = peak - tone.prevPeak > 10;
    tone.prevPeak = peak;

    const t = now();
    const on = tone.onsets;
    if (isTone && rising && (on.length === 0 || t - on[on.length - 1] > ONSET_GAP_MS)) {
      on.push(t);
      if (on.length > ONSET_KEEP) on.shift();
      hits++;
      showCount();
      const k = on.length;
      if (k >= 3 && t - tone.lastTrig > COOLDOWN && !running) {
        const dt1 = on[k - 1] - on[k - 2];
        const dt2 = on[k - 2] - on[k - 3];
        const inRange = (d) => d >= BEEP_MIN_MS && d <= BEEP_MAX_MS;
        if (inRange(dt1) && inRange(dt2) && Math.abs(dt1 - dt2) <= BEEP_JITTER_MS) {
          start(on[k - 3]);
          tone.lastTrig = t;
          message('Heard the spike \u2014 timer started.', 'live');
        }
      }
    }
    tone.onsets = on.filter((x) => t - x < ONSET_MAX_AGE_MS);

    const signal = Math.max(0, overFloor);
    meter(Math.min(100, signal / 1.6), Math.min(96, th.margin / 1.6),
      'signal ' + Math.round(signal) + ' \u00b7 floor ' + Math.round(tone.noiseFloor));
  }

  // ---- red-icon detector --------------------------------------------------------------------

  function sampleIcon(c) {
    if (cap !== c) return;
    const v = c.video;
    if (!v.videoWidth) return;
    const w = v.videoWidth;
    const h = v.videoHeight;
    const g = c.canvas2d;
    g.drawImage(v, 0.45 * w, 0.005 * h, 0.10 * w, 0.075 * h, 0, 0, ICON_W, ICON_H);
    const px = g.getImageData(0, 0, ICON_W, ICON_H).data;
    let red = 0;
    let x0 = ICON_W;
    let y0 = ICON_H;
    let x1 = -1;
    let y1 = -1;
    for (let y = 0; y < ICON_H; y++) {
      for (let x = 0; x < ICON_W; x++) {
        const i = (y * ICON_W + x) * 4;
        const r = px[i];
        if (r > 130 && r - px[i + 1] > 60 && r - px[i + 2] > 60) {
          red++;
          if (x < x0) x0 = x;
          if (x > x1) x1 = x;
          if (y < y0) y0 = y;
          if (y > y1) y1 = y;
        }
      }
    }
    const ratio = 100 * red / (ICON_W * ICON_H);
    const bw = red ? x1 - x0 + 1 : 0;
    const bh = red ? y1 - y0 + 1 : 0;
    const density = red ? red / (bw * bh) : 0;
    const aspect = red ? bw / Math.max(1, bh) : 0;
    const th = thresholds(sens);
    const present = ratio >= th.redThr && density >= MIN_DENSITY && aspect <= MAX_ASPECT;

    const t = now();
    if (present) {
      icon.absRun = 0;
      icon.run++;
      if (icon.run === 1) {
        icon.firstHit = t;
        hits++;
        showCount();
      } else if (icon.run === 2 && !icon.iconOn && t - icon.lastTrig > COOLDOWN && !running) {
        icon.iconOn = true;
        icon.lastTrig = t;
        start(icon.firstHit);
        message('Spike icon detected \u2014 timer started.', 'live');
      }
    } else {
      icon.run = 0;
      icon.absRun++;
      if (icon.absRun >= ICON_ABSENT_RESET) icon.iconOn = false;
    }

    meter(Math.min(100, 4 * ratio), Math.min(96, 4 * th.redThr),
      'red ' + fixed1(ratio) + '% \u00b7 fill ' + Math.trunc(100 * density) + '% \u00b7 shape ' + fixed1(aspect) +
      ':1 (need \u2265' + th.redThr + '%, \u2265' + Math.round(100 * MIN_DENSITY) + '% fill, \u2264' + MAX_ASPECT + ':1)');
  }

  // ---- test beeps ---------------------------------------------------------------------------

  function testBeeps() {
    if (srcKind === 'screen') {
      message('Test beeps are for the audio sources \u2014 in Screen mode, the meter reacts to red at the top-centre of your screen.', 'muted');
      return;
    }
    try {
      const ctx = new AudioContext();
      const t0 = ctx.currentTime;
      for (const at of [0.05, 1.05, 2.05]) {
        const osc = ctx.createOscillator();
        const gain = ctx.createGain();
        osc.type = 'sine';
        osc.frequency.value = 1050;
        gain.gain.setValueAtTime(0.0001, t0 + at);
        gain.gain.exponentialRampToValueAtTime(0.5, t0 + at + 0.02);
        gain.gain.exponentialRampToValueAtTime(0.0001, t0 + at + 0.22);
        osc.connect(gain).connect(ctx.destination);
        osc.start(t0 + at);
        osc.stop(t0 + at + 0.25);
      }
      setTimeout(() => { ctx.close().catch(() => {}); }, 3000);
    } catch (_) { /* the beeps are a convenience; nothing to report */ }
  }

  // ---- init ---------------------------------------------------------------------------------

  async function loadSettings() {
    try {
      const s = await api.store.get('spikeSens', DEFAULT_SENS);
      if (typeof s === 'number' && Number.isFinite(s)) sens = s;
    } catch (_) { /* keep the default */ }
    try {
      const src = await api.store.get('spikeSource', 'screen');
      if (SOURCES.includes(src)) srcKind = src;
    } catch (_) { /* keep the default */ }
    $('spk-sens').value = String(sens);
    $('spk-source').value = srcKind;
  }

  function init() {
    $('spk-start').addEventListener('click', () => {
      if (!running) start();
    });
    $('spk-stop').addEventListener('click', reset);
    $('spk-rebind').addEventListener('click', rebind);
    $('spk-audio').addEventListener('change', onSwitch);
    $('spk-source').addEventListener('change', onSource);
    $('spk-sens').addEventListener('input', onSens);
    $('spk-test').addEventListener('click', testBeeps);
    api.spike.onTrigger(() => start());
    $('spk-audio').checked = false;
    loadSettings();
    loadHotkey();
    reset();
  }

  return { init, thresholds };
})();
