// The synthesizer's face to the page's player (an AudioWorklet processor): one
// static piece of a row, rendered in the song's order and read by JavaScript
// straight from the module's memory.
//
//     const piece = new Float32Array(memory.buffer, exports.piece(), exports.pieceFloats());
//     for (row = 0; row < exports.songRows(); row += exports.pieceRows())
//         exports.renderPiece(row);  // then copy piece before the next call
#include "synth.h"

namespace {

// One row: an eighth of a second of sound, rendered in about half a
// millisecond inside one of the audio thread's 128-frame steps (2.9 ms), so the
// player renders each piece just before it plays it.
constexpr std::uint32_t pieceRows = 1;
constexpr std::uint32_t songRows = songFrames / synth::rowFrames;
static_assert(songRows % pieceRows == 0, "the song is whole pieces");

float piece[2 * synth::rowFrames * pieceRows];

}  // namespace

#define EXPORT(name) extern "C" __attribute__((export_name(#name)))

EXPORT(piece) float* pieceAddress() { return piece; }
EXPORT(pieceFloats) std::uint32_t pieceFloats() { return sizeof piece / sizeof(float); }
EXPORT(pieceRows) std::uint32_t pieceRowCount() { return pieceRows; }
EXPORT(songRows) std::uint32_t songRowCount() { return songRows; }

// Renders the piece that starts at firstRow, which must follow the last one.
EXPORT(renderPiece) void renderPiece(std::uint32_t firstRow) { synth::renderRows(piece, firstRow, pieceRows); }
