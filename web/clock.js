// The page's clock: frames of the song the audio output has played, from
// which every animation frame's moment is drawn. As the programs' clock
// (timing/), it holds while there is nothing to read, never goes back and
// stops at the song's end; the piece's timing (timing: sampleRate,
// songFrames, patternTimeUnit, displayFrameMs) is written into the page from
// timing/timing.h when the page is assembled.
//
//     run.clock = audioClock.open(context);     // when the run's audio context is made
//     every animation frame, once the player has said where it started:
//     const frames = audioClock.position(run);  // the one reader; run: {context, clock, startTime, frames}
//     picture.draw(audioClock.patternTime(frames));
//     audioClock.readingLatencyCanHang          // true in the engine whose latency readings can hang
//
// The verbs are the programs' (timing/audio_clock.h): open, then position.
//
// The context time at the output now is the context time being rendered
// (currentTime, moved on with performance.now() between the context's steps,
// up to 50 ms, so a stalled output stops the clock) less the output's
// latency, from one of two sources:
//   'outputTimestamp': getOutputTimestamp(), the context time being played and
//     when it was; taken only where its values hold together: the moment not
//     ahead of now by more than a frame, the context time not ahead of
//     currentTime, reported within half a second of context time, and both
//     advancing at the same rate within 1% (over two seconds or more from a
//     stamp past the output's first steps). An engine whose values fail once
//     is not asked again in that run.
//   'currentTime': the output's latency as the context reports it
//     (outputLatency, else baseLatency).
// Both are read only a few times a run, never every frame.
//
// takes: timing
// gives: audioClock

'use strict';

const audioClock = (() => {
  // Gecko's readings of the output's latency and of its timestamp wait on its
  // audio thread, which can be waiting on the page: then neither ever goes on
  // and the page hangs. No feature can tell this apart, since the only way to
  // try is a reading, and that is what hangs: so the page knows the engine
  // instead, by the property that only Gecko has. Its clock is currentTime
  // alone (Gecko's timestamp is currentTime less outputLatency said to be
  // played outputLatency ago, which is currentTime again).
  const readingLatencyCanHang = typeof CSS === 'object' && CSS.supports('-moz-appearance', 'none');

  const stampReportedBy = 0.5;  // s of context time
  const stampSettled = 0.2;     // s of context time before a stamp may serve as the rate's base
  const stampRateSpanMs = 2000;
  const stampEveryMs = 1000;
  const stampReadings = 5;  // enough for the rate to be measured over two seconds
  const longestStepMs = 50;

  // source: the one in use; fault: why the timestamp is not (null while it
  // is); framesAhead: where the count starts in the song (0, its first frame).
  function open(context) {
    const clock = {source: 'outputTimestamp', stampAt: -Infinity, readings: 0,
                   firstStamp: null, fault: null, stepTime: null, stepAt: 0, latency: null,
                   framesAhead: 0};
    if (typeof context.getOutputTimestamp !== 'function') {
      clock.source = 'currentTime';
      clock.fault = 'there is none';
    } else if (readingLatencyCanHang) {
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
    if (stamp.performanceTime > now + timing.displayFrameMs) {
      return `its moment is ${(stamp.performanceTime - now).toFixed(1)} ms ahead of now`;
    }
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
    const due = clock.latency === null ? clock.stampAt < now - timing.displayFrameMs : now - clock.stampAt >= stampEveryMs;
    if (!due || clock.readings >= stampReadings) return;
    const stamp = context.getOutputTimestamp();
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
  function position(run) {
    if (run.startTime === null) return 0;
    const now = performance.now();
    const {clock, context} = run;
    const rendered = renderedTime(clock, context, now);
    if (clock.source === 'outputTimestamp') readStamp(clock, context, now, rendered);
    if (clock.source === 'currentTime' && clock.latency === null) {
      clock.latency = context.outputLatency > 0 ? context.outputLatency : context.baseLatency || 0;
    }
    if (clock.latency === null) return run.frames;
    const frames = Math.floor((rendered - clock.latency - run.startTime) * timing.sampleRate) + clock.framesAhead;
    run.frames = Math.min(timing.songFrames, Math.max(run.frames, frames));
    return run.frames;
  }

  // Single-precision division, as the native programs do it: the frame count is
  // exact below 2^24, and the double quotient rounded once to single precision
  // is the single-precision quotient.
  function patternTime(frames) {
    return Math.fround(Math.fround(frames) / Math.fround(timing.patternTimeUnit));
  }

  return {open, position, patternTime, readingLatencyCanHang};
})();
