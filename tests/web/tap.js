// The tests' tap, an AudioWorklet processor added to the player's text in the
// page's test build: tarnwick-tap passes its input through unchanged and
// hashes the frames it sees (FNV-1a over the 32-bit patterns, left then
// right), reporting {frames, hash} on its port every 4,096 frames.

'use strict';

class Tap extends AudioWorkletProcessor {
  constructor() {
    super();
    this.hash = 0x811c9dc5;
    this.frames = 0;
    this.word = new Float32Array(1);
    this.bits = new Uint32Array(this.word.buffer);
  }

  mix(value) {
    this.word[0] = value;
    this.hash = Math.imul(this.hash ^ this.bits[0], 16777619) >>> 0;
  }

  process(inputs, outputs) {
    const input = inputs[0];
    const [left, right] = outputs[0];
    for (let i = 0; i < left.length; ++i) {
      // An unconnected input has no channels: it is silence.
      left[i] = input.length ? input[0][i] : 0;
      right[i] = input.length > 1 ? input[1][i] : left[i];
      this.mix(left[i]);
      this.mix(right[i]);
      if (++this.frames % 4096 === 0) this.port.postMessage({frames: this.frames, hash: this.hash});
    }
    return true;
  }
}


registerProcessor('tarnwick-tap', Tap);
