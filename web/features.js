// What the piece needs of the browser: WebAssembly, an audio context with
// AudioWorklet and a clock of its output (WebGL2 is the picture's own check,
// in picture.js).
//
//     const line = features.missing();  // one line naming the first missing, or null
//     features.lacks('WebGL2')          // the line for one that is missing
//
// takes: nothing
// gives: features

'use strict';

const features = (() => {
  function lacks(what) {
    return 'This browser lacks ' + what + ', which the piece needs.';
  }

  function missing() {
    if (typeof WebAssembly !== 'object' || typeof WebAssembly.Module !== 'function') return lacks('WebAssembly');
    const audio = typeof AudioContext === 'function' ? AudioContext.prototype : null;
    if (!audio || !('audioWorklet' in audio) || typeof AudioWorkletNode !== 'function') {
      // Browsers offer AudioWorklet only to pages from disk, https or this machine.
      if (!window.isSecureContext) return 'AudioWorklet needs a secure page: open this file from disk or over https.';
      return lacks('AudioWorklet');
    }
    if (!('getOutputTimestamp' in audio) && !('currentTime' in audio)) return lacks('a clock of the audio output');
    return null;
  }

  return {lacks, missing};
})();
