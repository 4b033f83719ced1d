// The synthesizer's state and its fixed sizes: the song's rows and patterns,
// the constants every unit shares (by their 32-bit patterns), the VoiceBlock,
// the DelayLine, the one static SynthWorkspace, the interpreter's cursors, the
// oscillators' pitch memories and the SignalStack. Every synthesizer source
// includes this. A unit's kernel takes its parameters, voice and workspace as
// arguments and the stack from here; its *Unit routine, which the interpreter
// calls, reads them through the cursors declared here, so a test can set that
// state up by hand and run a single unit.
#pragma once

#include <bit>
#include <cstdint>

#include "synth.h"
#include "timing.h"

namespace synth {

// ---- Song timing -----------------------------------------------------------

constexpr std::uint32_t samplesPerRow = rowFrames;
constexpr std::uint32_t rowsPerPattern = 16;
constexpr std::uint32_t orderLength = 68;
constexpr std::uint32_t songRows = orderLength * rowsPerPattern;  // 1,088
constexpr std::uint32_t instrumentCount = 1;
constexpr std::uint32_t voiceCount = instrumentCount + 1;  // instrument voices, then the global voice
static_assert(songRows * samplesPerRow == timing::songFrames, "the song fills songFrames exactly");
constexpr std::uint32_t soundBufferFloats = 2 * timing::songFrames;  // left, right, left, right, ...

// ---- SynthConstants, by their bit patterns ---------------------------------

constexpr float paramScale = std::bit_cast<float>(0x3C000000u);          // 1/128
constexpr std::int32_t noiseDivisor = std::bit_cast<std::int32_t>(0x80000000u);  // -2^31
constexpr float half = std::bit_cast<float>(0x3F000000u);                // 0.5
constexpr float dcBlockerPole = std::bit_cast<float>(0x3F7F0000u);       // 255/256
constexpr std::int32_t initialNoiseSeed = std::bit_cast<std::int32_t>(0x00000001u);
constexpr std::int32_t paramRateFactor = std::bit_cast<std::int32_t>(0x00000018u);  // 24
constexpr float semitoneScale = std::bit_cast<float>(0x3DAAAAAAu);       // just below 1/12
constexpr float baseStep = std::bit_cast<float>(0x38C265DCu);            // cycles per sample: 4.0878996 Hz
constexpr float lowFrequencyBaseStep = std::bit_cast<float>(0x383E37CDu);  // cycles per sample: 2.0000011 Hz

static_assert(paramScale == 0.0078125f && half == 0.5f && dcBlockerPole == 0.99609375f);
static_assert(noiseDivisor == -2147483647 - 1 && paramRateFactor == 24);

// ---- Sizes -----------------------------------------------------------------

constexpr std::uint32_t workspaceWords = 16;    // words in one UnitWorkspace
constexpr std::uint32_t workspacesPerVoice = 64;  // so at most 64 units in a program
constexpr std::uint32_t voiceWorkspaceWords = workspaceWords * workspacesPerVoice;  // 1,024
constexpr std::uint32_t outputSlotCount = 4;
constexpr std::uint32_t paramScratchSize = 16;
constexpr std::uint32_t signalStackCapacity = 8;
constexpr std::uint32_t delayLineCapacity = 65536;  // samples of one DelayLine
// DelayLines in the area. A build that must declare less memory (the web page's
// module) may set it as low as the lines the song takes: song/checks.h proves
// they fit, and no line past them is ever touched, so the song is the same.
#ifdef TARNWICK_DELAY_LINE_COUNT
constexpr std::uint32_t delayLineCount = TARNWICK_DELAY_LINE_COUNT;
#else
constexpr std::uint32_t delayLineCount = 1064;
#endif

// ---- VoiceBlock: 1,030 32-bit words ----------------------------------------
//
// The UnitWorkspaces are one flat run of 1,024 words: UnitWorkspace k is words
// 16k to 16k + 15 of `workspaces`, and a StoreUnit's word index counts from its
// first word. Each unit gives its words their type; floats are kept as their
// bit patterns and read and written through wordFloat / setWordFloat.

struct VoiceBlock {
    std::uint32_t releaseCount;                 // word 0
    std::int32_t note;                          // word 1; 0 = silent
    std::uint32_t workspaces[voiceWorkspaceWords];  // words 2 to 1,025
    float outputSlots[outputSlotCount];         // words 1,026 to 1,029
};
static_assert(sizeof(VoiceBlock) == 1030 * 4, "a VoiceBlock is 1,030 32-bit words");

inline float wordFloat(std::uint32_t word) { return std::bit_cast<float>(word); }
inline void setWordFloat(std::uint32_t& word, double value) {
    word = std::bit_cast<std::uint32_t>(static_cast<float>(value));
}

// ---- DelayLine: 4 header words and a ring of samples -----------------------

struct DelayLine {
    std::int32_t position;  // sample read, then overwritten, on the next step
    float dampState;        // last output of the feedback low-pass
    float dcInput;          // DC blocker's previous input (last line of a unit)
    float dcOutput;         // DC blocker's previous output (last line of a unit)
    float samples[delayLineCapacity];
};
static_assert(sizeof(DelayLine) == (4 + delayLineCapacity) * 4);

// ---- SynthWorkspace: all synthesizer state but the stack and cursors -------
//
// One static, zero-initialised instance. The DelayLine area (about 279 MB) is
// plain zero storage: only the lines the programs take are ever touched, so the
// rest never becomes resident.

struct SynthWorkspace {
    float paramScratch[paramScratchSize];
    VoiceBlock voices[voiceCount];  // instrument voices in track order, then the global voice
    DelayLine* delayCursor;         // next DelayLine a DelayUnit takes
    DelayLine delayLines[delayLineCount];
};

extern SynthWorkspace synthWorkspace;

// ---- The running unit's context --------------------------------------------
//
// Set by runUnitProgram before each unit runs; a unit reads its voice, its own
// UnitWorkspace and its parameters only through these.

extern const std::uint8_t* opcodeCursor;  // next opcode byte
extern const std::uint8_t* paramCursor;   // next parameter byte
extern VoiceBlock* currentVoice;          // voice whose program is running
extern std::uint32_t* currentWorkspace;   // the running unit's 16 words

// The noise generator's state: one odd 32-bit seed for the whole synthesizer.
extern std::int32_t noiseSeed;

// The last power of two each unrolled oscillator computed for its pitch, by
// the unit's place (voice, UnitWorkspace). The start value is exact: 2^0 = 1.
struct Pow2Memo {
    double argument = 0.0;
    double power = 1.0;
};
extern Pow2Memo pow2Memos[voiceCount][workspacesPerVoice];

// ---- SignalStack: double-precision values, at most 8 -----------------------

struct SignalStack {
    double values[signalStackCapacity];
    std::uint32_t depth;
};

extern SignalStack signalStack;

inline void push(double value) { signalStack.values[signalStack.depth++] = value; }
inline double pop() { return signalStack.values[--signalStack.depth]; }
inline double& top() { return signalStack.values[signalStack.depth - 1]; }
inline double& second() { return signalStack.values[signalStack.depth - 2]; }

// ---- The ParameterStream ---------------------------------------------------

// Takes count bytes at the parameter cursor, writes byte / 128 into
// ParamScratch entries 0 to count - 1 and returns the last byte, raw. Inline,
// so that each unit's fixed count unrolls.
inline std::uint32_t loadParams(std::uint32_t count) {
    std::uint32_t byte = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        byte = *paramCursor++;
        synthWorkspace.paramScratch[i] = static_cast<float>(byte) * paramScale;
    }
    return byte;
}

}  // namespace synth
