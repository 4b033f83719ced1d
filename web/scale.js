// The size the page draws at: a scale of the full size (the canvas on screen
// in device pixels, at most the screen's), chosen from how long the frames
// take, so that the picture keeps its frame rate where drawing every pixel
// would make a slide show. The canvas is stretched back to the window by CSS.
//
//     configureScale(query);              // once: ?full lifts the pixel cap, ?scale=N fixes the scale
//     restartFrameTimes();                // when a run ends: the time until the next is no frame's
//     noteFrameTime(performance.now());   // at every animation frame, before drawing
//     const [w, h] = scaledSize(fullWidth, fullHeight);
//
// It is a script of its own before the page's, which sees its names.
//
// The scale moves over a ladder of levels, each with about 0.7 times the
// pixels of the one above, from the full size down to a quarter of it per
// side. It changes only when a window of frames is complete (half a second and
// a few frames, or one frame of a second and a half), never in every frame: down as
// far as the frame times say is needed to reach 60 frames a second when the
// frames come slower than about 46 a second, up one level when they come fast
// enough that one level up still would, or as fast as a 60 Hz display shows
// them (which hides the headroom). A rise waits a while after the last change
// and is on trial for a few seconds: when it proves too slow the scale goes
// back and the next rise waits twice as long, so that a renderer on the edge
// of a level settles instead of swinging.
// A change takes effect in the frame that asked for it: the new drawing
// buffer is sized and drawn at the same moment, in the same animation frame.

'use strict';

const frameBudgetMs = 1000 / 60;
// Slower than this (about 46 frames a second) lowers the scale.
const lowerAboveMs = frameBudgetMs * 1.3;
// Paced by a 60 Hz display: as fast as it shows, the headroom unknown.
const pacedBelowMs = frameBudgetMs * 1.1;
const scaleLevels = [1, 0.841, 0.707, 0.595, 0.5, 0.42, 0.354, 0.297, 0.25];
// What a frame costs one level up, if it costs by its pixels.
const scaleLevelCost = 1 / (scaleLevels[1] * scaleLevels[1]);
// By default the drawing holds at most the pixels of 1920x1080.
const scalePixelCap = 1920 * 1080;
// A window of frames is complete after scaleWindowMs with scaleWindowFrames
// frames; a frame of longFrameMs or more is a window by itself.
const scaleWindowMs = 500;
const scaleWindowFrames = 4;
const longFrameMs = 1500;
// A rise waits this long after the last change, twice as long after each
// rise that did not hold for raiseTrialMs.
const firstRaiseWaitMs = 1500;
const longestRaiseWaitMs = 30000;
const raiseTrialMs = 3000;

const frameScale = {
  scale: 1,            // of the full size, per side
  level: 0,            // index in scaleLevels
  fixed: false,        // ?scale=N: the scale never moves
  pixelCap: scalePixelCap,
  fps: null,           // frames a second over the last complete window
  lastFrameMs: null,   // the previous animation frame, null after a pause
  skipNext: false,     // the next interval straddles a change of size
  intervals: [],       // of the window being gathered, in ms
  gatheredMs: 0,       // of the window being gathered
  changedMs: 0,        // when the scale last changed
  raisedMs: null,      // when the scale last rose, while that is on trial
  raiseWaitMs: firstRaiseWaitMs,
  changes: [],         // [ms, scale] of every change, for the tests
};

function configureScale(query) {
  if (query.has('full')) frameScale.pixelCap = Infinity;
  const fixed = Number(query.get('scale'));
  if (query.has('scale') && Number.isFinite(fixed) && fixed > 0) {
    frameScale.fixed = true;
    frameScale.scale = Math.min(1, fixed);
  }
}

// The drawing buffer's size for a full size of width x height: within the
// pixel cap, at the scale, never below one pixel a side.
function scaledSize(width, height) {
  const capped = Math.min(1, Math.sqrt(frameScale.pixelCap / (width * height)));
  const factor = capped * frameScale.scale;
  // Rounded down (but for the float's error), so that the cap holds.
  const side = (full) => Math.max(1, Math.floor(full * factor + 1e-6));
  return [side(width), side(height)];
}

function restartFrameTimes() {
  frameScale.lastFrameMs = null;
  frameScale.intervals = [];
  frameScale.gatheredMs = 0;
}

// A hidden page gets no animation frames: the gap when it shows again is no
// frame's cost.
if (typeof document !== 'undefined') document.addEventListener('visibilitychange', restartFrameTimes);

function medianMs(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function setScaleLevel(level, nowMs) {
  frameScale.level = level;
  frameScale.scale = scaleLevels[level];
  frameScale.changedMs = nowMs;
  frameScale.skipNext = true;
  frameScale.changes.push([nowMs, frameScale.scale]);
}

// The level a window of frames whose median takes frameMs calls for.
function nextScaleLevel(frameMs, nowMs) {
  const level = frameScale.level;
  const floor = scaleLevels.length - 1;
  const onTrial = frameScale.raisedMs !== null && nowMs - frameScale.raisedMs < raiseTrialMs;
  if (frameScale.raisedMs !== null && !onTrial) {
    frameScale.raisedMs = null;  // the rise held
    frameScale.raiseWaitMs = firstRaiseWaitMs;
  }
  if (frameMs > lowerAboveMs) {
    if (onTrial) {
      // The rise was too much: back, and wait longer before the next.
      frameScale.raisedMs = null;
      frameScale.raiseWaitMs = Math.min(longestRaiseWaitMs, 2 * frameScale.raiseWaitMs);
      return Math.min(floor, level + 1);
    }
    const levelsDown = Math.ceil(Math.log(frameMs / frameBudgetMs) / Math.log(scaleLevelCost));
    return Math.min(floor, level + Math.max(1, levelsDown));
  }
  const headroom = frameMs * scaleLevelCost <= frameBudgetMs || frameMs <= pacedBelowMs;
  if (level > 0 && headroom && nowMs - frameScale.changedMs >= frameScale.raiseWaitMs) {
    frameScale.raisedMs = nowMs;
    return level - 1;
  }
  return level;
}

// Called at the start of every animation frame, before the drawing is sized.
function noteFrameTime(nowMs) {
  const last = frameScale.lastFrameMs;
  frameScale.lastFrameMs = nowMs;
  if (last === null) return;
  if (frameScale.skipNext) {
    frameScale.skipNext = false;
    return;
  }
  const interval = nowMs - last;
  if (interval >= longFrameMs) {
    // A frame this long is a window by itself: the quick frames gathered
    // before it were drawn at another size or of a lighter moment.
    frameScale.intervals = [interval];
  } else {
    frameScale.intervals.push(interval);
    frameScale.gatheredMs += interval;
    if (frameScale.gatheredMs < scaleWindowMs || frameScale.intervals.length < scaleWindowFrames) return;
  }

  const frameMs = medianMs(frameScale.intervals);
  frameScale.fps = 1000 / frameMs;
  frameScale.intervals = [];
  frameScale.gatheredMs = 0;
  if (frameScale.fixed) return;
  const level = nextScaleLevel(frameMs, nowMs);
  if (level !== frameScale.level) setScaleLevel(level, nowMs);
}
