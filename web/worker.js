// The song's renderer, run as a Worker made from this text: it instantiates
// the synthesizer's module and renders the song a piece of a few rows at a
// time, front to back, posting each finished piece as a transferred
// Float32Array straight to the player over the port it was given. It never
// waits for the player, and the player never waits for it.
//
//     worker.postMessage({module: bytes, port}, [bytes, port]);
//     port receives {frame, samples} for each piece; the page gets {renderMs}

'use strict';

self.onmessage = async (event) => {
  const {module, port} = event.data;
  const {instance} = await WebAssembly.instantiate(module, {});
  const exports = instance.exports;
  exports._initialize();

  const pieceFloats = exports.pieceFloats();
  const pieceRows = exports.pieceRows();
  const songRows = exports.songRows();
  const rowFrames = pieceFloats / 2 / pieceRows;
  const started = performance.now();
  for (let row = 0; row < songRows; row += pieceRows) {
    exports.renderPiece(row);
    // The module's memory stays put (it never grows), so the view holds.
    const piece = new Float32Array(exports.memory.buffer, exports.piece(), pieceFloats);
    const samples = piece.slice();
    port.postMessage({frame: row * rowFrames, samples}, [samples.buffer]);
  }
  self.postMessage({renderMs: performance.now() - started});
};
