// The size the page draws at: a scale of the full size (the canvas on screen
// in device pixels, at most the screen's, and at most the pixels of 1920x1080
// unless ?full), chosen from how long the frames take by the rules the
// full-screen programs follow too (timing/frame_scale.h, in the page's
// WebAssembly module), so that the picture keeps its frame rate where drawing
// every pixel would make a slide show. The canvas is stretched back to the
// window by CSS.
//
//     await frameScale.load(moduleBytes);   // once, before the rest
//     frameScale.configure(query);          // once: ?full lifts the pixel cap, ?scale=N fixes the scale
//     frameScale.restart();                 // when a run ends or the page is hidden: the gap is no frame's
//     frameScale.note(performance.now());   // at every animation frame, before drawing: true if it changed
//     const [w, h] = frameScale.size(fullWidth, fullHeight);
//     frameScale.rules                      // the module's exports the scale is kept by, once loaded
//
// A change takes effect in the frame that asked for it: the new drawing buffer
// is sized and drawn at the same moment, in the same animation frame.
//
// takes: nothing
// gives: frameScale

'use strict';

const frameScale = (() => {
  let rules = null;

  async function load(moduleBytes) {
    const {instance} = await WebAssembly.instantiate(moduleBytes, {});
    instance.exports._initialize();
    rules = instance.exports;
  }

  function configure(query) {
    rules.scaleConfigure(query.has('scale') ? Number(query.get('scale')) : NaN, query.has('full') ? 1 : 0);
  }

  function size(width, height) {
    return [rules.scaledWidth(width, height), rules.scaledHeight(width, height)];
  }

  function restart() {
    if (rules) rules.scaleRestart();
  }

  // Called at the start of every animation frame, before the drawing is sized.
  function note(nowMs) {
    return rules.scaleNote(nowMs) !== 0;
  }

  return {load, configure, size, restart, note, get rules() { return rules; }};
})();
