// The unit contract: the unit routines and their helpers, the UnitTable that
// maps an opcode to a routine and its parameter count, the word layouts of the
// units' workspaces, and the interpreter's entry points (loadParams,
// runUnitProgram). The interpreter, the song checks and the tests use it.
#pragma once

#include <cstdint>

#include "workspace.h"

// ---- Unit routines (one file per family) -----------------------------------

void EnvelopeUnit();    // envelope.cpp
void OscillatorUnit();  // oscillator.cpp
void FilterUnit();      // filter.cpp
void DelayUnit();       // delay.cpp
void StackOpUnit();     // routing.cpp
void StoreUnit();
void PanUnit();
void OutputUnit();
void AccumulateUnit();
void NoOpUnit();

// ---- UnitTable: 12 entries indexed by opcode -------------------------------

using UnitRoutine = void (*)();

struct UnitTableEntry {
    UnitRoutine routine;          // null for opcode 0, which ends a program
    std::uint8_t parameterBytes;  // bytes the unit takes on every run
};

constexpr std::uint8_t endOpcode = 0;
constexpr std::uint8_t envelopeOpcode = 1;
constexpr std::uint8_t oscillatorOpcode = 2;
constexpr std::uint8_t filterOpcode = 3;
constexpr std::uint8_t delayOpcode = 4;
constexpr std::uint8_t delayOpcodeAlias = 5;
constexpr std::uint8_t stackOpOpcode = 6;
constexpr std::uint8_t storeOpcode = 7;
constexpr std::uint8_t panOpcode = 8;
constexpr std::uint8_t outputOpcode = 9;
constexpr std::uint8_t accumulateOpcode = 10;
constexpr std::uint8_t noOpOpcode = 11;
constexpr std::uint32_t unitTableSize = 12;

inline constexpr UnitTableEntry unitTable[unitTableSize] = {
    {nullptr, 0},         // 0: end of program
    {EnvelopeUnit, 5},    // 1
    {OscillatorUnit, 7},  // 2
    {FilterUnit, 3},      // 3
    {DelayUnit, 6},       // 4
    {DelayUnit, 6},       // 5: same unit as 4
    {StackOpUnit, 1},     // 6
    {StoreUnit, 3},       // 7: one scaled byte, then a 16-bit target word
    {PanUnit, 0},         // 8
    {OutputUnit, 2},      // 9
    {AccumulateUnit, 1},  // 10
    {NoOpUnit, 0},        // 11
};

// ---- Workspace words of the units that keep state --------------------------

constexpr std::uint32_t envelopeStateWord = 0;  // integer 0 to 4
constexpr std::uint32_t envelopeLevelWord = 1;  // float
constexpr std::int32_t envelopeAttack = 0;
constexpr std::int32_t envelopeDecay = 1;
constexpr std::int32_t envelopeSustain = 2;
constexpr std::int32_t envelopeRelease = 3;
constexpr std::int32_t envelopeFinished = 4;

constexpr std::uint32_t oscillatorPhaseWord = 0;         // float
constexpr std::uint32_t oscillatorTransposeModWord = 2;  // float, read only
constexpr std::uint32_t oscillatorColourModWord = 5;     // float, read only

constexpr std::uint32_t filterLowWord = 0;   // floats
constexpr std::uint32_t filterHighWord = 1;
constexpr std::uint32_t filterBandWord = 2;

// ---- Raw parameter bytes ---------------------------------------------------

constexpr std::uint8_t waveSine = 0x01;
constexpr std::uint8_t waveTriSaw = 0x02;
constexpr std::uint8_t wavePulse = 0x04;
constexpr std::uint8_t waveNoise = 0x08;
constexpr std::uint8_t lowFrequencyMode = 0x10;

constexpr std::uint8_t filterLowPass = 0x01;
constexpr std::uint8_t filterHighPass = 0x02;
constexpr std::uint8_t filterBandPass = 0x04;
constexpr std::uint8_t filterPeak = 0x08;

enum StackOpCode : std::uint8_t {
    Pop = 1,
    AddPop = 2,
    MulPop = 3,
    Dup = 4,
    Swap = 5,
    Add = 6,
    Mul = 7,
    StereoAddPop = 8,
    PushNote = 9,
    // 0 and 10 to 255: StereoMulPop
};

constexpr std::uint16_t storeWordIndexMask = 0x3FFF;
constexpr std::uint16_t storeAddBit = 0x4000;
constexpr std::uint16_t storePopBit = 0x8000;

// ---- Interpreter (interpreter.cpp) -----------------------------------------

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

// Runs the program at the opcode cursor on the voice, leaving the opcode cursor
// past its 0 byte and the parameter cursor past its units' last byte.
void runUnitProgram(VoiceBlock& voice);

// ---- Helpers of the units --------------------------------------------------

double pow2(double x);                         // 2^x
double paramRate(std::int32_t index);          // 2^(-24 * ParamScratch[index])
double nextNoise();                            // advances noiseSeed
double sineWave(double phase, double colour);
double triSawWave(double phase, double colour);
double pulseWave(double phase, double colour);
double waveShaper(double x, double shape);
