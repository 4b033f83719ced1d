// The synthesizer as a caller sees it: the SoundBuffer, the render thread's
// start routine and the reader side that an audio output or a file writer
// uses while the song is still being rendered.
//
//     start a thread on  synth::renderSong(synth::soundBuffer);
//     in the audio callback, for the next `count` frames at `position`:
//         synth::copyWrittenFrames(synth::soundBuffer, position, count, out);
//
// A caller that takes the song in pieces instead (a player fed by messages)
// renders it a few rows at a time, in order, into a buffer of its own:
//     for (row = 0; row < songFrames / rowFrames; row += n) synth::renderRows(piece, row, n);
//
// Frames not yet written come out as zero, and so do reads at or past
// songFrames: the caller tells the song's end by its own position, never by
// the number of frames copied. renderSong runs once per process.
#pragma once

#include <atomic>
#include <cstdint>

#include "timing.h"

namespace synth {

// songFrames interleaved stereo frames, left then right; zero until written.
extern float soundBuffer[2 * timing::songFrames];

// Frames written so far. renderSong stores it with release order after each
// frame; a reader that loads it with acquire order may read every frame below
// it. copyWrittenFrames does exactly that.
extern std::atomic<std::uint32_t> framesWritten;

// Renders the whole song into buffer (2 * songFrames floats, zero before),
// front to back, and returns 0. Thread start shape: one pointer argument.
std::uint32_t renderSong(void* buffer);

// The song's rows: the sequencer's steps, rowFrames frames each.
constexpr std::uint32_t rowFrames = 5512;

// Renders rows [firstRow, firstRow + rowCount) into destination (2 * rowFrames
// floats per row, from its first float), exactly as renderSong renders them.
// Rows come in order from 0, each once, in one process: the synthesizer's state
// carries from one row to the next.
void renderRows(float* destination, std::uint32_t firstRow, std::uint32_t rowCount);

// Copies frames [from, from + count) of buffer into destination (2 floats per
// frame), as far as they are written; frames not yet written, or beyond the
// song, are copied as zero. Returns the number of written frames copied. Safe
// to call from any thread while renderSong runs.
std::uint32_t copyWrittenFrames(const float* buffer, std::uint32_t from, std::uint32_t count,
                                float* destination);

}  // namespace synth
