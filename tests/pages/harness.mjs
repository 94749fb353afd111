// Page-test harness: serves the built pages over loopback with the headers the shell sends,
// drives the machine's own Chromium, and puts a fake shell object into every page before the
// page's scripts, so the real bridge and page scripts run against it.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

export const UI_DIR = process.env.TSD_UI_DIR || path.resolve(here, '../../build/test/ui');
if (!fs.existsSync(path.join(UI_DIR, 'renderer/index.html'))) {
  throw new Error(`no built pages in ${UI_DIR}: build tsd_web and set TSD_UI_DIR`);
}

const TYPES = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript' };

export function readAsset(key) {
  return fs.readFileSync(path.join(UI_DIR, key));
}

// A build setting as the build wrote it into a page script.
export function pageSetting(key, name) {
  const m = readAsset(key).toString('utf8').match(new RegExp(`const ${name} = '([^']*)'`));
  if (!m) throw new Error(`${name} not found in ${key}`);
  return m[1];
}

function allKeys(dir = UI_DIR, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? allKeys(path.join(dir, e.name), `${prefix}/${e.name}`) : [`${prefix}/${e.name}`]);
}

// The policy the shell sends with pages: from the program itself when the build names its
// printer, else rebuilt here from the same rule (base policy + one hash per script, key order).
export function servedPolicy() {
  if (process.env.TSD_POLICY_TOOL) return execFileSync(process.env.TSD_POLICY_TOOL, { encoding: 'utf8' }).trim();
  const hashes = allKeys().filter((k) => k.endsWith('.js')).sort()
    .map((k) => `'sha256-${crypto.createHash('sha256').update(readAsset(k)).digest('base64')}'`);
  return `default-src 'self'; script-src 'self' ${hashes.join(' ')}; style-src 'self' 'unsafe-inline'; ` +
    "img-src 'self' data:; connect-src 'none'; font-src 'self'";
}

// Serves the page folder by exact key; `overrides` replaces a key's body for one test.
export async function startServer() {
  const policy = servedPolicy();
  const overrides = new Map();
  const keys = new Set(allKeys());
  const server = http.createServer((req, res) => {
    const key = new URL(req.url, 'http://127.0.0.1').pathname;
    const body = overrides.has(key) ? Buffer.from(overrides.get(key)) : (keys.has(key) ? readAsset(key) : null);
    if (req.method !== 'GET' || body === null) {
      res.writeHead(404, { 'Content-Type': 'text/plain', 'X-Content-Type-Options': 'nosniff' });
      res.end();
      return;
    }
    const type = TYPES[path.extname(key)] || 'application/octet-stream';
    const headers = { 'Content-Type': type, 'X-Content-Type-Options': 'nosniff', 'Cache-Control': 'no-store' };
    if (type === 'text/html') headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    policy,
    overrides,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Playwright gives every launch a fresh, temporary profile folder of its own.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.TSD_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// The fake shell object. `replies` maps a command to {value}, {error} (the rejection value),
// {hold: true} (answered later through __fake.resolve / __fake.reject) or, for store_get,
// {store: {key: value}} (a stored key's value, else the call's default). Unlisted commands answer null.
function fakeShell(replies) {
  const fake = {
    calls: [],
    listeners: {},
    replies,
    held: {},
    emit(name, payload) {
      for (const h of fake.listeners[name] || []) h({ event: name, payload });
    },
    resolve(cmd, value) {
      const p = (fake.held[cmd] || []).shift();
      if (p) p.resolve(value);
    },
    reject(cmd, value) {
      const p = (fake.held[cmd] || []).shift();
      if (p) p.reject(value);
    },
    count(cmd) {
      return fake.calls.filter((c) => c[0] === cmd).length;
    },
  };
  window.__fake = fake;
  window.__TSD__ = {
    core: {
      invoke(cmd, args) {
        fake.calls.push([cmd, args === undefined ? null : JSON.parse(JSON.stringify(args))]);
        const r = fake.replies[cmd];
        if (r && r.hold) {
          return new Promise((resolve, reject) => (fake.held[cmd] = fake.held[cmd] || []).push({ resolve, reject }));
        }
        if (r && 'error' in r) return Promise.reject(r.error);
        if (r && r.store) return Promise.resolve(args.key in r.store ? r.store[args.key] : args.def);
        return Promise.resolve(r && 'value' in r ? r.value : null);
      },
    },
    event: {
      listen(name, handler) {
        (fake.listeners[name] = fake.listeners[name] || []).push(handler);
        return Promise.resolve(fake.calls.length);
      },
    },
  };
}

// Opens a page with the fake shell (or none, with shell: false) and optionally fake timers.
export async function openPage(browser, server, key, { replies = {}, shell = true, clock = false, viewport } = {}) {
  const context = await browser.newContext({ viewport: viewport || { width: 1180, height: 820 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // Paused fake time: timers fire only when a test moves the clock on. The clock runs from its
  // install until the pause, so on a loaded machine the pause must lie well ahead of the install.
  if (clock) {
    await page.clock.install({ time: new Date('2026-03-01T11:58:01Z') });
    await page.clock.pauseAt(new Date('2026-03-01T12:00:01Z'));
  }
  if (shell) await page.addInitScript(fakeShell, replies);
  await page.goto(server.origin + key);
  return { page, context, errors };
}

export const calls = (page, cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => x[0] === c).map((x) => x[1]), cmd);
export const count = (page, cmd) => page.evaluate((c) => window.__fake.count(c), cmd);
export const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload]);
export const resolveHeld = (page, cmd, value) => page.evaluate(([c, v]) => window.__fake.resolve(c, v), [cmd, value]);
export const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
export const hidden = (page, id) => page.evaluate((i) => {
  const el = document.getElementById(i);
  return el.classList.contains('hidden') || getComputedStyle(el).display === 'none';
}, id);

// One server and one browser for a test file: registers the hooks and returns where they live.
// A file's own before hooks await env.ready (hooks of one level need not run one after another).
export function useBrowser() {
  let ready;
  const env = { server: null, browser: null, ready: new Promise((r) => { ready = r; }) };
  before(async () => {
    env.server = await startServer();
    env.browser = await launchBrowser();
    ready();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}
