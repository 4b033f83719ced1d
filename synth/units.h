// The unit contract: the UnitTable that maps an opcode to a unit routine (one
// header per unit family) and its parameter count, and the interpreter's entry
// point runUnitProgram. The interpreter, the song checks and the tests use it.
#pragma once

#include <cstdint>

#include "delay.h"
#include "envelope.h"
#include "filter.h"
#include "oscillator.h"
#include "routing.h"
#include "workspace.h"

namespace synth {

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

// ---- Interpreter (interpreter.cpp) -----------------------------------------

// Runs the program at the opcode cursor on the voice, leaving the opcode cursor
// past its 0 byte and the parameter cursor past its units' last byte.
void runUnitProgram(VoiceBlock& voice);

}  // namespace synth
