// The song's programs unrolled at compile time: every unit of the UnitPrograms,
// in running order, becomes a direct call of its kernel with the song's
// parameter bytes as constants, on its own voice, UnitWorkspace and DelayLines.
// It computes what the interpreter computes (the same kernels, in the same
// order, on the same state) without the table lookups and the walk through the
// ParameterStream; ParamScratch and the cursors are left alone. The song tests
// hold the two to the same output bit for bit. renderRow runs a sample with it.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "song/tables.h"
#include "units.h"

namespace synth {

// One unit of the song where the programs run it.
struct PlacedUnit {
    std::uint8_t opcode;
    std::uint32_t voice;       // index of its VoiceBlock
    std::uint32_t workspace;   // its UnitWorkspace in that voice
    std::uint32_t firstParam;  // its first byte in the ParameterStream
    std::uint32_t firstLine;   // its first DelayLine (delay units)
};

constexpr std::size_t songUnitCount = [] {
    std::size_t count = 0;
    for (std::uint8_t opcode : unitPrograms) count += opcode != endOpcode;
    return count;
}();

constexpr std::array<PlacedUnit, songUnitCount> placedUnits = [] {
    std::array<PlacedUnit, songUnitCount> units{};
    std::uint32_t voice = 0, workspace = 0, param = 0, line = 0;
    std::size_t n = 0;
    for (std::uint8_t opcode : unitPrograms) {
        if (opcode == endOpcode) {
            ++voice;
            workspace = 0;
            continue;
        }
        units[n++] = {opcode, voice, workspace++, param, line};
        if (opcode == delayOpcode || opcode == delayOpcodeAlias) line += parameterStream[param + 5];
        param += unitTable[opcode].parameterBytes;
    }
    return units;
}();

// Entry v is the first unit of voice v's program; entry voiceCount the end.
constexpr std::array<std::size_t, voiceCount + 1> firstUnitOfVoice = [] {
    std::array<std::size_t, voiceCount + 1> first{};
    for (std::uint32_t v = 0; v <= voiceCount; ++v)
        while (first[v] < songUnitCount && placedUnits[first[v]].voice < v) ++first[v];
    return first;
}();

// A unit's parameters as loadParams would scale them (exact: byte / 128).
template <std::size_t count>
constexpr std::array<float, count> scaledParams(std::uint32_t first) {
    std::array<float, count> params{};
    for (std::size_t i = 0; i < count && first + i < std::size(parameterStream); ++i)
        params[i] = static_cast<float>(parameterStream[first + i]) * paramScale;
    return params;
}

// pow2 remembering its last argument, one Pow2Memo per unit: an oscillator's
// pitch changes only with its note or a modulation input, so most samples ask
// again for the power just computed. Returns exactly what pow2 returns.
template <std::uint32_t voice, std::uint32_t workspace>
double pow2Remembered(double x) {
    Pow2Memo& memo = pow2Memos[voice][workspace];
    if (x != memo.argument) {
        memo.argument = x;
        memo.power = pow2(x);
    }
    return memo.power;
}

template <std::size_t unit>
inline void runPlacedUnit() {
    constexpr PlacedUnit u = placedUnits[unit];
    constexpr std::uint32_t count = unitTable[u.opcode].parameterBytes;
    static constexpr std::array<float, (count > 0 ? count : 1)> params = scaledParams<(count > 0 ? count : 1)>(u.firstParam);
    constexpr std::uint32_t lastByte = count ? parameterStream[u.firstParam + count - 1] : 0;
    VoiceBlock& voice = synthWorkspace.voices[u.voice];
    std::uint32_t* workspace = voice.workspaces + workspaceWords * u.workspace;

    if constexpr (u.opcode == envelopeOpcode) {
        envelopeKernel(params.data(), voice, workspace);
    } else if constexpr (u.opcode == oscillatorOpcode) {
        oscillatorKernel<pow2Remembered<u.voice, u.workspace>>(params.data(), lastByte, voice, workspace);
    } else if constexpr (u.opcode == filterOpcode) {
        filterKernel(params.data(), lastByte, voice, workspace);
    } else if constexpr (u.opcode == delayOpcode || u.opcode == delayOpcodeAlias) {
        constexpr std::uint32_t firstLength = parameterStream[u.firstParam + 4];
        delayKernel(params.data(), firstLength, lastByte, synthWorkspace.delayLines + u.firstLine);
    } else if constexpr (u.opcode == stackOpOpcode) {
        stackOpKernel(lastByte, voice);
    } else if constexpr (u.opcode == storeOpcode) {
        constexpr std::uint32_t target = parameterStream[u.firstParam + 1] | parameterStream[u.firstParam + 2] << 8;
        storeKernel(params[0], target, voice);
    } else if constexpr (u.opcode == panOpcode) {
        PanUnit();
    } else if constexpr (u.opcode == outputOpcode) {
        outputKernel(params[0], params[1], voice);
    } else if constexpr (u.opcode == accumulateOpcode) {
        accumulateKernel(lastByte);
    }  // NoOpUnit does nothing.
}

template <std::size_t first, std::size_t... unit>
inline void runPlacedUnits(std::index_sequence<unit...>) {
    (runPlacedUnit<first + unit>(), ...);
}

// Runs voice v's program, unrolled.
template <std::uint32_t v>
inline void runProgramUnrolled() {
    constexpr std::size_t first = firstUnitOfVoice[v];
    runPlacedUnits<first>(std::make_index_sequence<firstUnitOfVoice[v + 1] - first>{});
}

}  // namespace synth
