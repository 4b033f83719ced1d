// The song's player, an AudioWorklet processor loaded from this text.
//
// tarnwick-player renders the song itself, on the audio thread, and plays it
// from its first frame as soon as it runs. It is given the synthesizer's module
// (the bytes: it imports nothing) in its options, makes it at once and renders
// the first piece; every later piece it renders in the step that first needs
// it (a piece is a row, an eighth of a second, in about half a millisecond), so
// no frame ever waits or plays as zero, and nothing travels to the audio
// thread while it plays. It reports on its own port the context time of its
// first frame, {start}, which is where the page's clock counts from.
//
//     new AudioWorkletNode(context, 'tarnwick-player', {numberOfInputs: 0,
//         outputChannelCount: [2], processorOptions: {module: bytes, songFrames}})

'use strict';

class Player extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const {module, songFrames} = options.processorOptions;
    this.synth = new WebAssembly.Instance(new WebAssembly.Module(module), {}).exports;
    this.synth._initialize();
    this.songFrames = songFrames;
    // The module's memory never grows, so the view holds.
    this.piece = new Float32Array(this.synth.memory.buffer, this.synth.piece(), this.synth.pieceFloats());
    this.pieceFrames = this.piece.length / 2;
    this.pieceRows = this.synth.pieceRows();
    this.pieceStart = -this.pieceFrames;  // the first frame of the piece in this.piece
    this.played = 0;                      // frames output since playback began
    this.renderNextPiece();
  }

  renderNextPiece() {
    this.pieceStart += this.pieceFrames;
    this.synth.renderPiece(this.pieceStart / this.pieceFrames * this.pieceRows);
  }

  process(inputs, outputs) {
    if (this.played === 0) this.port.postMessage({start: currentTime});
    const [left, right] = outputs[0];
    for (let i = 0; i < left.length; ++i, ++this.played) {
      if (this.played >= this.songFrames) {
        left[i] = right[i] = 0;
        continue;
      }
      if (this.played >= this.pieceStart + this.pieceFrames) this.renderNextPiece();
      const offset = this.played - this.pieceStart;
      left[i] = this.piece[2 * offset];
      right[i] = this.piece[2 * offset + 1];
    }
    return true;
  }
}

registerProcessor('tarnwick-player', Player);
