// The drawing's scale (web/scale.js) under Node, against renderers made up
// here: a frame costs a fixed part and a part for every pixel, and a display
// shows it at the next of its refreshes. The scale falls as far as the frames
// need and stays, stays full where drawing is quick, follows a heavy stretch
// down and back up, and never swings; ?scale and ?full, and the pixel cap.
//
//     node scale_controller_test.js web/scale.js
'use strict';

const fs = require('fs');

const [scalePath] = process.argv.slice(2);
if (!scalePath) {
  console.error('usage: node scale_controller_test.js scale.js');
  process.exit(2);
}
const scaleText = fs.readFileSync(scalePath, 'utf8');

// A fresh copy of the script's state and functions.
function loadScale() {
  return new Function(scaleText + '\nreturn {frameScale, configureScale, scaledSize, noteFrameTime, restartFrameTimes};')();
}

let failures = 0;
function check(condition, text) {
  if (!condition) {
    console.error('FAIL: ' + text);
    ++failures;
  }
}

// Plays seconds of animation frames on a display refreshing every periodMs at
// a full size of width x height; costMs(pixels, ms) is the time a frame of
// that many pixels takes to draw at that moment. Returns every frame as
// {ms, scale, interval}.
function play(scale, {width = 1280, height = 720, periodMs = 1000 / 60, seconds = 60, costMs}) {
  const frames = [];
  let ms = 1000;
  while (ms < 1000 + seconds * 1000) {
    scale.noteFrameTime(ms);
    const [w, h] = scale.scaledSize(width, height);
    const interval = Math.max(1, Math.ceil(costMs(w * h, ms - 1000) / periodMs - 1e-9)) * periodMs;
    frames.push({ms: ms - 1000, scale: scale.frameScale.scale, interval});
    ms += interval;
  }
  return frames;
}

function scaleChanges(frames, fromMs = 0, toMs = Infinity) {
  let changes = 0;
  for (let i = 1; i < frames.length; ++i) {
    if (frames[i].ms >= fromMs && frames[i].ms < toMs && frames[i].scale !== frames[i - 1].scale) ++changes;
  }
  return changes;
}

function lastChangeMs(frames, fromMs = 0) {
  let at = fromMs;
  for (let i = 1; i < frames.length; ++i) {
    if (frames[i].ms >= fromMs && frames[i].scale !== frames[i - 1].scale) at = frames[i].ms;
  }
  return at;
}

// Frames a second over [fromMs, toMs).
function fps(frames, fromMs, toMs) {
  const inside = frames.filter((f) => f.ms >= fromMs && f.ms < toMs);
  return inside.length / ((toMs - fromMs) / 1000);
}

const floorScale = 0.25;
const perPixel = (msAtFull, fixedMs = 1) => (pixels) => fixedMs + msAtFull * pixels / (1280 * 720);

// ---- Renderers of every speed --------------------------------------------

// settled: the scale after the first seconds; quickest: the frame rate it
// holds there, at least.
const renderers = [
  {name: 'quick (5 ms a frame at full)', costMs: perPixel(5), settled: 1, holds: 59},
  {name: 'a little slow (24 ms at full)', costMs: perPixel(24), settled: [0.841, 0.707], holds: 55},
  {name: 'four times too slow (70 ms at full)', costMs: perPixel(70), settled: [0.5, 0.42], holds: 55},
  // The cost moving by two fifths either way every few seconds, as a camera's
  // view does: the scale may step, but does not swing.
  {name: 'wobbling (40 ms at full, \u00b140%)', costMs: (pixels, ms) => perPixel(40 * (1 + 0.4 * Math.sin(ms / 700)))(pixels),
   settled: [0.595, 0.5, 0.42], holds: 45},
  {name: 'software (20 s at full)', costMs: perPixel(20000), settled: floorScale, holds: 0.3},
  {name: 'too slow even at the floor (400 ms at full)', costMs: perPixel(400), settled: floorScale, holds: 2},
];

for (const renderer of renderers) {
  const scale = loadScale();
  const frames = play(scale, {costMs: renderer.costMs, seconds: 120});
  const settledMs = lastChangeMs(frames, 0);
  const end = frames[frames.length - 1];
  const wanted = [].concat(renderer.settled);
  check(wanted.includes(end.scale), `${renderer.name}: settles at ${end.scale}, not ${wanted.join(' or ')}`);
  // Steady: after the first 20 s, never more than a try one level up and
  // back in any 10 s, and in all at most a few such tries.
  for (let from = 20000; from < 110000; from += 1000) {
    check(scaleChanges(frames, from, from + 10000) <= 2,
          `${renderer.name}: the scale changes ${scaleChanges(frames, from, from + 10000)} times in 10 s from ${from} ms`);
  }
  check(scaleChanges(frames, 20000) <= 8, `${renderer.name}: ${scaleChanges(frames, 20000)} changes after 20 s`);
  const held = fps(frames, 20000, 120000);
  check(held >= renderer.holds, `${renderer.name}: ${held.toFixed(1)} frames a second, not ${renderer.holds}`);
  console.log(`${renderer.name}: scale ${end.scale}, ${held.toFixed(1)} frames/s, last change ${(settledMs / 1000).toFixed(1)} s, ` +
              `${scaleChanges(frames, 20000)} changes after 20 s`);
}

// Whatever the renderer, a frame rate below 30 a second lasts no longer than
// a window or two while the scale can still fall.
for (const msAtFull of [30, 60, 150, 500]) {
  const scale = loadScale();
  const frames = play(scale, {costMs: perPixel(msAtFull), seconds: 30});
  const slowAboveFloor = frames.filter((f) => f.ms > 3000 && f.scale > floorScale && f.interval > 1000 / 30);
  check(slowAboveFloor.length === 0,
        `${msAtFull} ms at full: ${slowAboveFloor.length} frames slower than 30 a second above the floor after 3 s`);
}

// ---- A heavy stretch --------------------------------------------------------

{
  // 12 ms a frame at full, four times that from 20 s to 40 s.
  const heavy = (pixels, ms) => perPixel(ms >= 20000 && ms < 40000 ? 48 : 12)(pixels);
  const scale = loadScale();
  const frames = play(scale, {costMs: heavy, seconds: 80});
  const at = (ms) => frames.filter((f) => f.ms <= ms).pop().scale;
  const down = frames.find((f) => f.ms >= 20000 && f.scale < 1);
  check(at(19900) === 1, `before the heavy stretch the scale is ${at(19900)}`);
  check(down && down.ms < 21500, `the scale falls ${down ? down.ms - 20000 : 'never'} ms after the heavy stretch begins`);
  check(at(39900) <= 0.595 && at(39900) >= 0.42, `in the heavy stretch the scale is ${at(39900)}`);
  check(fps(frames, 22000, 40000) >= 55, `in the heavy stretch ${fps(frames, 22000, 40000).toFixed(1)} frames a second`);
  check(at(80000) === 1, `after the heavy stretch the scale comes back to ${at(80000)}`);
  const back = frames.find((f) => f.ms >= 40000 && f.scale === 1);
  console.log(`heavy stretch: down ${down.ms - 20000} ms after it begins, to ${at(39900)}; back at full ` +
              `${((back.ms - 40000) / 1000).toFixed(1)} s after it ends`);
}

// Quick frames, then a window made 16 times the pixels on a software
// renderer: the first long frame lowers the scale by itself, though the window
// it ends is full of quick ones.
{
  const resized = (pixels, ms) => (ms < 10000 ? perPixel(5) : perPixel(16 * 20000))(pixels);
  const scale = loadScale();
  const frames = play(scale, {costMs: resized, seconds: 400});
  const firstLong = frames.find((f) => f.ms >= 10000);
  const down = frames.find((f) => f.scale < 1);
  check(down && down.ms === firstLong.ms + firstLong.interval,
        `after the first frame of ${firstLong.interval} ms the scale falls ${down ? `at ${down.ms} ms` : 'never'}`);
  check(down.scale === floorScale && scaleChanges(frames) === 1, `the scale falls to ${down.scale}, then changes again`);
}

// A display of 144 Hz shows the headroom: the scale rises without tries.
{
  const scale = loadScale();
  scale.frameScale.level = 8;
  scale.frameScale.scale = floorScale;
  const frames = play(scale, {costMs: perPixel(4), periodMs: 1000 / 144, seconds: 20});
  check(frames[frames.length - 1].scale === 1, `at 144 Hz, 4 ms at full: the scale stays at ${frames[frames.length - 1].scale}`);
}

// A pause (a hidden page) is no frame: after restartFrameTimes the gap does
// not count.
{
  const scale = loadScale();
  scale.noteFrameTime(1000);
  scale.restartFrameTimes();
  scale.noteFrameTime(60000);
  for (let ms = 60016; ms < 62000; ms += 16) scale.noteFrameTime(ms);
  check(scale.frameScale.scale === 1, `after a pause the scale is ${scale.frameScale.scale}`);
}

// ---- The address and the pixel cap -----------------------------------------

const sizes = [
  // query, full size, drawing size, fixed
  ['', [1280, 720], [1280, 720], false],
  ['', [3840, 2160], [1920, 1080], false],
  ['', [3440, 1440], [2225, 931], false],  // the cap is on pixels: the shape stays
  ['?full', [3840, 2160], [3840, 2160], false],
  ['?scale=0.5', [1280, 720], [640, 360], true],
  ['?scale=0.3', [1920, 1080], [576, 324], true],
  ['?scale=0.5', [3840, 2160], [960, 540], true],
  ['?full&scale=0.5', [3840, 2160], [1920, 1080], true],
  ['?scale=4', [1280, 720], [1280, 720], true],
  ['?scale=0.0001', [1280, 720], [1, 1], true],
  ['?scale=abc', [1280, 720], [1280, 720], false],
  ['?scale=-1', [1280, 720], [1280, 720], false],
  ['?scale', [1280, 720], [1280, 720], false],
];
for (const [query, full, drawn, fixed] of sizes) {
  const scale = loadScale();
  scale.configureScale(new URLSearchParams(query));
  const size = scale.scaledSize(...full);
  check(size[0] === drawn[0] && size[1] === drawn[1], `${query || 'no query'}: ${full.join('x')} draws at ${size.join('x')}, ` +
        `not ${drawn.join('x')}`);
  check(scale.frameScale.fixed === fixed, `${query || 'no query'}: the scale is ${fixed ? 'not ' : ''}fixed`);
}

// A fixed scale holds on the slowest renderer, and still reports the rate.
{
  const scale = loadScale();
  scale.configureScale(new URLSearchParams('?scale=1'));
  const frames = play(scale, {costMs: perPixel(500), seconds: 20});
  check(scaleChanges(frames) === 0 && scale.frameScale.scale === 1, 'a fixed scale moved');
  check(Math.abs(scale.frameScale.fps - 2) < 0.1, `a fixed scale reports ${scale.frameScale.fps} frames a second, not 2`);
}

process.exit(failures ? 1 : 0);
