// The synthesizer's face to the page's Worker: one static piece of a few rows,
// rendered in the song's order and read by JavaScript straight from the
// module's memory.
//
//     const piece = new Float32Array(memory.buffer, exports.piece(), exports.pieceFloats());
//     for (row = 0; row < exports.songRows(); row += exports.pieceRows())
//         exports.renderPiece(row);  // then copy piece before the next call
#include "synth.h"

namespace {

// 4 rows: half a second of sound, rendered in a few milliseconds, which the
// Worker posts as one message; the first arrives long before it is played.
constexpr std::uint32_t pieceRows = 4;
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
