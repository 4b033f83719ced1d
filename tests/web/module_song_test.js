// The synthesizer's WebAssembly module under Node, as the page's player runs
// it: the song it renders piece by piece equals the native song bit for bit,
// and it imports nothing.
//
//     node module_song_test.js tarnwick-module.wasm song.wav
'use strict';

const fs = require('fs');

function fail(text) {
  console.error('FAIL: ' + text);
  process.exit(1);
}

const [modulePath, wavPath] = process.argv.slice(2);
if (!modulePath || !wavPath) fail('usage: node module_song_test.js MODULE.wasm SONG.wav');

// The native song: a RIFF/WAVE file of 32-bit float stereo frames.
function wavSamples(path) {
  const file = fs.readFileSync(path);
  for (let at = 12; at + 8 <= file.length;) {
    const id = file.toString('latin1', at, at + 4);
    const size = file.readUInt32LE(at + 4);
    if (id === 'data') return new Uint32Array(file.buffer.slice(file.byteOffset + at + 8, file.byteOffset + at + 8 + size));
    at += 8 + size + (size & 1);
  }
  fail(path + ' has no data chunk');
}

const wasmModule = new WebAssembly.Module(fs.readFileSync(modulePath));
const imports = WebAssembly.Module.imports(wasmModule);
if (imports.length) fail('the module imports ' + imports.map((i) => i.module + '.' + i.name).join(', '));
const synth = new WebAssembly.Instance(wasmModule, {}).exports;
synth._initialize();

const native = wavSamples(wavPath);
const pieceFloats = synth.pieceFloats();
const songRows = synth.songRows();
const pieceRows = synth.pieceRows();
const songFloats = songRows / pieceRows * pieceFloats;
if (native.length !== songFloats) fail(`the native song has ${native.length} floats, the module's ${songFloats}`);

const started = process.hrtime.bigint();
const song = new Uint32Array(songFloats);
for (let row = 0; row < songRows; row += pieceRows) {
  synth.renderPiece(row);
  song.set(new Uint32Array(synth.memory.buffer, synth.piece(), pieceFloats), row / pieceRows * pieceFloats);
}
const renderMs = Number(process.hrtime.bigint() - started) / 1e6;

for (let i = 0; i < songFloats; ++i) {
  if (song[i] !== native[i]) {
    fail(`float ${i} (frame ${i >> 1}) differs: 0x${song[i].toString(16)} here, 0x${native[i].toString(16)} native`);
  }
}
console.log(`${songFloats} floats equal the native song; rendered in ${renderMs.toFixed(0)} ms; ` +
            `module memory ${(synth.memory.buffer.byteLength / 1048576).toFixed(2)} MiB`);
