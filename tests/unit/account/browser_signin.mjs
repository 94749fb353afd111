// Drives the machine's own Chromium through one browser sign-in against the fake service and
// prints, as one JSON line, what the program's loopback listener answered: for each /cb response
// its address, status, headers and body (or why the body could not be read), and any /cb request
// that failed.
//
//   node browser_signin.mjs PLAN_FILE
//
// PLAN_FILE: {"url": sign-in address, "spki": the fake's key pin, "shots": folder, "steps": [...]}
// with steps {"open": true} (the sign-in page), {"click": selector} (and wait for the callback),
// {"callback": "?query"} (the listener's /cb directly), {"fetch": path} (from the callback page),
// {"text": selector} (its text, into "texts"), {"shot": name}.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../pages/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const plan = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const redirect = new URL(new URL(plan.url).searchParams.get('redirect'));
const listener = redirect.origin;

const browser = await chromium.launch({
  executablePath: process.env.TSD_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    `--ignore-certificate-errors-spki-list=${plan.spki}`, ...(plan.args || [])],
});
const out = { callbacks: [], failed: [], fetches: [], pages: [], texts: [] };
try {
  const page = await browser.newPage();
  // A response's body can be read only until the page navigates away, so every step waits for
  // the reads its own navigations started before the next step may navigate.
  const bodies = [];
  page.on('response', (r) => {
    if (!r.url().startsWith(listener + '/cb')) return;
    const seen = { url: r.url(), status: r.status(), headers: r.headers() };
    bodies.push(r.text().then((body) => ({ ...seen, type: r.headers()['content-type'] || '', body }),
      (e) => ({ ...seen, type: '', body: null, error: String(e && e.message ? e.message : e) })));
  });
  page.on('requestfailed', (r) => {
    if (r.url().startsWith(listener + '/cb')) out.failed.push({ url: r.url(), error: r.failure()?.errorText });
  });
  for (const step of plan.steps) {
    if (step.open) {
      const r = await page.goto(plan.url);
      out.pages.push(r ? r.status() : 0);
    } else if (step.click) {
      await Promise.all([page.waitForURL((u) => u.href.startsWith(listener), { timeout: 30000 }), page.click(step.click)]);
      await page.waitForLoadState('load');
    } else if (step.callback !== undefined) {
      await page.goto(listener + '/cb' + step.callback);
    } else if (step.fetch) {
      out.fetches.push(await page.evaluate(async (p) => {
        const r = await fetch(p);
        return { status: r.status, body: await r.text(), type: r.headers.get('content-type') };
      }, step.fetch));
    } else if (step.text) {
      out.texts.push(await page.textContent(step.text));
    } else if (step.shot) {
      fs.mkdirSync(plan.shots, { recursive: true });
      await page.screenshot({ path: path.join(plan.shots, step.shot + '.png') });
    }
    await Promise.all(bodies);
  }
  out.callbacks = await Promise.all(bodies);
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(out) + '\n');
