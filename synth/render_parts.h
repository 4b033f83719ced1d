// The renderer's parts, for tests and benchmarks: rendering row by row, the
// interpreter's path through the same song, the sequencer's note codes, the
// end-of-note rule, the output clamp, and a reset that lets the song render
// again in one process. Programs use synth.h.
#pragma once

#include <cstdint>

#include "synth.h"
#include "workspace.h"

namespace synth {

static_assert(sizeof soundBuffer / sizeof(float) == soundBufferFloats);

// Renders row r's samplesPerRow frames at their place in buffer. renderSong is
// these rows in order; rows must be rendered in order from 0. renderRow runs
// the song's programs unrolled at compile time; interpretRow runs them through
// the UnitTable, unit by unit, and writes the same frames.
void renderRow(float* buffer, std::uint32_t row);
void interpretRow(float* buffer, std::uint32_t row);

// Applies row r of track t to an instrument voice (first sample of the row).
void fetchNote(std::uint32_t track, VoiceBlock& voice, std::uint32_t row);

// What a note code does to a voice: hold (1), release (0, 128 to 255), or a
// new note (2 to 127).
void applyNoteCode(VoiceBlock& voice, std::uint8_t code);

// Runs an instrument voice's program, then the end-of-note rule.
void runVoice(VoiceBlock& voice);

// 1.0 at or above 1 and for not-a-number, -1.0 at or below -1, else x.
float clamp(float x);

// Returns the synthesizer to its program-start state, zeroing the first
// delayLinesUsed DelayLines (the song's by default), so the song can be
// rendered again.
void resetSynth(std::uint32_t delayLinesUsed);
void resetSynth();

}  // namespace synth
