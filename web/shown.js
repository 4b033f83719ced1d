// The song frame each animation frame draws: the one the clock says will be
// heard at the moment the frame reaches the screen, less the delay the person
// set. A frame begun at an animation frame is shown at a later refresh, so
// that moment is requestAnimationFrame's timestamp plus the refresh the page
// observes: the median of the latest intervals between animation frames (where
// drawing is slower than the display, a frame's own time is its refresh: a
// frame drawn at one is on screen by the next).
//
//     const drawing = frameLatency.options(query);  // {delayMs, predicted, fault}; fault: the page's one line, or null
//     const shown = frameLatency.open();            // when a run starts
//     every animation frame (frameTime: its timestamp), once the clock is read:
//     const drawn = frameLatency.position(shown, drawing, read, readAt, frameTime);
//     shown.refreshMs                               // the refresh it counts now
//
// The address may say:
//   ?delay=MS   from -1000 to 1000: the sound reaches the ear MS later than
//               the output plays it (an HDMI receiver, a TV's picture
//               processing: latencies no reading counts), so the picture is
//               drawn MS later in the song; a negative MS draws it earlier;
//   ?predict=0  the position read, as the piece was first described (less
//               the delay): the picture then shows the sound of a refresh or
//               more before.
//
// The refresh counted is smoothed: it moves towards the median only while it
// is more than deadBandMs away, and by at most an eighth of the time since
// the frame before, so the position drawn runs between 7/8 and 9/8 of the
// clock's pace while it moves; one slow frame (a stall, a page shown again)
// moves no median. The position drawn never goes back, nor past the song's
// end, nor before its start.
//
// takes: timing
// gives: frameLatency

'use strict';

const frameLatency = (() => {
  const kept = 16;        // intervals whose median counts
  const deadBandMs = 2;   // how far the refresh counted may stand off the median
  const mostMs = 250;     // no display is that late
  const slewShare = 8;    // of the time since the frame before
  const delayMostMs = 1000;

  // A query value as the page's line shows it: quoted, and short.
  function quoted(text) {
    return JSON.stringify(text.length > 24 ? text.slice(0, 24) + '\u2026' : text);
  }

  function options(query) {
    const drawing = {delayMs: 0, predicted: true, fault: null};
    if (query.has('delay')) {
      const text = query.get('delay');
      // A plus typed in the address comes as a space.
      const value = /^[+ -]?(\d+\.?\d*|\.\d+)$/.test(text) ? Number(text.replace(' ', '+')) : NaN;
      if (Math.abs(value) <= delayMostMs) {
        drawing.delayMs = value;
      } else {
        drawing.fault = `?delay= takes milliseconds from -${delayMostMs} to ${delayMostMs} (positive: the sound is ` +
            `late), not ${text === '' ? 'none' : quoted(text)}.`;
      }
    }
    if (query.has('predict') && !drawing.fault) {
      const text = query.get('predict');
      if (text === '0' || text === '1') drawing.predicted = text === '1';
      else drawing.fault = `?predict= takes 0 (draw the position read) or 1, not ${quoted(text)}.`;
    }
    return drawing;
  }

  function open() {
    return {intervals: new Float64Array(kept), sorted: new Float64Array(kept), count: 0, lastFrameTime: null,
            lastReadAt: null, refreshMs: 0, drawn: 0};
  }

  function median(shown) {
    const count = Math.min(shown.count, kept);
    const sorted = shown.sorted.subarray(0, count);
    sorted.set(shown.intervals.subarray(0, count));
    sorted.sort();
    return sorted[count >> 1];
  }

  // Notes the animation frame; the milliseconds after readAt that the frame
  // drawn now is expected on screen (none where that moment is already past).
  function ahead(shown, frameTime, readAt) {
    if (shown.lastFrameTime !== null && frameTime > shown.lastFrameTime) {
      shown.intervals[shown.count % kept] = frameTime - shown.lastFrameTime;
      ++shown.count;
    }
    if (shown.lastFrameTime === null || frameTime > shown.lastFrameTime) shown.lastFrameTime = frameTime;
    if (shown.lastReadAt !== null && readAt > shown.lastReadAt && shown.count > 0) {
      const off = Math.min(median(shown), mostMs) - shown.refreshMs;
      const step = (readAt - shown.lastReadAt) / slewShare;
      if (Math.abs(off) > deadBandMs) shown.refreshMs += Math.max(-step, Math.min(step, off));
    }
    if (shown.lastReadAt === null || readAt > shown.lastReadAt) shown.lastReadAt = readAt;
    return Math.max(0, frameTime + shown.refreshMs - readAt);
  }

  // The song frame to draw for the clock's position `read`, read at readAt
  // (performance.now()) in the animation frame of timestamp frameTime.
  function position(shown, drawing, read, readAt, frameTime) {
    const aheadMs = drawing.predicted ? ahead(shown, frameTime, readAt) : 0;
    if (read === 0) return shown.drawn;  // the sound has not started
    const heard = Math.min(timing.songFrames, read + Math.floor(aheadMs * timing.sampleRate / 1000));
    const drawn = heard - Math.round(drawing.delayMs * timing.sampleRate / 1000);
    shown.drawn = Math.max(shown.drawn, Math.min(timing.songFrames, Math.max(0, drawn)));
    return shown.drawn;
  }

  return {options, open, position};
})();
