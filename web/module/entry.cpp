// The module's face to the page: for its player (an AudioWorklet processor),
// the synthesizer, one static piece of a row, rendered in the song's order
// and read by JavaScript straight from the module's memory; for the page's
// drawing (web/scale.js), the scale it draws at, by the rules the full-screen
// programs follow (frame_scale.h).
//
//     const piece = new Float32Array(memory.buffer, exports.piece(), exports.pieceFloats());
//     for (row = 0; row < exports.songRows(); row += exports.pieceRows())
//         exports.renderPiece(row);  // then copy piece before the next call
//
//     exports.scaleConfigure(fixedScale or NaN, full ? 1 : 0);   // once, before the first frame
//     exports.scaleNote(performance.now());                       // every frame; 1 when the scale changed
//     exports.scaledWidth(w, h), exports.scaledHeight(w, h)       // the drawing's size
//     exports.scaleRestart();                                     // after a pause: the gap is no frame
//     exports.scaleValue()                                        // the scale the size is drawn at
#include <cmath>

#include "frame_scale.h"
#include "synth.h"

namespace {

// One row: an eighth of a second of sound, rendered in about half a
// millisecond inside one of the audio thread's 128-frame steps (2.9 ms), so the
// player renders each piece just before it plays it.
constexpr std::uint32_t pieceRows = 1;
constexpr std::uint32_t songRows = timing::songFrames / synth::rowFrames;
static_assert(songRows % pieceRows == 0, "the song is whole pieces");

float piece[2 * synth::rowFrames * pieceRows];

// By default the page draws at most the pixels of 1920x1080.
constexpr double pagePixelCap = 1920.0 * 1080;

timing::FrameScale pageScale = timing::frameScaleAtFull();

}  // namespace

#define EXPORT(name) extern "C" __attribute__((export_name(#name)))

EXPORT(piece) float* pieceAddress() { return piece; }
EXPORT(pieceFloats) std::uint32_t pieceFloats() { return sizeof piece / sizeof(float); }
EXPORT(pieceRows) std::uint32_t pieceRowCount() { return pieceRows; }
EXPORT(songRows) std::uint32_t songRowCount() { return songRows; }

// Renders the piece that starts at firstRow, which must follow the last one.
EXPORT(renderPiece) void renderPiece(std::uint32_t firstRow) { synth::renderRows(piece, firstRow, pieceRows); }

// The page's scale from its address: adaptive from the full size within the
// pixel cap (none with `full`), or fixed at fixedScale where that is a number
// above 0 (at most 1).
EXPORT(scaleConfigure) void scaleConfigure(double fixedScale, int full) {
    pageScale = timing::frameScaleAtFull();
    pageScale.pixelCap = full ? INFINITY : pagePixelCap;
    timing::frameScaleFix(pageScale, fixedScale);
}
EXPORT(scaleNote) int scaleNote(double nowMs) { return timing::frameScaleNote(pageScale, nowMs); }
EXPORT(scaleRestart) void scaleRestart() { timing::frameScaleRestart(pageScale); }
EXPORT(scaleValue) double scaleValue() { return pageScale.scale; }
EXPORT(scaledWidth) int scaledWidth(int width, int height) { return timing::frameScaleSize(pageScale, width, height).width; }
EXPORT(scaledHeight) int scaledHeight(int width, int height) { return timing::frameScaleSize(pageScale, width, height).height; }
