// The piece in a browser: the page's own script. It shows one still of the
// scene with a play control; a click or a key starts the piece (full screen
// where the browser grants it): a Worker renders the song, an AudioWorklet
// plays it, and every animation frame draws the scene at the pattern time of
// what the audio output is playing now. The song's end, Escape or leaving full
// screen ends it, and the page offers to play again.
//
// The texts it needs are in the page's inert script elements, put there by the
// build: the scene shader (#scene-shader), the Worker (#worker-source), the
// worklet (#player-source) and the synthesizer's module in base64 (#module).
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
let run = null;                 // the playing run, null when none

function say(text) {
  message.textContent = text;
}

function textOf(id) {
  return document.getElementById(id).textContent;
}

// ---- What the piece needs -------------------------------------------------

// One line naming the first of WebAssembly, AudioWorklet and WebGL2 that the
// page cannot have, or null; makes the WebGL2 context on the way.
function missingFeature() {
  const lacks = (what) => 'This browser lacks ' + what + ', which the piece needs.';
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') return lacks('WebAssembly');
  if (typeof AudioWorkletNode !== 'function' || typeof AudioContext !== 'function') {
    // Browsers offer AudioWorklet only to pages from disk, https or this machine.
    if (!window.isSecureContext) return 'AudioWorklet needs a secure page: open this file from disk or over https.';
    return lacks('AudioWorklet');
  }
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

// Frames the output has played since playback began: the context time that is
// at the output now (its last timestamp, moved on by the time since), less the
// context time of the player's first frame. Never backwards; it stops at the
// song's end.
function playedFrames(thisRun) {
  if (thisRun.startTime === null) return 0;
  const stamp = thisRun.context.getOutputTimestamp();
  if (!stamp.performanceTime) return thisRun.frames;  // the output has not reported yet
  const outputTime = stamp.contextTime + (performance.now() - stamp.performanceTime) / 1000;
  const frames = Math.floor((outputTime - thisRun.startTime) * sampleRate) + clockAhead;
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

const workerUrl = () => URL.createObjectURL(new Blob([textOf('worker-source')], {type: 'text/javascript'}));
// A Blob URL worklet is refused for a page opened from disk; a data: URL is not.
const playerUrl = () => 'data:text/javascript;charset=utf-8,' + encodeURIComponent(textOf('player-source'));
const moduleBytes = () => Uint8Array.from(atob(textOf('module').trim()), (c) => c.charCodeAt(0));

// A Worker with the module instantiated and the song's first piece rendered,
// waiting for the port of the next run.
let nextWorker = null;

function prepareWorker() {
  const worker = new Worker(workerUrl());
  const module = moduleBytes();
  worker.postMessage({module: module.buffer}, [module.buffer]);
  return worker;
}

async function start(clickTime) {
  overlay.classList.add('hidden');
  document.body.classList.add('playing');
  say('');
  const wentFullScreen = document.documentElement.requestFullscreen
    ? document.documentElement.requestFullscreen({navigationUI: 'hide'}).then(() => true, () => false)
    : Promise.resolve(false);

  const context = new AudioContext({sampleRate});
  // The graph is made while the context is suspended, so that it starts whole:
  // a player that ran before its connections took effect would play the
  // song's first frames into nothing, and count them.
  const suspended = context.suspend();
  const worker = nextWorker || prepareWorker();
  nextWorker = null;
  run = {context, worker, clickTime, startTime: null, frames: 0, fullScreen: false, ended: false,
         missed: [], renderMs: null, firstFrameMs: null, tap: null, log: []};
  const thisRun = run;
  wentFullScreen.then((granted) => { thisRun.fullScreen = granted; });

  const song = new MessageChannel();
  worker.onmessage = (event) => { thisRun.renderMs = event.data.renderMs; };
  worker.postMessage({port: song.port1}, [song.port1]);

  await Promise.all([context.audioWorklet.addModule(playerUrl()), suspended]);
  if (thisRun.ended) return;
  const player = new AudioWorkletNode(context, 'tarnwick-player',
      {numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2], processorOptions: {songFrames}});
  player.port.onmessage = (event) => {
    if ('start' in event.data) thisRun.startTime = event.data.start;
    if ('missed' in event.data) thisRun.missed = event.data.missed;
  };
  player.port.postMessage({song: song.port2}, [song.port2]);
  let output = player;
  if (testMode) {
    const tap = new AudioWorkletNode(context, 'tarnwick-tap',
        {numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], channelCount: 2,
         channelCountMode: 'explicit', channelInterpretation: 'discrete'});
    tap.port.onmessage = (event) => { thisRun.tap = event.data; };
    player.connect(tap);
    output = tap;
  }
  output.connect(context.destination);
  await context.resume();
  requestAnimationFrame(() => frame(thisRun));
}

function frame(thisRun) {
  if (thisRun.ended) return;
  noteFrameTime(performance.now());
  const frames = playedFrames(thisRun);
  drawFrame(patternTime(frames));
  if (testMode) thisRun.log.push([frames, performance.now()]);
  if (frames >= songFrames) {
    end('The piece has ended.');
    return;
  }
  requestAnimationFrame(() => {
    if (thisRun.firstFrameMs === null) thisRun.firstFrameMs = performance.now() - thisRun.clickTime;
    frame(thisRun);
  });
}

// Ends the run at once; the last frame stays on the canvas.
function end(text) {
  if (!run || run.ended) return;
  run.ended = true;
  restartFrameTimes();
  run.context.close();
  run.worker.terminate();
  nextWorker = prepareWorker();
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  document.body.classList.remove('playing');
  say(text + ' Click or press a key to play again.');
  overlay.classList.remove('hidden');
}

function startOnGesture(event) {
  if (run && !run.ended) return;
  if (event.type === 'keydown' && (event.key === 'Escape' || event.repeat)) return;
  if (event.type === 'keydown' && (event.ctrlKey || event.altKey || event.metaKey)) return;
  start(performance.now()).catch((error) => {
    end('The piece could not start: ' + String(error.message || error).split('\n')[0] + '.');
  });
}

// ---- The page --------------------------------------------------------------

function setUp() {
  configureScale(query);
  const missing = missingFeature();
  if (missing) {
    say(missing);
    document.getElementById('play').hidden = true;
    return;
  }
  const failure = buildSceneProgram();
  if (failure) {
    say(failure);
    document.getElementById('play').hidden = true;
    return;
  }
  drawFrame(stillTime);
  nextWorker = prepareWorker();
  whenDrawn(() => {
    say('tarnwick: a creature walks over the dunes. 2 min 16 s with sound; click or press a key to play, Escape ends it.');
    listen();
  });
}

// Calls then once the GL has finished what it was given: the first picture
// can take seconds while the driver builds the shader, and the page offers to
// play only when the still is there.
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
    if (event.key === 'Escape' && run && !run.ended) end('Stopped.');
    else startOnGesture(event);
  });
  document.addEventListener('fullscreenchange', () => {
    if (!document.fullscreenElement && run && !run.ended && run.fullScreen) end('Stopped.');
  });
  // A new size clears the canvas: show the same moment again when not playing.
  window.addEventListener('resize', () => {
    if (!run || run.ended) drawFrame(shownTime);
  });

  if (testMode) {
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
      state() {
        const {frames, startTime, missed, renderMs, firstFrameMs, tap, log, ended} = run || {};
        return {message: message.textContent, playing: !!run && !ended, frames, startTime, missed,
                renderMs, firstFrameMs, tap, log, patternTime: shownTime, scale: frameScale.scale,
                fps: frameScale.fps, scaleChanges: frameScale.changes, size: [canvas.width, canvas.height]};
      },
    };
  }
}

setUp();
