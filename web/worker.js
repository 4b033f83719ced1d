// The song's renderer, run as a Worker made from this text: it instantiates
// the synthesizer's module as soon as it is given it, and when it is given a
// port it renders the song a piece of a few rows at a time, front to back,
// posting each finished piece as a transferred Float32Array straight to the
// player at the port's other end. It never waits for the player, and the
// player never waits for it. One Worker renders the song once.
//
//     worker.postMessage({module: bytes}, [bytes]);  // on loading the page
//     worker.postMessage({port}, [port]);            // on starting the piece
//     port receives {frame, samples} for each piece; the page gets {renderMs}

'use strict';

let instance = null;

self.onmessage = async (event) => {
  if (event.data.module) {
    instance = WebAssembly.instantiate(event.data.module, {}).then((result) => {
      result.instance.exports._initialize();
      return result.instance;
    });
    return;
  }
  const exports = (await instance).exports;
  const port = event.data.port;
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
