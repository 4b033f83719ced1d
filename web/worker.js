// The song's renderer, run as a Worker made from this text: given the
// synthesizer's module, it instantiates it and renders the song's first piece
// at once; given a port, it posts that piece and renders the rest a piece of a
// few rows at a time, front to back, posting each finished piece as a
// transferred Float32Array straight to the player at the port's other end. It
// never waits for the player, and the player never waits for it. One Worker
// renders the song once.
//
//     worker.postMessage({module: bytes}, [bytes]);  // on loading the page
//     worker.postMessage({port}, [port]);            // on starting the piece
//     port receives {frame, samples} for each piece; the page gets {renderMs}

'use strict';

let ready = null;  // the module's exports and the first piece, once rendered

function renderPiece(exports, row) {
  exports.renderPiece(row);
  // The module's memory stays put (it never grows), so the view holds.
  return new Float32Array(exports.memory.buffer, exports.piece(), exports.pieceFloats()).slice();
}

self.onmessage = async (event) => {
  if (event.data.module) {
    ready = WebAssembly.instantiate(event.data.module, {}).then(({instance}) => {
      const exports = instance.exports;
      exports._initialize();
      const started = performance.now();
      return {exports, first: renderPiece(exports, 0), firstMs: performance.now() - started};
    });
    return;
  }
  const {exports, first, firstMs} = await ready;
  const port = event.data.port;
  const pieceRows = exports.pieceRows();
  const pieceFrames = exports.pieceFloats() / 2;
  port.postMessage({frame: 0, samples: first}, [first.buffer]);
  const started = performance.now();
  for (let piece = 1; piece < exports.songRows() / pieceRows; ++piece) {
    const samples = renderPiece(exports, piece * pieceRows);
    port.postMessage({frame: piece * pieceFrames, samples}, [samples.buffer]);
  }
  self.postMessage({renderMs: firstMs + performance.now() - started});
};
