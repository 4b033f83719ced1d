// The piece in a browser: the page. It shows one still of the scene with a
// play control, or one line saying why it cannot play; a click or a key
// starts a run (run.js), also one given while the page is still loading.
// Its parts are scripts of their own, in this order, each giving one object
// to the ones after it: the piece's timing (written from timing/timing.h),
// features.js, scale.js, picture.js, clock.js, shown.js, overlay.js, run.js,
// and this one, which starts it all.
//
// takes: features, frameScale, picture, frameLatency, overlay, runs
// gives: nothing

'use strict';

(() => {
  // The still before playing: shot 3, the creature seen from the side.
  const stillTime = 14;

  // The synthesizer's module, in base64 in the page's inert #module element:
  // the song's player makes it on the audio thread, the drawing's scale here.
  const moduleBytes = Uint8Array.from(atob(document.getElementById('module').textContent.trim()), (c) => c.charCodeAt(0));
  const stage = runs.stage;
  const query = new URLSearchParams(location.search);
  const drawing = frameLatency.options(query);  // ?delay=, ?predict=

  // The page cannot play: one line says why, and there is no play control.
  function refuse(line) {
    stage.playable = false;
    overlay.say(line);
    overlay.withdrawPlay();
  }

  function setUp() {
    const failure = features.missing() || drawing.fault || picture.open();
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
    frameScale.load(moduleBytes).then(() => {
      frameScale.configure(query);
      picture.draw(stillTime);
      picture.whenDrawn(() => {
        stage.loaded = true;
        if (!stage.run) overlay.say('tarnwick: a creature walks over the dunes. 2 min 16 s with sound; click or press a key to play, Escape ends it.');
        stage.markReady();
      });
    }, (error) => refuse('The piece could not load its module: ' + String(error.message || error).split('\n')[0] + '.'));
  }

  function startOnGesture(event) {
    if (!stage.playable || (stage.run && !stage.run.ended)) return;
    if (event.type === 'keydown' && (event.key === 'Escape' || event.repeat)) return;
    if (event.type === 'keydown' && (event.ctrlKey || event.altKey || event.metaKey)) return;
    runs.start(performance.now(), moduleBytes, drawing);
  }

  function listen() {
    overlay.element.addEventListener('click', startOnGesture);
    window.addEventListener('keydown', (event) => {
      const run = stage.run;
      if (event.key === 'Escape' && run && !run.ended) runs.end(run, 'Stopped.');
      else startOnGesture(event);
    });
    // Leaving full screen ends a run that was in it; a change that comes late
    // from the run before does not.
    document.addEventListener('fullscreenchange', () => {
      const run = stage.run;
      if (!run || run.ended) return;
      if (document.fullscreenElement) run.fullScreen = true;
      else if (run.fullScreen) runs.end(run, 'Stopped.');
    });
    // A new size clears the canvas: show the same moment again when not playing.
    window.addEventListener('resize', () => {
      if (picture.shownTime !== null && (!stage.run || stage.run.ended)) picture.draw(picture.shownTime);
    });
    // A hidden page gets no animation frames: the gap when it shows again is no
    // frame's cost.
    document.addEventListener('visibilitychange', frameScale.restart);
  }

  setUp();
})();
