// The piece in a browser: the page's own script. It shows one still of the
// scene with a play control; a click or a key starts the piece (full screen
// where the browser grants it), also one given while the page is still
// loading: an AudioWorklet renders the song and plays it, and every animation
// frame draws the scene at the pattern time of what the audio output is
// playing now. The song's end, Escape or leaving full screen ends it, and the
// page offers to play again; so does a start that fails, in one line.
//
// The texts it needs are in the page's inert script elements, put there by the
// build: the scene shader (#scene-shader), the worklet (#player-source) and
// the synthesizer's module in base64 (#module).
// With ?test in the address, window.tarnwickTest offers the tests a still at
// any moment, the run's state and a tap that hashes what the output plays.

'use strict';

// The piece's timing, as timing/timing.h has it (the build checks that).
const sampleRate = 44100;
const songFrames = 5997056;
const patternTimeUnit = 88200;

// The still before playing: shot 3, the creature seen from the side.
const stillTime = 14;

const canvas = document.getElementById('scene');
const overlay = document.getElementById('overlay');
const message = document.getElementById('message');
const query = new URLSearchParams(location.search);
const testMode = query.has('test');
// Tests only (?test&from=N): the clock reads N frames ahead of the output, so
// that the song's end comes within seconds.
const clockAhead = testMode ? Math.max(0, Math.floor(Number(query.get('from')) || 0)) : 0;
// Tests only (?test&clock=outputTimestamp or currentTime): the clock's source
// is that one, in every engine (Gecko's too, where reading it can hang), so
// that a benchmark can hold each against the sound heard.
const chosenSource = testMode ? query.get('clock') : null;

const vertexShaderText = `#version 300 es
// The rectangle's corners from the vertex number, as a strip: (-1, -1) to (1, 1).
void main() {
    gl_Position = vec4(float(gl_VertexID & 1) * 2.0 - 1.0, float(gl_VertexID >> 1) * 2.0 - 1.0, 0.0, 1.0);
}
`;

let gl = null;
let sceneProgram = null;
let timeLocation = null;        // uniform v: pattern time
let resolutionLocation = null;  // uniform z: the drawing buffer's size
let shownTime = stillTime;      // pattern time of the picture on the canvas
let fixedSize = null;           // [width, height] set by a test, else the window's

function say(text) {
  message.textContent = text;
}

function textOf(id) {
  return document.getElementById(id).textContent;
}

// ---- What the piece needs -------------------------------------------------

// One line naming the first of what the piece uses that the page cannot have
// (WebAssembly, an audio context with AudioWorklet, a clock of the output,
// WebGL2), or null; makes the WebGL2 context on the way.
function missingFeature() {
  const lacks = (what) => 'This browser lacks ' + what + ', which the piece needs.';
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.Module !== 'function') return lacks('WebAssembly');
  const audio = typeof AudioContext === 'function' ? AudioContext.prototype : null;
  if (!audio || !('audioWorklet' in audio) || typeof AudioWorkletNode !== 'function') {
    // Browsers offer AudioWorklet only to pages from disk, https or this machine.
    if (!window.isSecureContext) return 'AudioWorklet needs a secure page: open this file from disk or over https.';
    return lacks('AudioWorklet');
  }
  if (!('getOutputTimestamp' in audio) && !('currentTime' in audio)) return lacks('a clock of the audio output');
  gl = canvas.getContext('webgl2', {alpha: false, depth: false, stencil: false, antialias: false});
  if (!gl) return lacks('WebGL2');
  return null;
}

// ---- The picture -----------------------------------------------------------

function compile(type, text) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, text);
  gl.compileShader(shader);
  return shader;
}

// The scene program, or a one-line reason why there is none.
function buildSceneProgram() {
  const vertex = compile(gl.VERTEX_SHADER, vertexShaderText);
  const fragment = compile(gl.FRAGMENT_SHADER, textOf('scene-shader'));
  const program = gl.createProgram();
  gl.attachShader(program, vertex);
  gl.attachShader(program, fragment);
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    const log = gl.getShaderInfoLog(fragment) || gl.getProgramInfoLog(program) || '';
    return 'The scene shader did not build: ' + log.split('\n')[0];
  }
  sceneProgram = program;
  timeLocation = gl.getUniformLocation(program, 'v');
  resolutionLocation = gl.getUniformLocation(program, 'z');
  return null;
}

// The drawing buffer follows the canvas's size on screen in device pixels, but
// never beyond the screen's own, at the scale that holds the frame rate
// (web/scale.js); CSS stretches it over the canvas.
function fitCanvas() {
  let width, height;
  if (fixedSize) {
    [width, height] = fixedSize;
  } else {
    const ratio = window.devicePixelRatio || 1;
    width = Math.min(Math.round(canvas.clientWidth * ratio), Math.round(screen.width * ratio));
    height = Math.min(Math.round(canvas.clientHeight * ratio), Math.round(screen.height * ratio));
    [width, height] = scaledSize(Math.max(1, width), Math.max(1, height));
  }
  width = Math.max(1, width);
  height = Math.max(1, height);
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
}

function drawFrame(patternTime) {
  fitCanvas();
  const width = gl.drawingBufferWidth, height = gl.drawingBufferHeight;
  gl.viewport(0, 0, width, height);
  gl.useProgram(sceneProgram);
  gl.uniform1f(timeLocation, patternTime);
  gl.uniform2f(resolutionLocation, width, height);
  gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  shownTime = patternTime;
}

// ---- The clock -------------------------------------------------------------

// The context time at the output now: the context time being rendered
// (currentTime, moved on with performance.now() between the context's steps,
// up to 50 ms, so a stalled output stops the clock) less the
// output's latency, from one of two sources, and which:
//   'outputTimestamp': getOutputTimestamp(), the context time being played and
//     when it was; taken only where its values hold together: the moment not
//     ahead of now by more than a frame, the context time not ahead of
//     currentTime, reported within half a second of context time, and both
//     advancing at the same rate within 1% (over two seconds or more from a
//     stamp past the output's first steps). An engine whose values fail once
//     is not asked again in that run.
//   'currentTime': the output's latency as the context reports it
//     (outputLatency, else baseLatency).
// Both are read only a few times a run, never every frame, and not at all in
// Gecko: there each reading of either waits on the audio thread, which can
// be waiting on the page, and then neither ever goes on (the page hangs).
// Gecko's timestamp is currentTime less outputLatency said to be played
// outputLatency ago, which is currentTime again, so its clock is currentTime.
const readingLatencyCanHang = typeof CSS === 'object' && CSS.supports('-moz-appearance', 'none');
const frameMs = 1000 / 60;
const stampReportedBy = 0.5;  // s of context time
const stampSettled = 0.2;     // s of context time before a stamp may serve as the rate's base
const stampRateSpanMs = 2000;
const stampEveryMs = 1000;
const stampReadings = 5;  // enough for the rate to be measured over two seconds
const longestStepMs = 50;

function newClock(context) {
  const clock = {source: 'outputTimestamp', used: null, stamp: null, stampAt: -Infinity, readings: 0,
                 firstStamp: null, fault: null, stepTime: null, stepAt: 0, latency: null, readAt: null};
  if (typeof context.getOutputTimestamp !== 'function') {
    clock.source = 'currentTime';
    clock.fault = 'there is none';
  } else if (chosenSource === 'currentTime') {
    clock.source = 'currentTime';
    clock.fault = 'not read: the test chose currentTime';
  } else if (readingLatencyCanHang && chosenSource !== 'outputTimestamp') {
    clock.source = 'currentTime';
    clock.fault = 'not read: in this engine reading it can hang the page';
    clock.latency = context.baseLatency || 0;
  }
  return clock;
}

// A line saying how the output timestamp fails to hold together, or null.
function stampFault(clock, stamp, context, now) {
  if (!(stamp.performanceTime > 0)) {
    return context.currentTime > stampReportedBy ? 'it is not reported' : null;
  }
  if (stamp.performanceTime > now + frameMs) return `its moment is ${(stamp.performanceTime - now).toFixed(1)} ms ahead of now`;
  if (stamp.contextTime > context.currentTime + 1e-6) {
    return `its context time is ${((stamp.contextTime - context.currentTime) * 1000).toFixed(1)} ms ahead of currentTime`;
  }
  const base = clock.firstStamp;
  if (!base) {
    if (stamp.contextTime >= stampSettled) clock.firstStamp = {contextTime: stamp.contextTime, performanceTime: stamp.performanceTime};
  } else if (stamp.performanceTime - base.performanceTime >= stampRateSpanMs) {
    const rate = (stamp.contextTime - base.contextTime) * 1000 / (stamp.performanceTime - base.performanceTime);
    if (Math.abs(rate - 1) > 0.01) return `its context time runs at ${rate.toFixed(4)} times the rate of its moment`;
  }
  return null;
}

// Reads the output timestamp when a reading is due; a reported one that holds
// together gives the latency as the gap between what is rendered and what it
// says is played now.
function readStamp(clock, context, now, rendered) {
  const due = clock.latency === null ? clock.stampAt < now - frameMs : now - clock.stampAt >= stampEveryMs;
  if (!due || clock.readings >= stampReadings) return;
  const stamp = clock.stamp = context.getOutputTimestamp();
  clock.stampAt = now;
  const fault = stampFault(clock, stamp, context, now);
  if (fault) {
    clock.source = 'currentTime';
    clock.fault = fault;
    clock.latency = null;
    return;
  }
  if (!(stamp.performanceTime > 0)) return;  // not reported yet
  ++clock.readings;
  clock.latency = Math.max(0, rendered - (stamp.contextTime + (now - stamp.performanceTime) / 1000));
}

// Follows the context's steps: the moment each new currentTime was first seen.
function renderedTime(clock, context, now) {
  const time = context.currentTime;
  if (time !== clock.stepTime) {
    clock.stepTime = time;
    clock.stepAt = now;
  }
  return clock.stepTime + Math.min(now - clock.stepAt, longestStepMs) / 1000;
}

// Frames the output has played since playback began: the context time at the
// output now less that of the player's first frame. Never backwards; it stops
// at the song's end; it holds while the output's timestamp is awaited.
function playedFrames(thisRun) {
  if (thisRun.startTime === null) return 0;
  const now = performance.now();
  const {clock, context} = thisRun;
  const rendered = renderedTime(clock, context, now);
  if (clock.source === 'outputTimestamp') readStamp(clock, context, now, rendered);
  clock.readAt = now;
  if (clock.source === 'currentTime' && clock.latency === null) {
    clock.latency = context.outputLatency > 0 ? context.outputLatency : context.baseLatency || 0;
  }
  if (clock.latency === null) return thisRun.frames;
  clock.used = clock.source;
  const frames = Math.floor((rendered - clock.latency - thisRun.startTime) * sampleRate) + clockAhead;
  thisRun.frames = Math.min(songFrames, Math.max(thisRun.frames, frames));
  return thisRun.frames;
}

// Single-precision division, as the native programs do it: the frame count is
// exact below 2^24, and the double quotient rounded once to single precision
// is the single-precision quotient.
function patternTime(frames) {
  return Math.fround(Math.fround(frames) / Math.fround(patternTimeUnit));
}

// ---- Starting and ending ---------------------------------------------------

// A Blob URL worklet is refused for a page opened from disk; a data: URL is not.
const playerUrl = () => 'data:text/javascript;charset=utf-8,' + encodeURIComponent(textOf('player-source'));
const moduleBytes = Uint8Array.from(atob(textOf('module').trim()), (c) => c.charCodeAt(0));

// An output whose context is not running this long after it was asked to
// start (no sound server, no device) is taken to be none; so is one running
// that has not asked the player for its first frames some time later.
const outputStartMs = 2000;
const outputRunningStartMs = 8000;

// The page's playing state in one place: whether it can play (not while
// loading, nor where it cannot), whether the still is there, a promise that
// settles then (never where the page cannot play), and the run: the one
// playing or the last, null before the first.
const stage = {playable: false, loaded: false, ready: null, markReady: null, run: null};
stage.ready = new Promise((resolve) => { stage.markReady = resolve; });

// Starts a run from a click's or a key's handler: the audio context and the
// full-screen request are made there, with the gesture they need, also while
// the page is still loading; the rest waits until it can play.
function start(clickTime) {
  const thisRun = stage.run = {context: null, clock: null, startTime: null, frames: 0, fullScreen: false, ended: false};
  if (tests) tests.began(thisRun, clickTime);
  if (document.documentElement.requestFullscreen) {
    document.documentElement.requestFullscreen({navigationUI: 'hide'}).catch(() => {});
  }
  play(thisRun).catch((error) => {
    end(thisRun, 'The piece could not start: ' + String(error.message || error).split('\n')[0] + '.');
  });
}

async function play(thisRun) {
  const context = thisRun.context = new AudioContext({sampleRate});
  thisRun.clock = newClock(context);
  // The graph is made while the context is suspended, so that it starts whole:
  // a player that ran before its connections took effect would play the
  // song's first frames into nothing, and count them.
  const suspended = context.suspend();
  if (!stage.loaded) say('Loading\u2026 The piece starts as soon as it can.');
  await stage.ready;
  if (thisRun.ended) return;
  overlay.classList.add('hidden');
  document.body.classList.add('playing');
  say('');

  await Promise.all([context.audioWorklet.addModule(playerUrl()), suspended]);
  if (thisRun.ended) return;
  const player = new AudioWorkletNode(context, 'tarnwick-player',
      {numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
       processorOptions: {module: moduleBytes.buffer, songFrames}});
  const started = new Promise((resolve, reject) => {
    player.port.onmessage = (event) => {
      thisRun.startTime = event.data.start;
      resolve();
    };
    player.onprocessorerror = () => {
      if (thisRun.startTime === null) reject(new Error('its player failed'));
      else end(thisRun, 'The piece stopped: its player failed.');
    };
    const noOutput = () => reject(new Error('no sound output (the audio output did not start)'));
    setTimeout(() => {
      if (context.state !== 'running') noOutput();
      else setTimeout(noOutput, outputRunningStartMs);  // running, but slow to call the player
    }, outputStartMs);
  });
  const output = tests ? tests.output(thisRun, context, player) : player;
  output.connect(context.destination);
  // Not waited for: where there is no output it may never settle.
  context.resume().catch(() => {});
  await started;
  if (thisRun.ended) return;
  requestAnimationFrame(() => frame(thisRun));
}

function frame(thisRun) {
  if (thisRun.ended) return;
  noteFrameTime(performance.now());
  const frames = playedFrames(thisRun);
  drawFrame(patternTime(frames));
  if (tests) tests.drawn(thisRun, frames);
  if (frames >= songFrames) {
    end(thisRun, 'The piece has ended.');
    return;
  }
  requestAnimationFrame(() => {
    if (tests) tests.next(thisRun);
    frame(thisRun);
  });
}

// Ends the run at once, if it is still the one playing; the last frame stays
// on the canvas.
function end(thisRun, text) {
  if (thisRun !== stage.run || thisRun.ended) return;
  thisRun.ended = true;
  restartFrameTimes();
  if (thisRun.context) thisRun.context.close().catch(() => {});
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  document.body.classList.remove('playing');
  say(text + ' Click or press a key to play again.');
  overlay.classList.remove('hidden');
}

function startOnGesture(event) {
  if (!stage.playable || (stage.run && !stage.run.ended)) return;
  if (event.type === 'keydown' && (event.key === 'Escape' || event.repeat)) return;
  if (event.type === 'keydown' && (event.ctrlKey || event.altKey || event.metaKey)) return;
  start(performance.now());
}

// ---- The page --------------------------------------------------------------

// The page cannot play: one line says why, and there is no play control.
function refuse(line) {
  stage.playable = false;
  say(line);
  document.getElementById('play').hidden = true;
}

function setUp() {
  const failure = missingFeature() || buildSceneProgram();
  if (failure) {
    refuse(failure);
    return;
  }
  stage.playable = true;
  listen();
  // The drawing's scale comes from the module (the synthesizer's, made once
  // more here): the still waits for it.
  loadScale(moduleBytes).then(() => {
    configureScale(query);
    drawFrame(stillTime);
    whenDrawn(() => {
      stage.loaded = true;
      if (!stage.run) say('tarnwick: a creature walks over the dunes. 2 min 16 s with sound; click or press a key to play, Escape ends it.');
      stage.markReady();
    });
  }, (error) => refuse('The piece could not load its module: ' + String(error.message || error).split('\n')[0] + '.'));
}

// Calls then once the GL has finished what it was given: the first picture
// can take seconds while the driver builds the shader, and the page offers to
// play only when the still is there (a click or a key before then starts the
// piece at that moment).
function whenDrawn(then) {
  const fence = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl.flush();
  const poll = () => {
    if (gl.getSyncParameter(fence, gl.SYNC_STATUS) !== gl.SIGNALED) {
      requestAnimationFrame(poll);
      return;
    }
    gl.deleteSync(fence);
    then();
  };
  requestAnimationFrame(poll);
}

function listen() {
  overlay.addEventListener('click', startOnGesture);
  window.addEventListener('keydown', (event) => {
    const run = stage.run;
    if (event.key === 'Escape' && run && !run.ended) end(run, 'Stopped.');
    else startOnGesture(event);
  });
  // Leaving full screen ends a run that was in it; a change that comes late
  // from the run before does not.
  document.addEventListener('fullscreenchange', () => {
    const run = stage.run;
    if (!run || run.ended) return;
    if (document.fullscreenElement) run.fullScreen = true;
    else if (run.fullScreen) end(run, 'Stopped.');
  });
  // A new size clears the canvas: show the same moment again when not playing.
  window.addEventListener('resize', () => {
    if (frameScale.rules && (!stage.run || stage.run.ended)) drawFrame(shownTime);
  });

  if (tests) tests.install();
}

// ---- The tests' hooks (?test) ----------------------------------------------

// What the tests see, kept apart from the player: window.tarnwickTest, and
// for each run the click's time, the first frame's, the clock's log, sums
// over the picture's pixels and what the tap hashed.
function testHooks() {
  const records = new WeakMap();  // run -> what the tests keep of it
  return {
    began(thisRun, clickTime) {
      records.set(thisRun, {clickTime, firstFrameMs: null, tap: null, log: [], pictures: [], pictureAt: 0});
    },

    // Puts the tap between the player and the output; returns the node to connect.
    output(thisRun, context, player) {
      const tap = new AudioWorkletNode(context, 'tarnwick-tap',
          {numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], channelCount: 2,
           channelCountMode: 'explicit', channelInterpretation: 'discrete'});
      tap.port.onmessage = (event) => { records.get(thisRun).tap = event.data; };
      player.connect(tap);
      return tap;
    },

    // The clock's log, and twice a second a sum over the picture's pixels,
    // so that a test sees it move.
    drawn(thisRun, frames) {
      const record = records.get(thisRun);
      const now = performance.now();
      const stamp = thisRun.clock.stamp || {};
      record.log.push([frames, thisRun.clock.readAt, thisRun.context.currentTime, stamp.contextTime,
                       stamp.performanceTime]);
      if (now - record.pictureAt < 500) return;
      record.pictureAt = now;
      const width = gl.drawingBufferWidth, height = gl.drawingBufferHeight;
      const pixels = new Uint8Array(width * height * 4);
      gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
      let sum = 0;
      for (let i = 0; i < pixels.length; i += 4) sum += pixels[i] + pixels[i + 1] + pixels[i + 2];
      record.pictures.push([shownTime, sum]);
    },

    // The frame after the first: the first is on screen.
    next(thisRun) {
      const record = records.get(thisRun);
      if (record.firstFrameMs === null) record.firstFrameMs = performance.now() - record.clickTime;
    },

    install() {
      window.tarnwickTest = {
        // Draws pattern time t at width x height and returns the pixels as
        // readPixels gives them (RGBA, bottom row first), in base64.
        drawAt(t, width, height) {
          fixedSize = [width, height];
          drawFrame(t);
          const pixels = new Uint8Array(width * height * 4);
          gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
          let text = '';
          for (let i = 0; i < pixels.length; i += 0x8000) text += String.fromCharCode(...pixels.subarray(i, i + 0x8000));
          return btoa(text);
        },
        // The run's state; log holds [frames, performance.now() when the
        // clock was read, currentTime, the output timestamp's contextTime and
        // performanceTime] for every frame drawn, pictures [pattern time, sum
        // of the pixels' RGB].
        state() {
          const run = stage.run;
          const {frames, startTime, ended, clock} = run || {};
          const {firstFrameMs, tap, log, pictures} = (run && records.get(run)) || {};
          return {message: message.textContent, loaded: stage.loaded, playing: !!run && !ended, frames, startTime,
                  firstFrameMs, tap, log, pictures, patternTime: shownTime, clockSource: clock && clock.used,
                  clockFault: clock && clock.fault, latency: clock && clock.latency, scale: frameScale.scale,
                  fps: frameScale.fps, scaleChanges: frameScale.changes, size: [canvas.width, canvas.height]};
        },
      };
    },
  };
}

const tests = testMode ? testHooks() : null;
setUp();
