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

// A fresh copy of the script's state and functions on a fresh module.
async function loadScale(query) {
  const scale = new Function(scaleText + '\nreturn {frameScale, loadScale, configureScale, scaledSize, noteFrameTime, restartFrameTimes};')();
  await scale.loadScale(moduleBytes);
  scale.configureScale(new URLSearchParams(query));
  return scale;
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
    const size = scale.scaledSize(...full);
    const name = query || 'no query';
    check(size[0] === drawn[0] && size[1] === drawn[1], `${name}: ${full.join('x')} draws at ${size.join('x')}, not ${drawn.join('x')}`);
    check((scale.frameScale.rules.scaleFixed() === 1) === fixed, `${name}: the scale is ${fixed ? 'not ' : ''}fixed`);
  }

  // Frames of 100 ms: the scale falls, and each change is told.
  {
    const scale = await loadScale('');
    const changes = [];
    for (let ms = 1000; ms < 4000; ms += 100) {
      if (scale.noteFrameTime(ms)) changes.push([ms, scale.frameScale.scale]);
    }
    const fps = scale.frameScale.rules.scaleFps();
    check(changes.length >= 1 && changes.every(([ms, s]) => ms >= 1000 && s < 1),
          `after slow frames the changes are ${JSON.stringify(changes)}`);
    check(changes.length && scale.frameScale.scale === changes[changes.length - 1][1], 'the scale is not the last change');
    check(Math.abs(fps - 10) < 0.01, `frames of 100 ms give ${fps} frames a second`);
    const [w] = scale.scaledSize(1280, 720);
    check(w === Math.floor(1280 * scale.frameScale.scale + 1e-6), `at scale ${scale.frameScale.scale} 1280 draws ${w} wide`);
  }

  // A pause (a hidden page) is no frame.
  {
    const scale = await loadScale('');
    scale.noteFrameTime(1000);
    scale.restartFrameTimes();
    let changed = false;
    for (let ms = 60000; ms < 62000; ms += 16) changed = scale.noteFrameTime(ms) || changed;
    check(scale.frameScale.scale === 1 && !changed, 'a pause changed the scale');
  }
  process.exit(failures ? 1 : 0);
}

main();
