// The page's drawing scale (web/scale.js) on the module's rules under Node:
// the address's ?scale and ?full reach them, the size drawn and each change
// come back, and a pause is no frame. The rules themselves are tested
// once, in C++ (tests/shell/frame_scale_test.cpp).
//
//     node scale_glue_test.js web/scale.js tarnwick-module.wasm
'use strict';

const fs = require('fs');

const [scalePath, modulePath] = process.argv.slice(2);
if (!scalePath || !modulePath) {
  console.error('usage: node scale_glue_test.js scale.js tarnwick-module.wasm');
  process.exit(2);
}
const scaleText = fs.readFileSync(scalePath, 'utf8');
const moduleBytes = fs.readFileSync(modulePath);

let failures = 0;
function check(condition, text) {
  if (!condition) {
    console.error('FAIL: ' + text);
    ++failures;
  }
}

// A fresh copy of the script's object on a fresh module.
async function loadScale(query) {
  const scale = new Function(scaleText + '\nreturn frameScale;')();
  await scale.load(moduleBytes);
  scale.configure(new URLSearchParams(query));
  return scale;
}

// Frames of 100 ms from 1000 ms until ms: the scale's changes, [ms, scale].
function slowFrames(scale, until) {
  const changes = [];
  for (let ms = 1000; ms < until; ms += 100) {
    if (scale.note(ms)) changes.push([ms, scale.rules.scaleValue()]);
  }
  return changes;
}

async function main() {
  const sizes = [
    // query, full size, drawing size, fixed
    ['', [1280, 720], [1280, 720], false],
    ['', [3840, 2160], [1920, 1080], false],
    ['?full', [3840, 2160], [3840, 2160], false],
    ['?scale=0.5', [1280, 720], [640, 360], true],
    ['?full&scale=0.5', [3840, 2160], [1920, 1080], true],
    ['?scale=4', [1280, 720], [1280, 720], true],
    ['?scale=abc', [1280, 720], [1280, 720], false],
    ['?scale=-1', [1280, 720], [1280, 720], false],
    ['?scale', [1280, 720], [1280, 720], false],
  ];
  for (const [query, full, drawn, fixed] of sizes) {
    const scale = await loadScale(query);
    const size = scale.size(...full);
    const name = query || 'no query';
    check(size[0] === drawn[0] && size[1] === drawn[1], `${name}: ${full.join('x')} draws at ${size.join('x')}, not ${drawn.join('x')}`);
    // A fixed scale holds through slow frames; any other falls.
    const changes = slowFrames(scale, 4000);
    check((changes.length === 0) === fixed, `${name}: the scale is ${fixed ? 'not ' : ''}fixed (changes ${JSON.stringify(changes)})`);
  }

  // Frames of 100 ms: the scale falls, and each change is told.
  {
    const scale = await loadScale('');
    const changes = slowFrames(scale, 4000);
    const now = scale.rules.scaleValue();
    check(changes.length >= 1 && changes.every(([ms, s]) => ms >= 1000 && s < 1),
          `after slow frames the changes are ${JSON.stringify(changes)}`);
    check(changes.length && now === changes[changes.length - 1][1], 'the scale is not the last change');
    const [w] = scale.size(1280, 720);
    check(w === Math.floor(1280 * now + 1e-6), `at scale ${now} 1280 draws ${w} wide`);
  }

  // A pause (a hidden page) is no frame.
  {
    const scale = await loadScale('');
    scale.note(1000);
    scale.restart();
    let changed = false;
    for (let ms = 60000; ms < 62000; ms += 16) changed = scale.note(ms) || changed;
    check(scale.rules.scaleValue() === 1 && !changed, 'a pause changed the scale');
  }
  process.exit(failures ? 1 : 0);
}

main();
