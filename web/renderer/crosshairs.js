// Crosshairs view: the library of crosshair share codes from CROSSHAIRS, each previewed by
// reading its code and drawing it, with a text and tag filter, a detail dialog and copying.
// Record texts go in as text and pictures as element properties, never as markup.
'use strict';

const Crosshairs = (() => {
  const COLORS = ['#ffffff', '#00ff00', '#a2ff00', '#7cf718', '#00ffff', '#ffff00', '#00a8ff', '#ff00ea', '#ffffff'];
  const CUSTOM_COLOR = 8;
  const KEYS = new Set([
    'c', 'u', 'h', 't', 'o', 'd', 'z', 'a', 'b', 's', 'm', 'f', 'g', 'v',
    '0b', '0t', '0l', '0o', '0a', '0f', '0g', '0v', '0m', '0s', '0e',
    '1b', '1t', '1l', '1o', '1a', '1f', '1g', '1v', '1m', '1s', '1e',
  ]);
  const GRID_SCALE = 2.4;
  const DETAIL_SCALE = 5;
  const DETAIL_SIZE = 220;
  const COPY_LABEL = 'Copy code';
  const COPY_SHOW_MS = 1200;
  const DATA_SCRIPT = 'crosshairs-data.js';

  let selectedTag = null;
  let opener = null; // what had the focus when the dialog opened

  // ---- reading a share code -----------------------------------------------------------------

  // The values of the known keys of the code's primary profile; a later pair replaces an earlier.
  function readPairs(code) {
    let tokens = String(code === undefined || code === null ? '' : code).split(';')
      .map((t) => t.trim()).filter((t) => t !== '');
    const p = tokens.indexOf('P');
    if (p >= 0) {
      tokens = tokens.slice(p + 1);
      const end = tokens.findIndex((t) => t === 'A' || t === 'S');
      if (end >= 0) tokens = tokens.slice(0, end);
    }
    const values = new Map();
    for (let i = 0; i < tokens.length; i++) {
      if (KEYS.has(tokens[i]) && i + 1 < tokens.length) {
        values.set(tokens[i], tokens[i + 1]);
        i++;
      }
    }
    return values;
  }

  function num(values, key, def) {
    if (!values.has(key)) return def;
    const n = Number(values.get(key));
    return Number.isFinite(n) ? n : def;
  }

  function flag(values, key, def) {
    return values.has(key) ? values.get(key) === '1' : def;
  }

  function color(values) {
    const index = num(values, 'c', 0);
    if (!Number.isInteger(index) || index < 0 || index >= COLORS.length) return '#ffffff';
    if (index === CUSTOM_COLOR && values.has('u')) {
      const hex = values.get('u').replace(/^#/, '').slice(0, 6);
      // A canvas keeps its previous colour when given one it cannot read, which would draw
      // the lines in the outline's black.
      return /^([0-9a-f]{3,4}|[0-9a-f]{6})$/i.test(hex) ? '#' + hex : '#ffffff';
    }
    return COLORS[index];
  }

  function lines(values, prefix, def) {
    return {
      show: flag(values, prefix + 'b', def.show),
      thickness: num(values, prefix + 't', def.thickness),
      length: num(values, prefix + 'l', def.length),
      offset: num(values, prefix + 'o', def.offset),
      opacity: num(values, prefix + 'a', def.opacity),
    };
  }

  function parse(code) {
    const v = readPairs(code);
    return {
      color: color(v),
      outline: flag(v, 'h', true),
      outlineThickness: num(v, 't', 1),
      outlineOpacity: num(v, 'o', 0.5),
      dot: flag(v, 'd', false),
      dotSize: num(v, 'z', 2),
      dotOpacity: num(v, 'a', 1),
      inner: lines(v, '0', { show: true, thickness: 2, length: 6, offset: 3, opacity: 1 }),
      outer: lines(v, '1', { show: false, thickness: 2, length: 2, offset: 10, opacity: 1 }),
    };
  }

  // ---- drawing a preview --------------------------------------------------------------------

  function drawLines(ctx, cx, cy, set, x, s) {
    if (!set.show || !(set.length > 0)) return;
    const off = set.offset * s;
    const len = set.length * s;
    const th = Math.max(1, set.thickness * s);
    const arms = [[0, -1], [0, 1], [-1, 0], [1, 0]]; // up, down, left, right
    ctx.lineCap = 'butt';
    for (const [dx, dy] of arms) {
      const path = () => {
        ctx.beginPath();
        ctx.moveTo(cx + dx * off, cy + dy * off);
        ctx.lineTo(cx + dx * (off + len), cy + dy * (off + len));
      };
      if (x.outline) {
        path();
        ctx.globalAlpha = Math.min(1, x.outlineOpacity);
        ctx.strokeStyle = '#000000';
        ctx.lineWidth = th + 2 * Math.max(1, x.outlineThickness * s);
        ctx.stroke();
      }
      path();
      ctx.globalAlpha = Math.min(1, set.opacity);
      ctx.strokeStyle = x.color;
      ctx.lineWidth = th;
      ctx.stroke();
    }
  }

  function draw(canvas, code, scale) {
    const w = canvas.clientWidth || 160;
    const h = canvas.clientHeight || 120;
    const dpr = window.devicePixelRatio || 1;
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(h * dpr);
    const ctx = canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);

    const bg = ctx.createRadialGradient(w / 2, h / 2, 4, w / 2, h / 2, Math.max(w, h) / 1.3);
    bg.addColorStop(0, '#3a4150');
    bg.addColorStop(1, '#20242e');
    ctx.globalAlpha = 1;
    ctx.fillStyle = bg;
    ctx.fillRect(0, 0, w, h);

    const x = parse(code);
    const cx = Math.round(w / 2);
    const cy = Math.round(h / 2);
    const s = typeof scale === 'number' && scale > 0 ? scale : 1;
    drawLines(ctx, cx, cy, x.inner, x, s);
    drawLines(ctx, cx, cy, x.outer, x, s);
    if (x.dot) {
      const d = Math.max(1, x.dotSize * s);
      if (x.outline) {
        const o = d + 2 * Math.max(1, x.outlineThickness * s);
        ctx.globalAlpha = Math.min(1, x.outlineOpacity);
        ctx.fillStyle = '#000000';
        ctx.fillRect(cx - o / 2, cy - o / 2, o, o);
      }
      ctx.globalAlpha = Math.min(1, x.dotOpacity);
      ctx.fillStyle = x.color;
      ctx.fillRect(cx - d / 2, cy - d / 2, d, d);
    }
    ctx.globalAlpha = 1;
  }

  // A preview canvas redraws itself whenever its displayed size changes, so a grid drawn while
  // the view was hidden is right once the view shows.
  const resizes = typeof ResizeObserver === 'function'
    ? new ResizeObserver((entries) => {
      for (const e of entries) {
        const c = e.target;
        if (c.isConnected && c.clientWidth > 0) draw(c, c.__xhCode, c.__xhScale);
      }
    })
    : null;

  function previewCanvas(code, scale) {
    const canvas = document.createElement('canvas');
    canvas.__xhCode = code;
    canvas.__xhScale = scale;
    if (resizes) resizes.observe(canvas);
    return canvas;
  }

  // ---- copying ------------------------------------------------------------------------------

  async function copy(button, code) {
    clearTimeout(button.__xhTimer);
    let ok = true;
    try {
      await navigator.clipboard.writeText(code);
    } catch (_) {
      ok = false;
    }
    clearTimeout(button.__xhTimer);
    button.textContent = ok ? 'Copied \u2713' : 'Copy failed';
    button.classList.toggle('ok', ok);
    button.__xhTimer = setTimeout(() => {
      button.textContent = COPY_LABEL;
      button.classList.remove('ok');
    }, COPY_SHOW_MS);
  }

  // ---- grid, tags and filter ----------------------------------------------------------------

  function records() {
    return typeof CROSSHAIRS !== 'undefined' && Array.isArray(CROSSHAIRS) ? CROSSHAIRS : [];
  }

  function tagsOf(r) {
    return Array.isArray(r.tags) ? r.tags.map(String) : [];
  }

  function text(v) {
    return v === undefined || v === null ? '' : String(v);
  }

  function chips(tags) {
    const box = document.createElement('div');
    box.className = 'xh-tags-row';
    for (const t of tags) {
      const chip = document.createElement('span');
      chip.className = 'xh-chip';
      chip.textContent = t;
      box.appendChild(chip);
    }
    return box;
  }

  function picture(r) {
    const img = document.createElement('img');
    img.src = text(r.image);
    img.alt = text(r.name) + ' preview';
    return img;
  }

  function matches(r, query) {
    if (selectedTag !== null && !tagsOf(r).includes(selectedTag)) return false;
    if (!query) return true;
    const hay = [text(r.name), text(r.description), text(r.author), tagsOf(r).join(' ')].join(' ').toLowerCase();
    return hay.includes(query);
  }

  function renderTags() {
    const all = [...new Set(records().flatMap(tagsOf))].sort();
    const bar = $('xh-tags');
    const button = (label, tag) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'xh-tag' + (tag === selectedTag ? ' active' : '');
      b.setAttribute('aria-pressed', String(tag === selectedTag));
      b.textContent = label;
      b.addEventListener('click', () => {
        selectedTag = tag;
        renderTags();
        render();
      });
      return b;
    };
    bar.replaceChildren(button('All', null), ...all.map((t) => button(t, t)));
  }

  function card(r) {
    const el = document.createElement('div');
    el.className = 'xh-card';
    const stage = document.createElement('div');
    stage.className = 'xh-preview';
    stage.appendChild(r.image ? picture(r) : previewCanvas(text(r.code), GRID_SCALE));
    // The name is the card's button: Tab reaches it, Enter and Space open the card, and it
    // spans the whole card, so a click anywhere on the card lands on it.
    const name = document.createElement('button');
    name.type = 'button';
    name.className = 'xh-name xh-open';
    name.setAttribute('aria-haspopup', 'dialog');
    name.textContent = text(r.name);
    el.append(stage, name);
    if (r.author) {
      const author = document.createElement('div');
      author.className = 'xh-author muted small';
      author.textContent = text(r.author);
      el.appendChild(author);
    }
    const copyBtn = document.createElement('button');
    copyBtn.type = 'button';
    copyBtn.className = 'btn ghost small xh-copy';
    copyBtn.textContent = COPY_LABEL;
    // Every card reads "Copy code"; the accessible name says whose code it copies.
    copyBtn.setAttribute('aria-label', COPY_LABEL + ' of ' + text(r.name));
    copyBtn.addEventListener('click', (e) => {
      e.stopPropagation(); // copying does not open the card
      copy(copyBtn, text(r.code));
    });
    el.append(chips(tagsOf(r).slice(0, 3)), copyBtn);
    el.addEventListener('click', () => openDetail(r));
    return el;
  }

  function render() {
    const query = $('xh-search').value.trim().toLowerCase();
    const list = records().filter((r) => matches(r, query));
    $('xh-count').textContent = list.length + ' crosshair' + (list.length === 1 ? '' : 's');
    const grid = $('xh-grid');
    if (list.length === 0) {
      const empty = document.createElement('div');
      empty.className = 'xh-empty muted';
      const file = document.createElement('code');
      file.textContent = DATA_SCRIPT;
      empty.append('No crosshairs match. Clear the filter, or add some in ', file);
      grid.replaceChildren(empty);
      return;
    }
    const cards = list.map(card);
    grid.replaceChildren(...cards);
    for (const c of grid.querySelectorAll('canvas')) draw(c, c.__xhCode, c.__xhScale);
  }

  // ---- detail dialog ------------------------------------------------------------------------

  function openDetail(r) {
    $('xh-d-name').textContent = text(r.name);
    $('xh-d-author').textContent = r.author ? 'by ' + text(r.author) : '';
    $('xh-d-desc').textContent = text(r.description);
    $('xh-d-code').textContent = text(r.code);
    $('xh-d-tags').replaceChildren(...chips(tagsOf(r)).childNodes);
    const stage = $('xh-d-stage');
    const copyBtn = $('xh-d-copy');
    copyBtn.__xhCodeText = text(r.code);
    let canvas = null;
    if (r.image) {
      const img = picture(r);
      img.className = 'xh-d-img';
      stage.replaceChildren(img);
    } else {
      canvas = document.createElement('canvas');
      canvas.style.width = DETAIL_SIZE + 'px';
      canvas.style.height = DETAIL_SIZE + 'px';
      stage.replaceChildren(canvas);
    }
    const dialog = $('xh-detail');
    if (dialog.classList.contains('hidden')) opener = document.activeElement;
    dialog.classList.remove('hidden');
    $('xh-d-close').focus();
    if (canvas) requestAnimationFrame(() => draw(canvas, text(r.code), DETAIL_SCALE));
  }

  // Focus goes back to where the dialog was opened from, so the keyboard carries on there.
  function closeDetail() {
    const dialog = $('xh-detail');
    if (dialog.classList.contains('hidden')) return;
    dialog.classList.add('hidden');
    if (opener && opener.isConnected) opener.focus();
    opener = null;
  }

  function init() {
    $('xh-search').addEventListener('input', render);
    $('xh-detail').addEventListener('click', (e) => {
      if (e.target === e.currentTarget) closeDetail();
    });
    $('xh-d-close').addEventListener('click', closeDetail);
    $('xh-d-copy').addEventListener('click', (e) => copy(e.currentTarget, e.currentTarget.__xhCodeText || ''));
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') closeDetail();
    });
    renderTags();
    render();
  }

  return { init, render, parse, draw };
})();
