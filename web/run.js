// A run of the piece: started by a click or a key, it makes an audio
// context, the song's player (an AudioWorklet, player.js) and the clock,
// draws every animation frame for what the output plays when the frame is
// shown (shown.js), and ends at the song's end, on Escape or on leaving full
// screen, or when the start fails; then the page offers to play again.
//
//     runs.start(performance.now(), moduleBytes, drawing);  // from a click's or a key's handler;
//                                                            // drawing: frameLatency.options(query)
//     runs.end(runs.stage.run, 'Stopped.');        // ends it, if it is the one playing
//
// runs.stage holds the page's playing state; runs.hooks are where a build of
// the page for tests looks on (its own script fills them in); in this page
// they do nothing.
//
// takes: timing, audioClock, frameLatency, frameScale, picture, overlay
// gives: runs

'use strict';

const runs = (() => {
  // Whether the page can play (not while loading, nor where it cannot), whether
  // the still is there, a promise that settles then (never where the page
  // cannot play), and the run: the one playing or the last, null before the first.
  const stage = {playable: false, loaded: false, ready: null, markReady: null, run: null};
  stage.ready = new Promise((resolve) => { stage.markReady = resolve; });

  const hooks = {
    began(run, clickTime) {},                   // asked for; its context and clock are made
    output: (run, context, player) => player,   // the node to connect to the output
    drawn(run, read, drawn, frameTime) {},      // a frame was drawn: the clock's position, the one drawn
    shown(run) {},                              // the frame drawn before is on screen
  };

  // A Blob URL worklet is refused for a page opened from disk; a data: URL is not.
  const playerUrl = () => 'data:text/javascript;charset=utf-8,' +
      encodeURIComponent(document.getElementById('player-source').textContent);

  // An output whose context is not running this long after it was asked to
  // start (no sound server, no device) is taken to be none; so is one running
  // that has not asked the player for its first frames some time later.
  const outputStartMs = 2000;
  const outputRunningStartMs = 8000;

  // Starts a run: the audio context and the full-screen request are made here,
  // with the gesture they need, also while the page is still loading; the rest
  // waits until it can play.
  function start(clickTime, moduleBytes, drawing) {
    const run = stage.run = {context: null, clock: null, startTime: null, frames: 0, fullScreen: false, ended: false,
                             drawing, shown: frameLatency.open()};
    if (document.documentElement.requestFullscreen) {
      document.documentElement.requestFullscreen({navigationUI: 'hide'}).catch(() => {});
    }
    const playing = play(run, moduleBytes);
    hooks.began(run, clickTime);
    playing.catch((error) => {
      end(run, 'The piece could not start: ' + String(error.message || error).split('\n')[0] + '.');
    });
  }

  async function play(run, moduleBytes) {
    const context = run.context = new AudioContext({sampleRate: timing.sampleRate});
    run.clock = audioClock.open(context);
    // The graph is made while the context is suspended, so that it starts whole:
    // a player that ran before its connections took effect would play the
    // song's first frames into nothing, and count them.
    const suspended = context.suspend();
    if (!stage.loaded) overlay.say('Loading\u2026 The piece starts as soon as it can.');
    await stage.ready;
    if (run.ended) return;
    overlay.hide();
    overlay.say('');

    await Promise.all([context.audioWorklet.addModule(playerUrl()), suspended]);
    if (run.ended) return;
    const player = new AudioWorkletNode(context, 'tarnwick-player',
        {numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
         processorOptions: {module: moduleBytes.buffer, songFrames: timing.songFrames}});
    const started = new Promise((resolve, reject) => {
      player.port.onmessage = (event) => {
        run.startTime = event.data.start;
        resolve();
      };
      player.onprocessorerror = () => {
        if (run.startTime === null) reject(new Error('its player failed'));
        else end(run, 'The piece stopped: its player failed.');
      };
      const noOutput = () => reject(new Error('no sound output (the audio output did not start)'));
      setTimeout(() => {
        if (context.state !== 'running') noOutput();
        else setTimeout(noOutput, outputRunningStartMs);  // running, but slow to call the player
      }, outputStartMs);
    });
    hooks.output(run, context, player).connect(context.destination);
    // Not waited for: where there is no output it may never settle.
    context.resume().catch(() => {});
    await started;
    if (run.ended) return;
    requestAnimationFrame((frameTime) => frame(run, frameTime));
  }

  // frameTime: the animation frame's timestamp.
  function frame(run, frameTime) {
    if (run.ended) return;
    frameScale.note(performance.now());
    const readAt = performance.now();
    const read = audioClock.position(run);
    const drawn = frameLatency.position(run.shown, run.drawing, read, readAt, frameTime);
    picture.draw(audioClock.patternTime(drawn));
    hooks.drawn(run, read, drawn, frameTime);
    if (read >= timing.songFrames) {
      end(run, 'The piece has ended.');
      return;
    }
    requestAnimationFrame((nextFrameTime) => {
      hooks.shown(run);
      frame(run, nextFrameTime);
    });
  }

  // Ends the run at once, if it is still the one playing; the last frame stays
  // on the canvas.
  function end(run, text) {
    if (run !== stage.run || run.ended) return;
    run.ended = true;
    frameScale.restart();
    if (run.context) run.context.close().catch(() => {});
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    overlay.show();
    overlay.say(text + ' Click or press a key to play again.');
  }

  return {stage, hooks, start, end};
})();
