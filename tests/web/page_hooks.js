// What the tests see of the page: the last script of its test build
// (tarnwick-test.html), after the page's own. It fills in the page's run
// hooks and offers window.tarnwickTest: a still at any moment, the run's
// state and audio context, the clock's log per frame, sums over the
// picture's pixels and what the tap (tap.js, between the player and the
// output) hashed.
//
// The address may ask for more:
//   ?from=N    the clock reads N frames ahead of the output, so that the
//              song's end comes within seconds;
//   ?clock=outputTimestamp or currentTime: the clock's source is that one, in
//              every engine (Gecko's too, where reading it can hang), so that
//              a benchmark can hold each against the sound heard.
//
// What only the tests read is kept here, from what the page's parts give:
// each frame's clock reading (its moment, the output timestamp the clock was
// given, the source used) beside the position drawn for the moment the frame
// is shown and the animation frame's timestamp, the scale from the module's
// rules and the frame rate from the frames drawn.
//
// takes: audioClock, frameScale, picture, runs
// gives: nothing

'use strict';

(() => {
  const testQuery = new URLSearchParams(location.search);
  const testRecords = new WeakMap();  // run -> what the tests keep of it
  const canvas = picture.canvas;
  const gl = canvas.getContext('webgl2');  // the page's own context: a canvas has one
  const scale = () => (frameScale.rules ? frameScale.rules.scaleValue() : 1);

  // Every clock reading: the moment it was taken and, where it counted, the
  // source it counted from.
  const position = audioClock.position;
  let reading = null;  // the record of the run whose clock is being read
  audioClock.position = (run) => {
    reading = testRecords.get(run);
    reading.readAt = performance.now();
    try {
      const frames = position(run);
      if (run.startTime !== null && run.clock.latency !== null) reading.used = run.clock.source;
      return frames;
    } finally {
      reading = null;
    }
  };

  runs.hooks.began = (run, clickTime) => {
    const record = {clickTime, firstFrameMs: null, tap: null, log: [], pictures: [], pictureAt: 0,
                    scaleChanges: [], scale: scale(), readAt: null, used: null, stamp: null};
    testRecords.set(run, record);
    const clock = run.clock;
    if (!clock) return;  // the start failed at once
    // The last output timestamp the clock was given (not those a test reads).
    const context = run.context;
    if (typeof context.getOutputTimestamp === 'function') {
      const read = context.getOutputTimestamp.bind(context);
      context.getOutputTimestamp = () => {
        const stamp = read();
        if (reading) reading.stamp = stamp;
        return stamp;
      };
    }
    clock.framesAhead = Math.max(0, Math.floor(Number(testQuery.get('from')) || 0));
    const source = testQuery.get('clock');
    if (source === 'currentTime') {
      clock.source = 'currentTime';
      clock.fault = 'not read: the test chose currentTime';
      clock.latency = null;
    } else if (source === 'outputTimestamp' && audioClock.readingLatencyCanHang &&
               typeof context.getOutputTimestamp === 'function') {
      clock.source = 'outputTimestamp';
      clock.fault = null;
      clock.latency = null;
    }
  };

  // The tap between the player and the output.
  runs.hooks.output = (run, context, player) => {
    const tap = new AudioWorkletNode(context, 'tarnwick-tap',
        {numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], channelCount: 2,
         channelCountMode: 'explicit', channelInterpretation: 'discrete'});
    tap.port.onmessage = (event) => { testRecords.get(run).tap = event.data; };
    player.connect(tap);
    return tap;
  };

  // The clock's log and the scale's changes, and twice a second a sum over the
  // picture's pixels, so that a test sees it move.
  runs.hooks.drawn = (run, read, drawn, frameTime) => {
    const record = testRecords.get(run);
    const stamp = record.stamp || {};
    record.log.push([read, record.readAt, run.context.currentTime, stamp.contextTime, stamp.performanceTime, drawn,
                     frameTime]);
    if (scale() !== record.scale) {
      record.scale = scale();
      record.scaleChanges.push([record.readAt, record.scale]);
    }
    const now = performance.now();
    if (now - record.pictureAt < 500) return;
    record.pictureAt = now;
    record.pictures.push([picture.shownTime, pixelSum(readPicture(gl.drawingBufferWidth, gl.drawingBufferHeight))]);
  };

  // The frame after the first: the first is on screen.
  runs.hooks.shown = (run) => {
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

  // The scene at pattern time t over the whole drawing buffer, with the
  // program the page drew its last picture with.
  function drawScene(t) {
    const program = gl.getParameter(gl.CURRENT_PROGRAM);
    const width = gl.drawingBufferWidth, height = gl.drawingBufferHeight;
    gl.viewport(0, 0, width, height);
    gl.uniform1f(gl.getUniformLocation(program, 'v'), t);
    gl.uniform2f(gl.getUniformLocation(program, 'z'), width, height);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  }

  // Frames a second over the last second of the log's frames.
  function frameRate(log) {
    if (log.length < 2) return null;
    const last = log[log.length - 1][1];
    const recent = log.filter((entry) => entry[1] >= last - 1000);
    if (recent.length < 2 || last === recent[0][1]) return null;
    return (recent.length - 1) * 1000 / (last - recent[0][1]);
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
    // The run's state; log holds [frames read, performance.now() when the
    // clock was read, currentTime, the output timestamp's contextTime and
    // performanceTime, frames drawn, the animation frame's timestamp] for every
    // frame drawn, pictures [pattern time, sum of the pixels' RGB],
    // scaleChanges [performance.now(), scale]; refreshMs is the refresh the
    // position drawn counts (shown.js).
    state() {
      const run = runs.stage.run;
      const {frames, startTime, ended, clock, shown} = run || {};
      const {firstFrameMs, tap, log, pictures, scaleChanges, used} = (run && testRecords.get(run)) || {};
      return {message: document.getElementById('message').textContent, loaded: runs.stage.loaded,
              playing: !!run && !ended, frames, startTime, firstFrameMs, tap, log, pictures,
              patternTime: picture.shownTime, clockSource: used, clockFault: clock && clock.fault,
              latency: clock && clock.latency, scale: scale(), fps: log ? frameRate(log) : null,
              scaleChanges: scaleChanges || [], size: [canvas.width, canvas.height],
              refreshMs: shown ? shown.refreshMs : null};
    },
    // The audio context of the run playing, or of the last.
    context() {
      return runs.stage.run && runs.stage.run.context;
    },
  };
})();
