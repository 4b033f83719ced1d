// The page's position drawn for the moment a frame is shown (web/shown.js)
// under Node, against simulated animation frames: a steady refresh, one that
// changes (a window moved to another display), a stall, late callbacks, the
// address's ?delay= and ?predict=, and the song's ends.
//
//     node shown_test.js web/shown.js
'use strict';

const fs = require('fs');

const [shownPath] = process.argv.slice(2);
if (!shownPath) {
  console.error('usage: node shown_test.js shown.js');
  process.exit(2);
}
const timing = Object.freeze({sampleRate: 44100, songFrames: 44100 * 136, patternTimeUnit: 88200, displayFrameMs: 1000 / 60});
const frameLatency = new Function('timing', fs.readFileSync(shownPath, 'utf8') + '\nreturn frameLatency;')(timing);
const framesPerMs = timing.sampleRate / 1000;

let failures = 0;
function check(condition, text) {
  if (!condition) {
    console.error('FAIL: ' + text);
    ++failures;
  }
}

// The address's options: [query, delayMs, predicted] or [query, words of the refusal].
const queries = [
  ['', 0, true],
  ['?delay=45', 45, true],
  ['?delay=-12.5', -12.5, true],
  ['?delay=+1000', 1000, true],  // the plus comes as a space
  ['?delay=%2B.5', 0.5, true],
  ['?delay=-1000&predict=0', -1000, false],
  ['?predict=1', 0, true],
  ['?delay=1000.5', '-1000 to 1000 (positive: the sound is late), not "1000.5".'],
  ['?delay=abc', 'not "abc".'],
  ['?delay=', 'not none.'],
  ['?delay', 'not none.'],
  ['?delay=Infinity', 'not "Infinity".'],
  ['?delay=0x10', 'not "0x10".'],
  ['?delay=10%20', 'not "10 ".'],
  ['?delay=--1', 'not "--1".'],
  ['?delay=1e2', 'not "1e2".'],
  ['?delay=' + '9'.repeat(40), 'not "' + '9'.repeat(24) + '\u2026".'],
  ['?predict=off', '?predict= takes 0 (draw the position read) or 1, not "off".'],
];
for (const [query, ...expected] of queries) {
  const drawing = frameLatency.options(new URLSearchParams(query));
  const name = query || 'no query';
  if (expected.length === 2) {
    check(drawing.fault === null && drawing.delayMs === expected[0] && drawing.predicted === expected[1],
          `${name}: ${JSON.stringify(drawing)}`);
  } else {
    check(typeof drawing.fault === 'string' && drawing.fault.endsWith(expected[0]) && !drawing.fault.includes('\n'),
          `${name}: the refusal is ${JSON.stringify(drawing.fault)}`);
  }
}

// Animation frames at the refresh each frame's entry gives (ms), each read
// `late` ms after its timestamp, the clock running from song frame
// `fromFrame` at 0 ms in steps of `stepMs`: per frame {frameTime, readAt,
// read, drawn, refreshMs}.
function simulate(refreshes, {delayMs = 0, predicted = true, late = () => 2, fromFrame = 44100, stepMs = 0} = {}) {
  const shown = frameLatency.open();
  const drawing = {delayMs, predicted, fault: null};
  const frames = [];
  let frameTime = 1000;
  for (const [index, refresh] of refreshes.entries()) {
    frameTime += refresh;
    const readAt = frameTime + late(index);
    const clockMs = stepMs ? Math.floor(readAt / stepMs) * stepMs : readAt;
    const read = Math.min(timing.songFrames, Math.max(0, fromFrame + Math.floor(clockMs * framesPerMs)));
    const drawn = frameLatency.position(shown, drawing, read, readAt, frameTime);
    frames.push({frameTime, readAt, read, drawn, refreshMs: shown.refreshMs});
  }
  return frames;
}

const clockAt = (ms, fromFrame = 44100) => fromFrame + ms * framesPerMs;
const steady = (count, refresh) => new Array(count).fill(refresh);
const neverBack = (frames) => frames.every((f, i) => i === 0 || f.drawn >= frames[i - 1].drawn);

// A steady 60 Hz: the refresh counted settles within a few frames, then holds;
// each frame draws what is heard one refresh after its timestamp.
{
  const refresh = 1000 / 60;
  const frames = simulate(steady(120, refresh), {late: (i) => (i * 7) % 5});  // callbacks 0 to 4 ms late
  const settled = frames.findIndex((f) => Math.abs(f.refreshMs - refresh) <= 2);
  check(settled >= 0 && settled <= 12, `60 Hz: the refresh counted settles after ${settled} frames`);
  const later = frames.slice(settled);
  check(later.every((f) => f.refreshMs === later[0].refreshMs), '60 Hz: the refresh counted moves after settling');
  const leads = later.map((f) => (f.drawn - clockAt(f.frameTime + f.refreshMs)) / framesPerMs);
  check(leads.every((ms) => ms <= 0 && ms > -0.1), `60 Hz: drawn ${Math.min(...leads)} to ${Math.max(...leads)} ms from the moment shown`);
  check(neverBack(frames), '60 Hz: the position drawn went back');
  // A clock that moves in steps of 20 ms, read between them.
  check(neverBack(simulate(steady(120, refresh), {late: (i) => (i * 7) % 5, stepMs: 20})),
        '60 Hz, a clock in steps: the position drawn went back');
}

// A window moved from a 60 Hz display to a 30 Hz one: the figure moves to the
// new refresh within a second, the position drawn running at 7/8 to 9/8 of
// the clock's pace meanwhile, never back.
{
  const frames = simulate([...steady(60, 1000 / 60), ...steady(60, 1000 / 30)]);
  const moved = frames.slice(60);
  const settled = moved.findIndex((f) => Math.abs(f.refreshMs - 1000 / 30) <= 2);
  check(settled >= 0 && moved[settled].frameTime - frames[59].frameTime <= 1000,
        `60 to 30 Hz: settled after ${settled} frames`);
  for (let i = 1; i < moved.length; ++i) {
    const pace = (moved[i].drawn - moved[i - 1].drawn) / (moved[i].read - moved[i - 1].read);
    check(pace >= 7 / 8 - 0.01 && pace <= 9 / 8 + 0.01, `60 to 30 Hz: frame ${i} drawn at ${pace.toFixed(3)} of the clock's pace`);
  }
  check(neverBack(frames), '60 to 30 Hz: the position drawn went back');
}

// A stall (one frame of half a second, a page shown again) and one late
// callback, past the moment its frame was expected: the refresh counted does
// not move, and the late frame draws no earlier than the position read.
{
  const refreshes = steady(90, 1000 / 60);
  refreshes[45] = 500;
  const frames = simulate(refreshes, {late: (i) => (i === 70 ? 30 : 2)});
  const settledMs = frames[40].refreshMs;
  check(frames.slice(40).every((f) => f.refreshMs === settledMs), 'a stall moved the refresh counted');
  check(frames[70].drawn === frames[70].read, `a late callback drew ${frames[70].drawn - frames[70].read} frames from the one read`);
  check(neverBack(frames), 'a stall: the position drawn went back');
}

// ?delay= moves the picture by what it says, predicted or not; ?predict=0
// draws the position read.
{
  const refreshes = steady(60, 1000 / 60);
  const plain = simulate(refreshes);
  for (const delayMs of [250, -250, 12.5]) {
    const moved = simulate(refreshes, {delayMs});
    const shift = Math.round(delayMs * framesPerMs);
    check(moved.every((f, i) => f.drawn === plain[i].drawn - shift), `?delay=${delayMs} does not move the picture by ${shift} frames`);
    const read = simulate(refreshes, {delayMs, predicted: false});
    check(read.every((f) => f.drawn === f.read - shift), `?delay=${delayMs}&predict=0 does not draw the position read less ${shift}`);
  }
}

// The song's ends: nothing before its start, nothing past its end, and a
// delay moves the last picture back from the end.
{
  const end = (options) => simulate(steady(30, 1000 / 60), {fromFrame: timing.songFrames - 44100, ...options}).pop();
  const last = end({});
  check(last.read === timing.songFrames && last.drawn === timing.songFrames, `the song's end draws ${last.drawn}`);
  check(end({delayMs: -500}).drawn === timing.songFrames, 'a negative delay draws past the end');
  check(end({delayMs: 250}).drawn === timing.songFrames - 11025, "a delay does not move the last picture back from the end");
  const start = simulate(steady(30, 1000 / 60), {delayMs: 1000, fromFrame: -50000});
  check(start.every((f) => f.drawn === 0), 'a delay draws before the song starts');
  const silent = simulate(steady(10, 1000 / 60), {fromFrame: -1e9});
  check(silent.every((f) => f.drawn === 0), 'a position drawn before the sound started');
}

process.exit(failures ? 1 : 0);
