// The song's player and the tests' tap, AudioWorklet processors loaded from
// this text.
//
// tarnwick-player plays the song from its first frame as soon as it runs: the
// pieces the renderer posts over the port it is given (a MessageChannel from
// the Worker) are kept until played, and a frame whose piece has not arrived
// plays as zero. It reports on its own port the context time of its first
// frame, {start}, which is where the page's clock counts from, and the frames
// it had to play as zero, {missed: [[from, to), ...]}.
//
// tarnwick-tap passes its input through unchanged and hashes the frames it
// sees (FNV-1a over the 32-bit patterns, left then right), reporting
// {frames, hash} on its port every 4,096 frames.

'use strict';

class Player extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.songFrames = options.processorOptions.songFrames;
    this.pieces = new Map();  // first frame -> interleaved samples
    this.pieceFrames = 0;     // frames in every piece, from the first to arrive
    this.played = 0;          // frames output since playback began
    this.missed = [];
    this.missedNow = false;
    this.port.onmessage = (event) => {
      event.data.song.onmessage = (message) => {
        const {frame, samples} = message.data;
        this.pieceFrames = samples.length / 2;
        this.pieces.set(frame, samples);
      };
    };
  }

  process(inputs, outputs) {
    if (this.played === 0) this.port.postMessage({start: currentTime});
    const [left, right] = outputs[0];
    for (let i = 0; i < left.length; ++i, ++this.played) {
      const frame = this.played;
      if (frame >= this.songFrames) {
        left[i] = right[i] = 0;
        continue;
      }
      const offset = this.pieceFrames ? frame % this.pieceFrames : 0;
      const first = frame - offset;
      const piece = this.pieces.get(first);
      if (piece === undefined) {
        left[i] = right[i] = 0;
        this.noteMissed(frame);
        continue;
      }
      left[i] = piece[2 * offset];
      right[i] = piece[2 * offset + 1];
      if (offset === this.pieceFrames - 1) this.pieces.delete(first);  // played: let it go
    }
    if (this.missedNow) {
      this.port.postMessage({missed: this.missed});
      this.missedNow = false;
    }
    return true;
  }

  noteMissed(frame) {
    const last = this.missed[this.missed.length - 1];
    if (last && last[1] === frame) last[1] = frame + 1;
    else this.missed.push([frame, frame + 1]);
    this.missedNow = true;
  }
}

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

registerProcessor('tarnwick-player', Player);
registerProcessor('tarnwick-tap', Tap);
