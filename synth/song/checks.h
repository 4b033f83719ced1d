// Compile-time proof that the song's tables keep the interpreter's limits. The
// interpreter trusts its data and tests nothing while it runs; instead every
// limit is a constexpr validation function over the tables, asserted once here
// with a message that names the limit. A table that breaks one fails the build;
// nothing of this exists at run time. The functions take the tables as spans so
// the tests can show that each one rejects a broken table.
#pragma once

#include <cstdint>
#include <span>

#include "../units.h"
#include "tables.h"

namespace synth {

struct SongTables {
    std::span<const std::uint8_t> patterns;
    std::span<const std::uint8_t> order;
    std::span<const std::uint8_t> programs;
    std::span<const std::uint8_t> parameters;
    std::span<const std::uint16_t> delayLengths;
};

inline constexpr SongTables songTables{patternTable, orderList, unitPrograms, parameterStream,
                                       delayLengthTable};

// One unit as the programs run it on a sample: which program, its place in it,
// its opcode and the parameter bytes it takes.
struct UnitRun {
    std::uint32_t program;
    std::uint32_t index;
    std::uint8_t opcode;
    std::span<const std::uint8_t> bytes;
};

// How a walk over the programs ended.
enum class Walk { complete, refused, leftModel };

// Walks every unit of every program in running order, handing each to visit,
// and stops when visit returns false (refused). Stops too where the data
// leaves the model (an unknown opcode, parameters running out): the check for
// that limit reports it, the others see no more.
template <typename Visit>
constexpr Walk walkUnits(const SongTables& song, Visit visit) {
    std::uint32_t program = 0, index = 0, taken = 0;
    for (std::uint8_t opcode : song.programs) {
        if (opcode == endOpcode) {
            ++program;
            index = 0;
            continue;
        }
        if (opcode >= unitTableSize) return Walk::leftModel;
        const std::uint32_t count = unitTable[opcode].parameterBytes;
        if (taken + count > song.parameters.size()) return Walk::leftModel;
        if (!visit(UnitRun{program, index, opcode, song.parameters.subspan(taken, count)}))
            return Walk::refused;
        taken += count;
        ++index;
    }
    return Walk::complete;
}

// True unless visit refuses a unit.
template <typename Visit>
constexpr bool forEachUnit(const SongTables& song, Visit visit) {
    return walkUnits(song, visit) != Walk::refused;
}

// Values a unit pops from the stack and pushes onto it.
struct StackEffect {
    std::uint32_t pops;
    std::uint32_t pushes;
};

constexpr StackEffect stackEffect(const UnitRun& unit) {
    switch (unit.opcode) {
    case envelopeOpcode:
    case oscillatorOpcode:
        return {0, 1};
    case filterOpcode:
    case delayOpcode:
    case delayOpcodeAlias:
        return {1, 1};
    case stackOpOpcode:
        switch (static_cast<StackOp>(unit.bytes[0])) {
        case StackOp::Pop: return {1, 0};
        case StackOp::AddPop:
        case StackOp::MulPop: return {2, 1};
        case StackOp::Dup: return {1, 2};
        case StackOp::Swap:
        case StackOp::Add:
        case StackOp::Mul: return {2, 2};
        case StackOp::PushNote: return {0, 1};
        default: return {4, 2};  // StereoAddPop, StereoMulPop
        }
    case storeOpcode:
        return {1, (unit.bytes[2] << 8 & storePopBit) ? 0u : 1u};
    case panOpcode:
        return {1, 2};
    case outputOpcode:
        return {2, 0};
    case accumulateOpcode:
        return {0, 2};
    default:
        return {0, 0};  // NoOpUnit
    }
}

// The stack's fault in running the programs: none, an underflow, more than the
// stack holds, or values left at a program's end.
enum class StackFault { none, underflow, overflow, leftover };

constexpr StackFault simulateStack(const SongTables& song) {
    StackFault fault = StackFault::none;
    std::uint32_t depth = 0, program = 0;
    const Walk walk = walkUnits(song, [&](const UnitRun& unit) {
        if (unit.program != program) {
            if (depth != 0) fault = StackFault::leftover;
            depth = 0;
            program = unit.program;
        }
        const StackEffect effect = stackEffect(unit);
        if (depth < effect.pops) fault = StackFault::underflow;
        else if (depth - effect.pops + effect.pushes > signalStackCapacity) fault = StackFault::overflow;
        else depth = depth - effect.pops + effect.pushes;
        return fault == StackFault::none;
    });
    if (walk == Walk::complete && depth != 0) fault = StackFault::leftover;
    return fault;
}

// ---- One function per limit ------------------------------------------------

constexpr bool opcodesWithinUnitTable(const SongTables& song) {
    for (std::uint8_t opcode : song.programs)
        if (opcode >= unitTableSize) return false;
    return true;
}

constexpr bool oneEndedProgramPerVoice(const SongTables& song) {
    std::uint32_t ends = 0;
    for (std::uint8_t opcode : song.programs) ends += opcode == endOpcode;
    return ends == voiceCount && !song.programs.empty() && song.programs.back() == endOpcode;
}

constexpr bool programsFitTheirWorkspaces(const SongTables& song) {
    return forEachUnit(song, [](const UnitRun& unit) { return unit.index < workspacesPerVoice; });
}

constexpr bool stackNeverUnderflows(const SongTables& song) {
    return simulateStack(song) != StackFault::underflow;
}

constexpr bool stackHoldsAtMostEight(const SongTables& song) {
    return simulateStack(song) != StackFault::overflow;
}

constexpr bool stackEmptyAtProgramEnds(const SongTables& song) {
    return simulateStack(song) != StackFault::leftover;
}

constexpr std::uint32_t parameterBytesTaken(const SongTables& song) {
    std::uint32_t taken = 0;
    for (std::uint8_t opcode : song.programs)
        if (opcode < unitTableSize) taken += unitTable[opcode].parameterBytes;
    return taken;
}

constexpr bool parameterStreamMatchesPrograms(const SongTables& song) {
    return parameterBytesTaken(song) == song.parameters.size();
}

constexpr bool storeTargetsWithinVoice(const SongTables& song) {
    return forEachUnit(song, [](const UnitRun& unit) {
        if (unit.opcode != storeOpcode) return true;
        const std::uint32_t target = unit.bytes[1] | unit.bytes[2] << 8;
        return (target & storeWordIndexMask) < voiceWorkspaceWords;
    });
}

constexpr bool accumulateOffsetsValid(const SongTables& song) {
    return forEachUnit(song, [](const UnitRun& unit) {
        return unit.opcode != accumulateOpcode || unit.bytes[0] == 0 || unit.bytes[0] == 4 ||
               unit.bytes[0] == 8;
    });
}

constexpr bool delayUnitsTakeAtLeastOneLine(const SongTables& song) {
    return forEachUnit(song, [](const UnitRun& unit) {
        return (unit.opcode != delayOpcode && unit.opcode != delayOpcodeAlias) || unit.bytes[5] != 0;
    });
}

constexpr bool delayLinesWithinLengthTable(const SongTables& song) {
    return forEachUnit(song, [&](const UnitRun& unit) {
        if (unit.opcode != delayOpcode && unit.opcode != delayOpcodeAlias) return true;
        return std::uint32_t{unit.bytes[4]} + unit.bytes[5] <= song.delayLengths.size();
    });
}

constexpr std::uint32_t delayLinesTaken(const SongTables& song) {
    std::uint32_t lines = 0;
    forEachUnit(song, [&](const UnitRun& unit) {
        if (unit.opcode == delayOpcode || unit.opcode == delayOpcodeAlias) lines += unit.bytes[5];
        return true;
    });
    return lines;
}

constexpr bool delayLinesWithinArea(const SongTables& song) {
    return delayLinesTaken(song) <= delayLineCount;
}

constexpr bool oscillatorsHaveOneWaveform(const SongTables& song) {
    return forEachUnit(song, [](const UnitRun& unit) {
        if (unit.opcode != oscillatorOpcode) return true;
        const std::uint32_t waves = unit.bytes[6] & (waveSine | waveTriSaw | wavePulse | waveNoise);
        return waves != 0 && (waves & (waves - 1)) == 0;
    });
}

// Shape bytes 0 and 128 and above make the waveshaper divide by zero.
constexpr bool oscillatorShapesRegular(const SongTables& song) {
    return forEachUnit(song, [](const UnitRun& unit) {
        return unit.opcode != oscillatorOpcode || (unit.bytes[4] >= 1 && unit.bytes[4] <= 127);
    });
}

constexpr bool patternTableWholePatterns(const SongTables& song) {
    return !song.patterns.empty() && song.patterns.size() % rowsPerPattern == 0;
}

constexpr bool orderListOneTrackPerInstrument(const SongTables& song) {
    return song.order.size() == orderLength * instrumentCount;
}

constexpr bool orderListNamesExistingPatterns(const SongTables& song) {
    for (std::uint8_t pattern : song.order)
        if (pattern >= song.patterns.size() / rowsPerPattern) return false;
    return true;
}

// ---- The song keeps every limit --------------------------------------------

static_assert(opcodesWithinUnitTable(songTables), "UnitPrograms: opcode above 11");
static_assert(oneEndedProgramPerVoice(songTables),
              "UnitPrograms: not one program ended by 0 per voice (instruments, then global)");
static_assert(programsFitTheirWorkspaces(songTables), "UnitPrograms: more than 64 units in a program");
static_assert(stackNeverUnderflows(songTables), "SignalStack: popped when empty");
static_assert(stackHoldsAtMostEight(songTables), "SignalStack: more than 8 values");
static_assert(stackEmptyAtProgramEnds(songTables), "SignalStack: not empty at a program's end");
static_assert(parameterStreamMatchesPrograms(songTables),
              "ParameterStream: length differs from the bytes the programs take");
static_assert(storeTargetsWithinVoice(songTables), "StoreUnit: word index outside 0 to 1,023");
static_assert(accumulateOffsetsValid(songTables), "AccumulateUnit: slotOffset not 0, 4 or 8");
static_assert(delayUnitsTakeAtLeastOneLine(songTables), "DelayUnit: lineCount 0");
static_assert(delayLinesWithinLengthTable(songTables), "DelayUnit: lines beyond the DelayLengthTable");
static_assert(delayLinesWithinArea(songTables), "DelayUnit: more DelayLines than the area's 1,064");
static_assert(oscillatorsHaveOneWaveform(songTables), "OscillatorUnit: flags not exactly one waveform");
static_assert(oscillatorShapesRegular(songTables), "OscillatorUnit: shape byte outside 1 to 127");
static_assert(patternTableWholePatterns(songTables), "PatternTable: not whole patterns of 16 rows");
static_assert(orderListOneTrackPerInstrument(songTables),
              "OrderList: not one track of 68 patterns per instrument");
static_assert(orderListNamesExistingPatterns(songTables), "OrderList: pattern number out of range");

// The DelayLines the song takes on every sample: the only ones it touches.
inline constexpr std::uint32_t songDelayLineCount = delayLinesTaken(songTables);

}  // namespace synth
