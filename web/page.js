// The piece in a browser: the page. It shows one still of the scene with a
// play control, or one line saying why it cannot play; a click or a key
// starts a run (run.js), also one given while the page is still loading.
// Its parts are scripts of their own, in this order, sharing one scope: the
// piece's timing (written from timing/timing.h), features.js, picture.js,
// clock.js, scale.js, run.js, and this one, which starts it all.

'use strict';

// The still before playing: shot 3, the creature seen from the side.
const stillTime = 14;

const overlay = document.getElementById('overlay');
const message = document.getElementById('message');
// The synthesizer's module, in base64 in the page's inert #module element:
// the song's player makes it on the audio thread, the drawing's scale here.
const moduleBytes = Uint8Array.from(atob(document.getElementById('module').textContent.trim()), (c) => c.charCodeAt(0));

function say(text) {
  message.textContent = text;
}

// The page cannot play: one line says why, and there is no play control.
function refuse(line) {
  stage.playable = false;
  say(line);
  document.getElementById('play').hidden = true;
}

function setUp() {
  const failure = missingFeature() || openPicture();
  if (failure) {
    refuse(failure);
    return;
  }
  stage.playable = true;
  listen();
  // The drawing's scale comes from the module (the synthesizer's, made once
  // more here): the still waits for it. The page offers to play only when
  // the still is there (a click or a key before then starts the piece at
  // that moment).
  loadScale(moduleBytes).then(() => {
    configureScale(new URLSearchParams(location.search));
    drawFrame(stillTime);
    whenDrawn(() => {
      stage.loaded = true;
      if (!stage.run) say('tarnwick: a creature walks over the dunes. 2 min 16 s with sound; click or press a key to play, Escape ends it.');
      stage.markReady();
    });
  }, (error) => refuse('The piece could not load its module: ' + String(error.message || error).split('\n')[0] + '.'));
}

function startOnGesture(event) {
  if (!stage.playable || (stage.run && !stage.run.ended)) return;
  if (event.type === 'keydown' && (event.key === 'Escape' || event.repeat)) return;
  if (event.type === 'keydown' && (event.ctrlKey || event.altKey || event.metaKey)) return;
  start(performance.now());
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
    if (shownTime !== null && (!stage.run || stage.run.ended)) drawFrame(shownTime);
  });
  // A hidden page gets no animation frames: the gap when it shows again is no
  // frame's cost.
  document.addEventListener('visibilitychange', restartFrameTimes);
}

setUp();
