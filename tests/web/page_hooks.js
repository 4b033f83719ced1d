// What the tests see of the page: the last script of its test build
// (tarnwick-test.html), after the page's own. It fills in the page's run
// hooks and offers window.tarnwickTest: a still at any moment, the run's
// state, the clock's log per frame, sums over the picture's pixels and what
// the tap (tap.js, between the player and the output) hashed.
//
// The address may ask for more:
//   ?from=N    the clock reads N frames ahead of the output, so that the
//              song's end comes within seconds;
//   ?clock=outputTimestamp or currentTime: the clock's source is that one, in
//              every engine (Gecko's too, where reading it can hang), so that
//              a benchmark can hold each against the sound heard.

'use strict';

const testQuery = new URLSearchParams(location.search);
const testRecords = new WeakMap();  // run -> what the tests keep of it

runHooks.began = (run, clickTime) => {
  testRecords.set(run, {clickTime, firstFrameMs: null, tap: null, log: [], pictures: [], pictureAt: 0,
                        scaleChanges: [], scale: frameScale.scale});
  const clock = run.clock;
  if (!clock) return;  // the start failed at once
  clock.framesAhead = Math.max(0, Math.floor(Number(testQuery.get('from')) || 0));
  const source = testQuery.get('clock');
  if (source === 'currentTime') {
    clock.source = 'currentTime';
    clock.fault = 'not read: the test chose currentTime';
    clock.latency = null;
  } else if (source === 'outputTimestamp' && readingLatencyCanHang && typeof run.context.getOutputTimestamp === 'function') {
    clock.source = 'outputTimestamp';
    clock.fault = null;
    clock.latency = null;
  }
};

// The tap between the player and the output.
runHooks.output = (run, context, player) => {
  const tap = new AudioWorkletNode(context, 'tarnwick-tap',
      {numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], channelCount: 2,
       channelCountMode: 'explicit', channelInterpretation: 'discrete'});
  tap.port.onmessage = (event) => { testRecords.get(run).tap = event.data; };
  player.connect(tap);
  return tap;
};

// The clock's log and the scale's changes, and twice a second a sum over the
// picture's pixels, so that a test sees it move.
runHooks.drawn = (run, frames) => {
  const record = testRecords.get(run);
  const stamp = run.clock.stamp || {};
  record.log.push([frames, run.clock.readAt, run.context.currentTime, stamp.contextTime, stamp.performanceTime]);
  if (frameScale.scale !== record.scale) {
    record.scale = frameScale.scale;
    record.scaleChanges.push([run.clock.readAt, frameScale.scale]);
  }
  const now = performance.now();
  if (now - record.pictureAt < 500) return;
  record.pictureAt = now;
  record.pictures.push([shownTime, pixelSum(readPicture(gl.drawingBufferWidth, gl.drawingBufferHeight))]);
};

// The frame after the first: the first is on screen.
runHooks.shown = (run) => {
  const record = testRecords.get(run);
  if (record.firstFrameMs === null) record.firstFrameMs = performance.now() - record.clickTime;
};

function readPicture(width, height) {
  const pixels = new Uint8Array(width * height * 4);
  gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  return pixels;
}

function pixelSum(pixels) {
  let sum = 0;
  for (let i = 0; i < pixels.length; i += 4) sum += pixels[i] + pixels[i + 1] + pixels[i + 2];
  return sum;
}

window.tarnwickTest = {
  // Draws pattern time t at width x height and returns the pixels as
  // readPixels gives them (RGBA, bottom row first), in base64.
  drawAt(t, width, height) {
    canvas.width = width;
    canvas.height = height;
    drawScene(t);
    const pixels = readPicture(width, height);
    let text = '';
    for (let i = 0; i < pixels.length; i += 0x8000) text += String.fromCharCode(...pixels.subarray(i, i + 0x8000));
    return btoa(text);
  },
  // The run's state; log holds [frames, performance.now() when the clock was
  // read, currentTime, the output timestamp's contextTime and performanceTime]
  // for every frame drawn, pictures [pattern time, sum of the pixels' RGB],
  // scaleChanges [performance.now(), scale].
  state() {
    const run = stage.run;
    const {frames, startTime, ended, clock} = run || {};
    const {firstFrameMs, tap, log, pictures, scaleChanges} = (run && testRecords.get(run)) || {};
    const fps = frameScale.rules ? frameScale.rules.scaleFps() || null : null;
    return {message: message.textContent, loaded: stage.loaded, playing: !!run && !ended, frames, startTime,
            firstFrameMs, tap, log, pictures, patternTime: shownTime, clockSource: clock && clock.used,
            clockFault: clock && clock.fault, latency: clock && clock.latency, scale: frameScale.scale,
            fps, scaleChanges: scaleChanges || [], size: [canvas.width, canvas.height]};
  },
};
