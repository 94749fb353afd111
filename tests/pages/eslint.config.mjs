// The linter of the pages' scripts, the shell's page scripts and these tests: names used but
// defined nowhere (no-undef) and names defined but never used (no-unused-vars), nothing else.
// Paths are from the repository root, so run it there (scripts/lint.sh does):
//   tests/pages/node_modules/.bin/eslint -c tests/pages/eslint.config.mjs web platform/linux/scripts tests/pages
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import globals from 'globals';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The pages; each loads its scripts with <script src> tags as plain scripts, sharing one global scope.
const PAGES = ['web/renderer/index.html', 'web/overlay/overlay.html'];

// What each page script defines for the other scripts of its page: top-level names, or window
// properties the others read bare. A script reads only the names the other scripts of its own
// pages define, so a name from the wrong page, or from no script at all, is an undefined name.
const SHARED = {
  'web/renderer/shell-bridge.js': ['api', 'overlayApi'],
  'web/renderer/crosshairs-data.js': ['CROSSHAIRS'],
  'web/renderer/crosshairs.js': ['Crosshairs'],
  'web/renderer/buy.js': ['Buy'],
  'web/renderer/spike.js': ['Spike'],
  'web/renderer/monitor.js': ['Monitor'],
  'web/renderer/sens.js': ['$', 'Sens'],
  'web/renderer/trends.js': ['Trends'],
  'web/renderer/maps.js': ['Maps'],
  'web/renderer/agents.js': ['Agents'],
  'web/renderer/matches.js': ['Matches'],
  'web/renderer/live.js': ['Live'],
  'web/renderer/setup.js': ['Setup'],
  'web/renderer/auth.js': ['Auth'],
  'web/renderer/app.js': ['App'],
};

// The shell's object, put into every page before the page's own scripts
// (platform/linux/scripts/shell_init.js); the pages reach the shell only through it.
const SHELL = { __TSD__: 'readonly' };

const escapeRegExp = (s) => s.replace(/[$()*+.?[\\\]^{|}]/g, '\\$&');

// A name in SHARED that its script does not define would hide the very fault this linter is for.
for (const [file, names] of Object.entries(SHARED)) {
  const text = fs.readFileSync(path.join(ROOT, file), 'utf8');
  for (const name of names) {
    const n = escapeRegExp(name);
    const defined = new RegExp(`^(?:(?:const|let|var|function|class)\\s+${n}|\\s*window\\.${n}\\s*=)(?![\\w$])`, 'm');
    if (!defined.test(text)) throw new Error(`eslint.config.mjs: ${file} does not define ${name}, which SHARED says it shares`);
  }
}

function scriptsOf(page) {
  const html = fs.readFileSync(path.join(ROOT, page), 'utf8');
  const dir = path.posix.dirname(page);
  return [...html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g)].map((m) => path.posix.normalize(path.posix.join(dir, m[1])));
}

const readonly = (names) => Object.fromEntries(names.map((n) => [n, 'readonly']));

// Caught errors named _ are ignored on purpose.
const UNUSED = { caughtErrorsIgnorePattern: '^_' };

// Per page script: the names of the page's other scripts to read, and its own shared names,
// which only the other scripts use.
const pageScripts = PAGES.flatMap((page) => {
  const scripts = scriptsOf(page);
  return scripts.map((file) => {
    const own = SHARED[file] || [];
    const others = scripts.filter((s) => s !== file).flatMap((s) => SHARED[s] || []);
    const rule = own.length ? { ...UNUSED, varsIgnorePattern: `^(?:${own.map(escapeRegExp).join('|')})$` } : UNUSED;
    return {
      files: [file],
      languageOptions: { globals: readonly(others) },
      rules: { 'no-unused-vars': ['error', rule] },
    };
  });
});

export default [
  {
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: { 'no-undef': 'error', 'no-unused-vars': ['error', UNUSED] },
  },
  {
    files: ['web/**/*.js', 'platform/linux/scripts/*.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.browser, ...SHELL } },
  },
  ...pageScripts,
  // The tests run in Node, but the functions they hand to page.evaluate run in the page, with the
  // browser's names and the pages' own.
  {
    files: ['tests/pages/**/*.mjs'],
    languageOptions: {
      sourceType: 'module',
      globals: { ...globals.node, ...globals.browser, ...SHELL, ...readonly(Object.values(SHARED).flat()) },
    },
  },
];
