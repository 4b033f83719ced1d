// The song renderer and sequencer: the SoundBuffer, the note codes, the loop
// over rows and samples that runs the instrument voices and the global voice
// and writes the clamped frames, and the frame count that publishes them to a
// concurrent reader. renderSong is the render thread's start routine.
#include "render_parts.h"

#include <algorithm>
#include <cstring>

#include "song/checks.h"
#include "song/tables.h"
#include "units.h"
#include "unrolled.h"

namespace synth {

float soundBuffer[soundBufferFloats];
std::atomic<std::uint32_t> framesWritten;

constexpr std::uint8_t holdCode = 1;

void applyNoteCode(VoiceBlock& voice, std::uint8_t code) {
    if (code == holdCode) return;
    ++voice.releaseCount;
    if (static_cast<std::int8_t>(code) < 1) return;  // 0 and 128 to 255: release
    voice.releaseCount = 0;
    std::memset(voice.workspaces, 0, sizeof voice.workspaces);
    voice.note = code;
}

void fetchNote(std::uint32_t track, VoiceBlock& voice, std::uint32_t row) {
    const std::uint32_t pattern = orderList[orderLength * track + row / rowsPerPattern];
    applyNoteCode(voice, patternTable[rowsPerPattern * pattern + row % rowsPerPattern]);
}

// The end-of-note rule: a finished envelope in UnitWorkspace 0 silences the voice.
static void endNoteWhenFinished(VoiceBlock& voice) {
    if ((voice.workspaces[envelopeStateWord] & 0xFF) == envelopeFinished) voice.note = 0;
}

void runVoice(VoiceBlock& voice) {
    runUnitProgram(voice);
    endNoteWhenFinished(voice);
}

float clamp(float x) {
    if (x >= 1.0f || x != x) return 1.0f;
    if (x > -1.0f) return x;
    return -1.0f;
}

// One row: for each sample, the note fetch at the row's start, the instrument
// voices and the global voice as runSample runs them, and the clamped frame,
// written from `out` on and published to readers once written.
template <typename RunSample>
static void renderRowWith(float* out, std::uint32_t row, RunSample runSample) {
    VoiceBlock* voices = synthWorkspace.voices;
    const VoiceBlock& global = voices[instrumentCount];
    const std::uint32_t firstFrame = row * samplesPerRow;
    for (std::uint32_t s = 0; s < samplesPerRow; ++s) {
        if (s == 0)
            for (std::uint32_t i = 0; i < instrumentCount; ++i) fetchNote(i, voices[i], row);
        runSample();
        out[0] = clamp(global.outputSlots[2]);
        out[1] = clamp(global.outputSlots[3]);
        out += 2;
        framesWritten.store(firstFrame + s + 1, std::memory_order_release);
    }
}

// The programs through the UnitTable, the cursors reset for every sample.
static void interpretSample() {
    VoiceBlock* voices = synthWorkspace.voices;
    opcodeCursor = unitPrograms;
    paramCursor = parameterStream;
    synthWorkspace.delayCursor = synthWorkspace.delayLines;
    for (std::uint32_t i = 0; i < instrumentCount; ++i) runVoice(voices[i]);
    voices[instrumentCount].note = instrumentCount;
    runUnitProgram(voices[instrumentCount]);
}

// The same programs unrolled: each voice's units called directly, in order.
template <std::uint32_t... instrument>
static void unrolledSample(std::integer_sequence<std::uint32_t, instrument...>) {
    VoiceBlock* voices = synthWorkspace.voices;
    ((runProgramUnrolled<instrument>(), endNoteWhenFinished(voices[instrument])), ...);
    voices[instrumentCount].note = instrumentCount;
    runProgramUnrolled<instrumentCount>();
}

static float* rowStart(float* buffer, std::uint32_t row) {
    return buffer + 2 * std::size_t{row} * samplesPerRow;
}

static void renderUnrolledRow(float* out, std::uint32_t row) {
    renderRowWith(out, row, [] { unrolledSample(std::make_integer_sequence<std::uint32_t, instrumentCount>{}); });
}

void renderRow(float* buffer, std::uint32_t row) { renderUnrolledRow(rowStart(buffer, row), row); }

void interpretRow(float* buffer, std::uint32_t row) { renderRowWith(rowStart(buffer, row), row, interpretSample); }

void renderRows(float* destination, std::uint32_t firstRow, std::uint32_t rowCount) {
    for (std::uint32_t i = 0; i < rowCount; ++i) renderUnrolledRow(rowStart(destination, i), firstRow + i);
}

std::uint32_t renderSong(void* buffer) {
    float* out = static_cast<float*>(buffer);
    for (std::uint32_t row = 0; row < songRows; ++row) renderRow(out, row);
    return 0;
}

std::uint32_t copyWrittenFrames(const float* buffer, std::uint32_t from, std::uint32_t count,
                                float* destination) {
    const std::uint64_t written = framesWritten.load(std::memory_order_acquire);
    const std::uint64_t end = std::uint64_t{from} + count;
    const std::uint64_t copyEnd = std::clamp<std::uint64_t>(written, from, end);
    const std::size_t copied = static_cast<std::size_t>(copyEnd - from);
    if (copied != 0)
        std::memcpy(destination, buffer + 2 * std::size_t{from}, copied * 2 * sizeof(float));
    std::memset(destination + 2 * copied, 0, (count - copied) * 2 * sizeof(float));
    return static_cast<std::uint32_t>(copied);
}

void resetSynth(std::uint32_t delayLinesUsed) {
    std::memset(synthWorkspace.paramScratch, 0, sizeof synthWorkspace.paramScratch);
    std::memset(synthWorkspace.voices, 0, sizeof synthWorkspace.voices);
    synthWorkspace.delayCursor = nullptr;
    std::memset(synthWorkspace.delayLines, 0, delayLinesUsed * sizeof(DelayLine));
    opcodeCursor = nullptr;
    paramCursor = nullptr;
    currentVoice = nullptr;
    currentWorkspace = nullptr;
    noiseSeed = initialNoiseSeed;
    for (auto& voiceMemos : pow2Memos)
        for (Pow2Memo& memo : voiceMemos) memo = {};
    signalStack = {};
    framesWritten.store(0, std::memory_order_release);
}

void resetSynth() { resetSynth(songDelayLineCount); }

}  // namespace synth
