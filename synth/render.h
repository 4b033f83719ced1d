// The song renderer's interface: the SoundBuffer, renderSong (the render
// thread's start routine) and its parts, and the reader side through which an
// audio output or a file writer takes the frames that are already written
// while renderSong is still running.
#pragma once

#include <atomic>
#include <cstdint>

#include "workspace.h"

// songFrames interleaved stereo frames, left then right; zero until written.
extern float soundBuffer[soundBufferFloats];

// Frames of the current run written so far. renderSong stores it with release
// order after each frame; a reader that loads it with acquire order may read
// every frame below it.
extern std::atomic<std::uint32_t> framesWritten;

// Renders the whole song into buffer (soundBufferFloats floats, zero before).
// Thread start shape: one pointer argument, an unsigned 32-bit result (0).
// Relies on the zero initial state of the synthesizer: once per process, or
// after resetSynth.
std::uint32_t renderSong(void* buffer);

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

// Copies frames [from, from + count) of buffer into destination (2 floats per
// frame), as far as they are written; frames not yet written, or beyond the
// song, are copied as zero. Returns the number of written frames copied. Safe
// to call from any thread while renderSong runs.
std::uint32_t copyWrittenFrames(const float* buffer, std::uint32_t from, std::uint32_t count,
                                float* destination);

// Returns the synthesizer to its program-start state, zeroing the first
// delayLinesUsed DelayLines (the song's by default), so the song can be
// rendered again: for tests and benchmarks.
void resetSynth(std::uint32_t delayLinesUsed);
void resetSynth();
