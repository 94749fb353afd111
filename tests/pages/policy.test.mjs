// The pages under the served and the declared content security policy, and outside texts
// shown as text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import * as h from './harness.mjs';

const PNG_1X1 = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

const env = h.useBrowser();
let outside; // a second loopback origin that counts the requests it gets
let outsideHits = 0;
before(async () => {
  outside = http.createServer((req, res) => {
    outsideHits += 1;
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*' });
    res.end('reached');
  });
  await new Promise((r) => outside.listen(0, '127.0.0.1', r));
});
after(async () => {
  await new Promise((r) => outside.close(r));
});

const HELD = { tovrik_restore: { hold: true } };

test('the served policy is the program\'s, with one hash per script asset', async () => {
  const { page, context } = await h.openPage(env.browser, env.server, '/renderer/index.html', { replies: HELD });
  const response = await page.goto(env.server.origin + '/renderer/index.html');
  const policy = response.headers()['content-security-policy'];
  assert.equal(policy, env.server.policy);
  const scriptSrc = policy.split('; ').find((d) => d.startsWith('script-src '));
  assert.equal(scriptSrc.split(' ').filter((s) => s.startsWith("'sha256-")).length, 17);
  assert.equal(policy.split('; ').map((d) => d.split(' ')[0]).join(','),
    'default-src,script-src,style-src,img-src,connect-src,font-src');
  await context.close();
});

describe('no inline code runs', () => {
  test('an inline script block or inline handler added to the page does not run; the page still works', async () => {
    const html = h.readAsset('/renderer/index.html').toString('utf8').replace('</body>',
      '<script>window.__inlineRan = true;</script>' +
      '<button id="inline-btn" onclick="window.__handlerRan = true">x</button>' +
      `<img id="inline-img" src="${PNG_1X1}" onload="window.__onloadRan = true"></body>`);
    env.server.overrides.set('/renderer/index.html', html);
    try {
      const { page, context, errors } = await h.openPage(env.browser, env.server, '/renderer/index.html', { replies: HELD });
      await page.click('#inline-btn');
      await page.waitForFunction(() => document.getElementById('inline-img').complete);
      const ran = await page.evaluate(() => [window.__inlineRan, window.__handlerRan, window.__onloadRan]);
      assert.deepEqual(ran, [undefined, undefined, undefined]);
      // Nothing else was held back: the bridge and the shell script ran.
      assert.equal(await page.evaluate(() => typeof window.api.store.get + typeof App.enter), 'functionfunction');
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      env.server.overrides.delete('/renderer/index.html');
    }
  });

  test('script text made at run time does not run', async () => {
    // The probe is a script asset of its own, so it runs as page code (not as the test driver's).
    env.server.overrides.set('/renderer/probe.js', `
      window.__probe = {};
      try { eval('1'); window.__probe.eval = 'ran'; } catch (e) { window.__probe.eval = e.name; }
      try { new Function('return 1')(); window.__probe.fn = 'ran'; } catch (e) { window.__probe.fn = e.name; }
      setTimeout('window.__timerRan = true', 0);
      const s = document.createElement('script');
      s.textContent = 'window.__dynamicRan = true;';
      document.body.appendChild(s);
      document.body.insertAdjacentHTML('beforeend', '<img id="probe-img" src="data:," onerror="window.__insertedRan = true">');
      setTimeout(() => { window.__probe.timersDone = true; }, 1);
    `);
    env.server.overrides.set('/renderer/index.html', h.readAsset('/renderer/index.html').toString('utf8')
      .replace('</body>', '<script src="probe.js"></script></body>'));
    try {
      const { page, context } = await h.openPage(env.browser, env.server, '/renderer/index.html', { replies: HELD });
      await page.waitForFunction(() => window.__probe && window.__probe.timersDone &&
        document.getElementById('probe-img').complete);
      const got = await page.evaluate(() => ({
        eval: window.__probe.eval,
        fn: window.__probe.fn,
        ran: [window.__timerRan, window.__dynamicRan, window.__insertedRan],
      }));
      assert.deepEqual(got, { eval: 'EvalError', fn: 'EvalError', ran: [undefined, undefined, undefined] });
      await context.close();
    } finally {
      env.server.overrides.delete('/renderer/probe.js');
      env.server.overrides.delete('/renderer/index.html');
    }
  });

  test('page scripts carry no code evaluated from text', () => {
    for (const dir of ['renderer', 'overlay']) {
      for (const name of fs.readdirSync(path.join(h.UI_DIR, dir)).filter((n) => n.endsWith('.js'))) {
        const src = h.readAsset(`/${dir}/${name}`).toString('utf8');
        assert.doesNotMatch(src, /\beval\s*\(|new\s+Function\s*\(|set(Timeout|Interval)\s*\(\s*['"`]/, name);
      }
    }
  });
});

describe('network and images', () => {
  test('a page cannot reach any address by a request of its own', async () => {
    for (const key of ['/renderer/index.html', '/overlay/overlay.html']) {
      const { page, context } = await h.openPage(env.browser, env.server, key, { replies: HELD });
      const results = await page.evaluate(async (urls) => {
        const out = [];
        for (const url of urls) {
          try { await fetch(url); out.push('reached'); } catch (e) { out.push(e.name); }
        }
        const xhr = await new Promise((resolve) => {
          const r = new XMLHttpRequest();
          r.onload = () => resolve('reached');
          r.onerror = () => resolve('blocked');
          try { r.open('GET', urls[0]); r.send(); } catch (e) { resolve(e.name); }
        });
        out.push(xhr);
        return out;
      }, [`http://127.0.0.1:${outside.address().port}/`, `${env.server.origin}/renderer/app.js`]);
      assert.deepEqual(results, ['TypeError', 'TypeError', 'blocked'], key);
      await context.close();
    }
    assert.equal(outsideHits, 0);
  });

  test('the main page shows data images; the overlay page shows no image at all', async () => {
    const load = async (key, src) => {
      const { page, context } = await h.openPage(env.browser, env.server, key, { replies: HELD });
      const r = await page.evaluate((s) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('blocked');
        img.src = s;
        document.body.appendChild(img);
      }), src.startsWith('/') ? env.server.origin + src : src);
      await context.close();
      return r;
    };
    assert.equal(await load('/renderer/index.html', PNG_1X1), 'loaded');
    assert.equal(await load('/overlay/overlay.html', PNG_1X1), 'blocked');
    assert.equal(await load('/overlay/overlay.html', '/renderer/index.html'), 'blocked');
  });
});

describe('texts from outside are shown as text', () => {
  const MARKUP = '<img src=x onerror="window.__pwned=1"><b>bold</b> & "quoted"';

  const noMarkup = (page, id) => page.evaluate((i) => document.getElementById(i).children.length, id);

  test('account line, sign-in error and update message', async () => {
    const { page, context } = await h.openPage(env.browser, env.server, '/renderer/index.html', { replies: HELD });
    await page.evaluate((m) => App.enter({ email: m }), MARKUP);
    assert.equal(await h.text(page, 'who'), MARKUP);
    assert.equal(await noMarkup(page, 'who'), 0);
    await page.evaluate((m) => App.enter({ name: m }), MARKUP);
    assert.equal(await h.text(page, 'who'), MARKUP);

    await page.evaluate((m) => App.settle({ blocked: true, message: m, ok: false }), MARKUP);
    assert.equal(await h.text(page, 'login-error'), MARKUP);
    assert.equal(await noMarkup(page, 'login-error'), 0);
    await page.evaluate((m) => App.settle({ message: m, ok: false, updateRequired: true }), MARKUP);
    assert.equal(await h.text(page, 'login-update-msg'), MARKUP);
    assert.equal(await noMarkup(page, 'login-update-msg'), 0);

    await h.emit(page, 'updater:status', { state: 'available', version: MARKUP });
    assert.equal(await h.text(page, 'update-msg'), `Update ${MARKUP} available — downloading…`);
    assert.equal(await noMarkup(page, 'update-msg'), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await context.close();
  });
});
