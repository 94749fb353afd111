// The crosshair records shown by the Crosshairs view, in display order. Add a record here to
// add it to the library: name, code, description, optional author and image, tags.
'use strict';

const CROSSHAIRS = [
  {
    name: 'Classic Dot',
    code: '0;P;c;5;d;1;z;3;a;1;0b;0;1b;0',
    description: 'A single small yellow dot \u2014 no lines, no distraction. Forces clean crosshair placement and is superb for one-taps.',
    author: 'Starter set',
    tags: ['dot', 'minimal', 'static'],
  },
  {
    name: 'Small Cross',
    code: '0;P;c;5;h;0;0t;1;0l;3;0o;2;0a;1;0f;0;1b;0',
    description: 'Tight four-line cross with no center dot. The all-rounder \u2014 precise for rifles without covering the head at range.',
    author: 'Starter set',
    tags: ['cross', 'small', 'no-dot'],
  },
  {
    name: 'Pro Cyan',
    code: '0;P;c;4;h;0;0t;2;0l;4;0o;2;0a;1;0f;0;1b;0',
    description: 'Slightly thicker cyan cross. High visibility against dark angles; a very common pro-style setup.',
    author: 'Starter set',
    tags: ['cross', 'pro', 'cyan', 'no-dot'],
  },
  {
    name: 'Dot + Cross',
    code: '0;P;c;7;d;1;z;2;a;1;0t;1;0l;3;0o;3;0a;1;1b;0',
    description: 'Pink center dot with a small surrounding cross \u2014 dot for micro-adjust, lines for reference. Good hybrid.',
    author: 'Starter set',
    tags: ['dot', 'cross', 'hybrid', 'pink'],
  },
  {
    name: 'Wide White',
    code: '0;P;c;0;h;1;t;1;o;1;0t;2;0l;6;0o;3;0a;1;1b;0',
    description: 'Longer white cross with a thin outline for contrast. Easy to track while flicking; slightly more screen coverage.',
    author: 'Starter set',
    tags: ['cross', 'white', 'outline', 'wide'],
  },
  {
    name: 'Outer Brackets',
    code: '0;P;c;1;d;0;0b;0;1b;1;1t;1;1l;3;1o;6;1a;1',
    description: 'Only the outer lines, pulled away from center \u2014 leaves the middle totally open for spotting heads. Green for visibility.',
    author: 'Starter set',
    tags: ['outer', 'open-center', 'green'],
  },
  {
    name: 'Center Dot (custom red)',
    code: '0;P;c;8;u;FF3B4A;d;1;z;2;a;1;0b;0;1b;0',
    description: 'Small dot in a custom red (uses the `u` hex color). Handy example of a custom-colored crosshair.',
    author: 'Starter set',
    tags: ['dot', 'custom-color', 'red'],
  },
  {
    name: 'T-Cross',
    code: '0;P;c;5;h;0;0t;1;0l;4;0o;2;0a;1;1b;0',
    description: 'Compact cross favored for spray control \u2014 the short lines give a clean recoil reference without clutter.',
    author: 'Starter set',
    tags: ['cross', 'spray', 'small'],
  },
];
