// Fuzzes the Crosshairs view's share-code reader: codes mutated from the library's own records,
// read and drawn on a recording canvas. Every code must read without throwing, give a colour a
// canvas can use and draw with finite numbers only where the reader vouches for them.
// Usage: node crosshair_fuzz.mjs [--seconds N] [--seed S]
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const renderer = path.join(here, '..', '..', 'web', 'renderer');
const arg = (name, def) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? Number(process.argv[i + 1]) : def;
};
const seconds = arg('--seconds', 5);
let state = (arg('--seed', Date.now() % 2147483647) >>> 0) || 1;
console.log(`crosshair fuzz: seed ${state}, ${seconds} s`);

// The page's two scripts in a context of their own, as the page loads them.
const context = vm.createContext({ window: { devicePixelRatio: 1 }, console });
for (const file of ['crosshairs-data.js', 'crosshairs.js']) {
  vm.runInContext(fs.readFileSync(path.join(renderer, file), 'utf8'), context, { filename: file });
}
const { parse, draw } = vm.runInContext('Crosshairs', context);
const seeds = vm.runInContext('CROSSHAIRS.map((r) => r.code)', context);

const rand = () => {
  state = (state * 48271) % 2147483647;
  return state / 2147483647;
};
const pick = (list) => list[Math.floor(rand() * list.length)];
const KEYS = ['c', 'u', 'h', 't', 'o', 'd', 'z', 'a', 'b', 's', 'm', 'f', 'g', 'v', 'P', 'A', 'S',
  '0b', '0t', '0l', '0o', '0a', '1b', '1t', '1l', '1o', '1a', '0', '1', ''];
const VALUES = ['0', '1', '8', '9', '-1', '1e308', '-1e308', 'NaN', 'Infinity', '0x10', '1.5', ' 2 ', '',
  '#ff00ff', 'ff00ff', 'fff', 'zzzzzz', '\u{1F600}', '\u0000', '1'.repeat(400), '__proto__', 'constructor'];

function mutate(code) {
  let tokens = code.split(';');
  const n = 1 + Math.floor(rand() * 4);
  for (let k = 0; k < n; k++) {
    const i = Math.floor(rand() * (tokens.length + 1));
    switch (Math.floor(rand() * 6)) {
      case 0: tokens.splice(i, 0, pick(KEYS), pick(VALUES)); break;
      case 1: tokens.splice(i, 1); break;
      case 2: tokens[i] = pick(VALUES); break;
      case 3: tokens[i] = pick(KEYS); break;
      case 4: tokens = tokens.concat(pick(seeds).split(';')); break;
      default: {
        const s = tokens.join(';');
        const at = Math.floor(rand() * (s.length + 1));
        tokens = (s.slice(0, at) + String.fromCharCode(Math.floor(rand() * 128)) + s.slice(at)).split(';');
      }
    }
  }
  return tokens.join(';');
}

// A 2D context that records what it is given.
function canvas() {
  const calls = [];
  const ctx = new Proxy({}, {
    get: (target, prop) => (prop in target ? target[prop] : (...args) => {
      calls.push([prop, args]);
      return { addColorStop() {} };
    }),
    set: (target, prop, value) => {
      target[prop] = value;
      calls.push([prop, [value]]);
      return true;
    },
  });
  return { clientWidth: 160, clientHeight: 120, getContext: () => ctx, calls };
}

const COLOR = /^#([0-9a-f]{3,4}|[0-9a-f]{6})$/i;
function check(code) {
  const x = parse(code);
  if (!COLOR.test(x.color)) throw new Error(`colour ${JSON.stringify(x.color)}`);
  for (const k of ['outline', 'dot']) if (typeof x[k] !== 'boolean') throw new Error(`${k} not a flag`);
  for (const k of ['outlineThickness', 'outlineOpacity', 'dotSize', 'dotOpacity']) {
    if (!Number.isFinite(x[k])) throw new Error(`${k} = ${x[k]}`);
  }
  for (const set of [x.inner, x.outer]) {
    for (const k of ['thickness', 'length', 'offset', 'opacity']) {
      if (!Number.isFinite(set[k])) throw new Error(`line ${k} = ${set[k]}`);
    }
  }
  const c = canvas();
  draw(c, code, 2.4);
  for (const [prop, args] of c.calls) {
    if (prop === 'strokeStyle' || prop === 'fillStyle') {
      if (typeof args[0] === 'string' && !COLOR.test(args[0])) throw new Error(`${prop} ${args[0]}`);
    }
  }
}

for (const input of [undefined, null, '', ';;;', 'P', 'P;A', 42, ...seeds]) check(input);
const end = Date.now() + seconds * 1000;
let runs = 0;
while (Date.now() < end) {
  let code = pick(seeds);
  for (let depth = 0; depth < 4; depth++) {
    code = mutate(code);
    try {
      check(code);
    } catch (e) {
      console.error(`crosshair fuzz: code ${JSON.stringify(code)}: ${e.message}`);
      process.exit(1);
    }
    runs++;
  }
}
console.log(`crosshair fuzz: ${runs} codes`);
