// The size the page draws at: a scale of the full size (the canvas on screen
// in device pixels, at most the screen's, and at most the pixels of 1920x1080
// unless ?full), chosen from how long the frames take by the rules the
// full-screen programs follow too (timing/frame_scale.h, in the page's
// WebAssembly module), so that the picture keeps its frame rate where drawing
// every pixel would make a slide show. The canvas is stretched back to the
// window by CSS.
//
//     await loadScale(moduleBytes);       // once, before the rest
//     configureScale(query);              // once: ?full lifts the pixel cap, ?scale=N fixes the scale
//     restartFrameTimes();                // when a run ends or the page is hidden: the gap is no frame's
//     noteFrameTime(performance.now());   // at every animation frame, before drawing: true if it changed
//     const [w, h] = scaledSize(fullWidth, fullHeight);
//
// A change takes effect in the frame that asked for it: the new drawing buffer
// is sized and drawn at the same moment, in the same animation frame.

'use strict';

const frameScale = {
  scale: 1,     // of the full size, per side
  rules: null,  // the module's exports
};

async function loadScale(moduleBytes) {
  const {instance} = await WebAssembly.instantiate(moduleBytes, {});
  instance.exports._initialize();
  frameScale.rules = instance.exports;
}

function configureScale(query) {
  const rules = frameScale.rules;
  rules.scaleConfigure(query.has('scale') ? Number(query.get('scale')) : NaN, query.has('full') ? 1 : 0);
  frameScale.scale = rules.scaleValue();
}

function scaledSize(width, height) {
  return [frameScale.rules.scaledWidth(width, height), frameScale.rules.scaledHeight(width, height)];
}

function restartFrameTimes() {
  if (frameScale.rules) frameScale.rules.scaleRestart();
}

// Called at the start of every animation frame, before the drawing is sized.
function noteFrameTime(nowMs) {
  const rules = frameScale.rules;
  if (!rules.scaleNote(nowMs)) return false;
  frameScale.scale = rules.scaleValue();
  return true;
}
