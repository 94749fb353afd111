// The Crosshairs view: reading share codes, the drawn previews by their pixels, the filter,
// the detail dialog and copying, on paused fake time.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import * as h from './harness.mjs';

const SCREENS = process.env.TSD_SCREEN_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'tsd-screens-'));
const env = h.useBrowser();
let page;
let context;
let errors;

before(async () => {
  await env.ready;
  ({ page, context, errors } = await h.openPage(env.browser, env.server, '/renderer/index.html', {
    clock: true,
    replies: { tovrik_restore: { value: { ok: true, profile: { email: 'ana@example.test' } } } },
  }));
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.server.origin });
  await page.waitForFunction(() => !document.getElementById('screen-app').classList.contains('hidden'));
  await page.click('#nav .nav-item[data-view="crosshairs"]');
});
after(async () => {
  assert.deepEqual(errors, []);
  await context?.close();
});

const cardNames = () => page.evaluate(() => [...document.querySelectorAll('#xh-grid .xh-name')].map((e) => e.textContent));

// Draws a code on a fresh 120 x 120 canvas and returns its pixels as [r, g, b] rows.
const pixels = (code, scale) => page.evaluate(([c, s]) => {
  const canvas = document.createElement('canvas');
  canvas.style.width = '120px';
  canvas.style.height = '120px';
  document.body.appendChild(canvas);
  Crosshairs.draw(canvas, c, s);
  const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  canvas.remove();
  const rows = [];
  for (let y = 0; y < canvas.height; y++) {
    const row = [];
    for (let x = 0; x < canvas.width; x++) row.push([d[(y * canvas.width + x) * 4], d[(y * canvas.width + x) * 4 + 1], d[(y * canvas.width + x) * 4 + 2]]);
    rows.push(row);
  }
  return rows;
}, [code, scale]);

// The pixels where a drawing differs from the bare background, as a bounding box.
async function drawnBox(code, scale) {
  const [img, bg] = [await pixels(code, scale), await pixels('0;P;0b;0', scale)];
  const box = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity, n: 0 };
  img.forEach((row, y) => row.forEach((p, x) => {
    if (p.some((v, i) => Math.abs(v - bg[y][x][i]) > 2)) {
      box.n++;
      box.x0 = Math.min(box.x0, x); box.y0 = Math.min(box.y0, y);
      box.x1 = Math.max(box.x1, x); box.y1 = Math.max(box.y1, y);
    }
  }));
  return { box, img, bg };
}

describe('starter records and the grid', () => {
  test('eight starter records in their order, drawn as cards with three tags at most', async () => {
    assert.equal(await h.text(page, 'xh-count'), '8 crosshairs');
    await page.waitForFunction(() => document.querySelectorAll('.xh-card canvas')[2].width > 160);
    assert.deepEqual(await cardNames(), ['Classic Dot', 'Small Cross', 'Pro Cyan', 'Dot + Cross', 'Wide White',
      'Outer Brackets', 'Center Dot (custom red)', 'T-Cross']);
    const records = await page.evaluate(() => CROSSHAIRS.map((r) => [r.code, r.author, r.tags.join(','), r.image]));
    assert.deepEqual(records.map((r) => r[0]), [
      '0;P;c;5;d;1;z;3;a;1;0b;0;1b;0', '0;P;c;5;h;0;0t;1;0l;3;0o;2;0a;1;0f;0;1b;0',
      '0;P;c;4;h;0;0t;2;0l;4;0o;2;0a;1;0f;0;1b;0', '0;P;c;7;d;1;z;2;a;1;0t;1;0l;3;0o;3;0a;1;1b;0',
      '0;P;c;0;h;1;t;1;o;1;0t;2;0l;6;0o;3;0a;1;1b;0', '0;P;c;1;d;0;0b;0;1b;1;1t;1;1l;3;1o;6;1a;1',
      '0;P;c;8;u;FF3B4A;d;1;z;2;a;1;0b;0;1b;0', '0;P;c;5;h;0;0t;1;0l;4;0o;2;0a;1;1b;0']);
    assert.ok(records.every((r) => r[1] === 'Starter set' && r[3] === undefined));
    const pro = await page.evaluate(() => {
      const card = [...document.querySelectorAll('.xh-card')][2];
      return { chips: [...card.querySelectorAll('.xh-chip')].map((c) => c.textContent), author: card.querySelector('.xh-author').textContent,
        canvas: card.querySelector('canvas').width, button: card.querySelector('.xh-copy').textContent };
    });
    assert.deepEqual(pro, { chips: ['cross', 'pro', 'cyan'], author: 'Starter set', canvas: pro.canvas, button: 'Copy code' });
    assert.ok(pro.canvas > 160, 'the card preview is drawn at its displayed width once the view shows');
    const tags = await page.evaluate(() => [...document.querySelectorAll('#xh-tags .xh-tag')].map((b) => [b.textContent, b.classList.contains('active')]));
    assert.deepEqual(tags[0], ['All', true]);
    const names = tags.slice(1).map((t) => t[0]);
    assert.deepEqual(names, [...names].sort());
    assert.equal(new Set(names).size, names.length);
    assert.ok(names.includes('no-dot') && names.includes('open-center'));
  });

  test('search and tag filter', async () => {
    const cases = [
      ['', 'All', 8, null],
      ['no-dot', 'All', 2, ['Small Cross', 'Pro Cyan']],
      ['  SPRAY ', 'All', 1, ['T-Cross']],
      ['starter', 'All', 8, null], // the author is searched
      ['headshot', 'All', 0, []],
      ['', 'pink', 1, ['Dot + Cross']],
      ['white', 'pink', 0, []],
      ['micro-adjust', 'dot', 1, ['Dot + Cross']],
    ];
    for (const [query, tag, n, names] of cases) {
      await page.click(`#xh-tags .xh-tag >> text="${tag}"`);
      await page.fill('#xh-search', query);
      const label = `${JSON.stringify(query)} ${tag}`;
      assert.equal(await h.text(page, 'xh-count'), `${n} crosshair${n === 1 ? '' : 's'}`, label);
      if (names) assert.deepEqual(await cardNames(), names, label);
      assert.equal(await page.evaluate(() => document.querySelector('#xh-tags .active').textContent), tag, label);
      if (n === 0) {
        assert.equal(await page.evaluate(() => document.querySelector('#xh-grid .xh-empty').textContent),
          'No crosshairs match. Clear the filter, or add some in crosshairs-data.js', label);
        assert.equal(await page.evaluate(() => document.querySelector('#xh-grid .xh-empty code').textContent), 'crosshairs-data.js');
      }
    }
    await page.click('#xh-tags .xh-tag >> text="All"');
    await page.fill('#xh-search', '');
  });

  test('outside record texts stay text and pictures stay properties', async () => {
    const shown = await page.evaluate(() => {
      CROSSHAIRS.push({ name: '<b id="inj">x</b>', code: '<i>', description: '<img src=x>', author: '<u>a</u>', tags: ['<s>'], image: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=' });
      Crosshairs.render();
      const cards = document.querySelectorAll('.xh-card');
      const card = cards[cards.length - 1];
      card.click();
      const out = {
        injected: document.getElementById('inj') !== null || document.querySelector('#xh-detail img:not(.xh-d-img)') !== null,
        name: card.querySelector('.xh-name').textContent,
        alt: card.querySelector('img').alt,
        src: card.querySelector('img').getAttribute('src'),
        canvas: card.querySelector('canvas'),
        dialogName: document.getElementById('xh-d-name').textContent,
        desc: document.getElementById('xh-d-desc').textContent,
        author: document.getElementById('xh-d-author').textContent,
        stage: document.querySelector('#xh-d-stage img').className,
      };
      CROSSHAIRS.pop();
      document.getElementById('xh-d-close').click();
      Crosshairs.render();
      return out;
    });
    assert.deepEqual(shown, {
      injected: false, name: '<b id="inj">x</b>', alt: '<b id="inj">x</b> preview', src: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=',
      canvas: null, dialogName: '<b id="inj">x</b>', desc: '<img src=x>', author: 'by <u>a</u>', stage: 'xh-d-img',
    });
  });
});

test('parse reads the primary profile of a code', async () => {
  const def = { color: '#ffffff', outline: true, outlineThickness: 1, outlineOpacity: 0.5, dot: false, dotSize: 2, dotOpacity: 1,
    inner: { show: true, thickness: 2, length: 6, offset: 3, opacity: 1 }, outer: { show: false, thickness: 2, length: 2, offset: 10, opacity: 1 } };
  const cases = [
    ['', {}],
    ['not a code at all', {}],
    [null, {}],
    ['0;P;c;5;d;1;z;3;a;1;0b;0;1b;0', { color: '#ffff00', dot: true, dotSize: 3, inner: { ...def.inner, show: false } }],
    ['0;P;c;8;u;FF3B4A;d;1', { color: '#FF3B4A', dot: true }],
    ['0;P;c;8;u;#ff3b4a99', { color: '#ff3b4a' }],
    ['0;P;c;7;u;FF3B4A', { color: '#ff00ea' }],
    ['0;P;c;8', { color: '#ffffff' }],
    ['0;P;c;9', { color: '#ffffff' }],
    ['0;P;c;1.5', { color: '#ffffff' }],
    ['0;P;c;8;u;zz00zz', { color: '#ffffff' }],
    // Without "P" the whole code is read; after P, a later A or S ends the primary profile.
    ['c;4;0l;9', { color: '#00ffff', inner: { ...def.inner, length: 9 } }],
    ['0;P;c;1;A;c;4;0l;9', { color: '#00ff00' }],
    ['0;P;c;1;S;c;4', { color: '#00ff00' }],
    [' 0 ; P ;; c ; 6 ; c ; 2 ', { color: '#a2ff00' }],
    ['0;P;d;1;z', { dot: true }],
    ['0;P;h;0', { outline: false }],
    ['0;P;h;2', { outline: false }],
    ['0;P;h;1;t;3;o;0.8', { outlineThickness: 3, outlineOpacity: 0.8 }],
    ['0;P;0t;x;0l;0;0o;-2', { inner: { ...def.inner, length: 0, offset: -2 } }],
    // Recognised keys with no effect still take their value, so it is not read as a key.
    ['0;P;0f;c;c;4', { color: '#00ffff' }],
    ['0;P;s;1;1b;1;1t;1;1l;3;1o;6;1a;0.5', { outer: { show: true, thickness: 1, length: 3, offset: 6, opacity: 0.5 } }],
  ];
  for (const [code, want] of cases) {
    assert.deepEqual(await page.evaluate((c) => Crosshairs.parse(c), code), { ...def, ...want }, String(code));
  }
});

describe('previews by their pixels', () => {
  const near = (p, q, tol = 3) => p.every((v, i) => Math.abs(v - q[i]) <= tol);
  const dark = (p, bg) => p[0] + p[1] + p[2] < bg[0] + bg[1] + bg[2] - 30;

  test('Classic Dot: a yellow dot inside a darker outline square, no arms', async () => {
    // scale 5: dot side 15, outline square 15 + 2 x 5 = 25, centred on (60, 60)
    const { box, img, bg } = await drawnBox('0;P;c;5;d;1;z;3;a;1;0b;0;1b;0', 5);
    assert.deepEqual([box.x0, box.y0, box.x1, box.y1], [47, 47, 72, 72]);
    assert.ok(near(img[60][60], [255, 255, 0]), String(img[60][60]));
    assert.ok(near(img[54][54], [255, 255, 0]) && near(img[66][66], [255, 255, 0]));
    for (const [y, x] of [[49, 60], [60, 49], [70, 60], [60, 70], [48, 48]]) {
      assert.ok(dark(img[y][x], bg[y][x]), `outline at ${x},${y}: ${img[y][x]}`);
    }
  });

  test('colours: the custom red, and c 7 ignoring u', async () => {
    const red = await pixels('0;P;c;8;u;FF3B4A;d;1;z;2;a;1;0b;0;1b;0', 5);
    assert.ok(near(red[60][60], [0xff, 0x3b, 0x4a]), String(red[60][60]));
    const pink = await pixels('0;P;c;7;u;FF3B4A;d;1;z;2;a;1;0b;0;1b;0', 5);
    assert.ok(near(pink[60][60], [0xff, 0x00, 0xea]), String(pink[60][60]));
  });

  test('an unreadable code draws the default outlined white cross', async () => {
    // scale 2: arms from 6 to 18 out, 4 wide, with 2 of outline on each side
    const { box, img, bg } = await drawnBox('%%%', 2);
    assert.deepEqual([box.x0, box.y0, box.x1, box.y1], [42, 42, 77, 77]);
    assert.ok(near(img[45][60], [255, 255, 255]) && near(img[60][75], [255, 255, 255]), 'arm pixels are white');
    assert.ok(dark(img[45][57], bg[45][57]) && dark(img[45][62], bg[45][62]), 'the arms carry an outline');
    assert.ok(near(img[60][60], bg[60][60], 2), 'the middle stays open');
  });

  test('outline flags, opacity, zero-length lines and the outer set', async () => {
    const noOutline = await drawnBox('0;P;h;2;0t;2;0l;6;0o;3', 2);
    assert.deepEqual([noOutline.box.x0, noOutline.box.y0, noOutline.box.x1, noOutline.box.y1], [42, 42, 77, 77]);
    assert.equal(noOutline.box.n, 4 * 12 * 4, 'four 12 x 4 arms, nothing around them');
    assert.equal((await drawnBox('0;P;0l;0;1b;0', 2)).box.n, 0);
    assert.equal((await drawnBox('0;P;0b;1;0l;0;1b;1;1l;0', 2)).box.n, 0);
    const outer = await drawnBox('0;P;h;0;0b;0;1b;1;1t;1;1l;3;1o;6;1a;1', 5);
    assert.deepEqual([outer.box.x0, outer.box.y0, outer.box.x1, outer.box.y1], [15, 15, 104, 104]);
    const faint = await pixels('0;P;h;0;0a;0.5;0l;6', 2);
    const bgPx = (await pixels('0;P;0b;0', 2))[45][60];
    assert.ok(near(faint[45][60], bgPx.map((v) => Math.round((v + 255) / 2)), 3), String(faint[45][60]));
  });
});

describe('dialog and copying', () => {
  test('a card opens the dialog, drawn on the next frame; close, backdrop and Escape close it', async () => {
    await page.click('.xh-card >> nth=3');
    const d = await page.evaluate(() => ({
      open: !document.getElementById('xh-detail').classList.contains('hidden'),
      name: document.getElementById('xh-d-name').textContent,
      author: document.getElementById('xh-d-author').textContent,
      desc: document.getElementById('xh-d-desc').textContent,
      code: document.getElementById('xh-d-code').textContent,
      tags: [...document.querySelectorAll('#xh-d-tags .xh-chip')].map((c) => c.textContent),
      drawn: document.querySelector('#xh-d-stage canvas').width,
    }));
    assert.deepEqual(d, {
      open: true, name: 'Dot + Cross', author: 'by Starter set', code: '0;P;c;7;d;1;z;2;a;1;0t;1;0l;3;0o;3;0a;1;1b;0',
      desc: 'Pink center dot with a small surrounding cross — dot for micro-adjust, lines for reference. Good hybrid.',
      tags: ['dot', 'cross', 'hybrid', 'pink'], drawn: 300,
    });
    await page.clock.runFor(50);
    const centre = await page.evaluate(() => {
      const c = document.querySelector('#xh-d-stage canvas');
      return [c.width, c.height, [...c.getContext('2d').getImageData(c.width / 2, c.height / 2, 1, 1).data].slice(0, 3)];
    });
    assert.deepEqual(centre, [220, 220, [0xff, 0x00, 0xea]]);
    await page.screenshot({ path: path.join(SCREENS, 'crosshairs-detail.png'), animations: 'disabled' });

    await page.click('#xh-d-close');
    assert.equal(await h.hidden(page, 'xh-detail'), true);
    await page.click('.xh-card >> nth=0');
    await page.mouse.click(5, 5);
    assert.equal(await h.hidden(page, 'xh-detail'), true, 'backdrop');
    await page.click('.xh-card >> nth=0');
    await page.click('#xh-d-desc');
    assert.equal(await h.hidden(page, 'xh-detail'), false, 'a click inside the box keeps it open');
    await page.keyboard.press('Escape');
    assert.equal(await h.hidden(page, 'xh-detail'), true, 'Escape');
    await page.keyboard.press('Escape');
    assert.equal(await h.hidden(page, 'xh-detail'), true);
  });

  test('each copy button is named by its crosshair; a card opens from the keyboard and gives the focus back', async () => {
    const names = await cardNames();
    for (const name of names) {
      const button = page.getByRole('button', { name: `Copy code of ${name}`, exact: true });
      assert.equal(await button.count(), 1, name);
      assert.equal(await button.textContent(), 'Copy code');
    }
    const focused = () => page.evaluate(() => {
      const a = document.activeElement;
      return a.id || (a.closest('.xh-card') ? `${a.className}:${a.textContent}` : a.tagName);
    });
    await page.focus('#xh-search');
    let steps = 0;
    while ((await focused()) !== 'xh-name xh-open:Classic Dot' && steps++ < 60) await page.keyboard.press('Tab');
    for (const [key, name] of [['Enter', 'Classic Dot'], [' ', 'Classic Dot']]) {
      await page.keyboard.press(key);
      assert.equal(await h.hidden(page, 'xh-detail'), false, JSON.stringify(key));
      assert.equal(await h.text(page, 'xh-d-name'), name);
      assert.equal(await focused(), 'xh-d-close');
      await page.keyboard.press('Escape');
      assert.equal(await h.hidden(page, 'xh-detail'), true);
      assert.equal(await focused(), `xh-name xh-open:${name}`);
    }
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'btn ghost small xh-copy:Copy code');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'xh-name xh-open:Small Cross');
  });

  test('copy: the code reaches the clipboard without opening the card; two copies in 1200 ms end on the label', async () => {
    const button = '.xh-card >> nth=6 >> .xh-copy';
    const look = () => page.evaluate(() => {
      const b = document.querySelectorAll('.xh-card .xh-copy')[6];
      return [b.textContent, b.classList.contains('ok')];
    });
    // The clipboard takes the text a promise later, in real time, and only then does a copy show
    // its label and start its 1200 ms: each copy is awaited before the fake clock moves on.
    await page.evaluate(() => {
      const write = navigator.clipboard.writeText.bind(navigator.clipboard);
      window.xhWrites = 0;
      navigator.clipboard.writeText = (t) => write(t).finally(() => { window.xhWrites++; });
    });
    const written = (n) => page.waitForFunction((k) => window.xhWrites === k, n);
    await page.click(button);
    await written(1);
    assert.deepEqual(await look(), ['Copied ✓', true]);
    assert.equal(await h.hidden(page, 'xh-detail'), true);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '0;P;c;8;u;FF3B4A;d;1;z;2;a;1;0b;0;1b;0');
    await page.clock.runFor(800);
    await page.click(button);
    await written(2);
    await page.clock.runFor(600);
    assert.deepEqual(await look(), ['Copied ✓', true], 'the second copy keeps its own 1200 ms');
    await page.clock.runFor(700);
    assert.deepEqual(await look(), ['Copy code', false]);

    await page.screenshot({ path: path.join(SCREENS, 'crosshairs.png'), animations: 'disabled' });

    await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('denied')); });
    await page.click('.xh-card >> nth=1');
    await page.click('#xh-d-copy');
    assert.equal(await h.text(page, 'xh-d-copy'), 'Copy failed');
    await page.clock.runFor(1200);
    assert.equal(await h.text(page, 'xh-d-copy'), 'Copy code');
    await page.keyboard.press('Escape');
  });
});
