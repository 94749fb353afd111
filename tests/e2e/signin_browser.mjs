// The test desktop's web browser: the program opens the sign-in page through the desktop's
// default https handler, which runs this with the address. It drives the machine's own Chromium
// (headless) through the fake service's sign-in form and writes what the program's loopback
// listener answered into the folder given by --out (result.json), and screenshots into --shots
// (the form and the result page, named by --names when given).
//
//   node signin_browser.mjs --out DIR --shots DIR [--names FORM.png,RESULT.png] --spki PIN
//                           --map "MAP host:443 127.0.0.1:PORT" URL
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../pages/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const args = process.argv.slice(2);
const opt = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
const url = args[args.length - 1];
const out = opt('--out');
const shots = opt('--shots');
const [formShot, resultShot] = (opt('--names') || 'account-browser-form.png,account-browser-signed-in.png').split(',');
fs.mkdirSync(out, { recursive: true });
fs.mkdirSync(shots, { recursive: true });
const result = { url };
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    `--host-resolver-rules=${opt('--map')}`, `--ignore-certificate-errors-spki-list=${opt('--spki')}`],
});
try {
  const page = await browser.newPage({ viewport: { width: 900, height: 600 } });
  const callback = page.waitForResponse((r) => r.url().startsWith('http://127.0.0.1:') && new URL(r.url()).pathname === '/cb',
    { timeout: 60000 });
  await page.goto(url);
  await page.screenshot({ path: path.join(shots, formShot) });
  await page.click('#approve');
  const r = await callback;
  result.status = r.status();
  result.body = await r.text();
  await page.waitForLoadState('load');
  await page.screenshot({ path: path.join(shots, resultShot) });
} catch (e) {
  result.error = String(e && e.message ? e.message : e);
} finally {
  await browser.close();
}
fs.writeFileSync(path.join(out, 'result.json.tmp'), JSON.stringify(result));
fs.renameSync(path.join(out, 'result.json.tmp'), path.join(out, 'result.json'));
