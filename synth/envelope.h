// The envelope unit: a linear attack, decay, sustain and release generator
// whose ramp steps lie on an exponential scale (paramRate). It pushes one value
// per sample. As the first unit of an instrument program its finished state is
// what ends the voice (see runVoice).
//
// Parameters, scaled: attack step, decay step, sustain level, release step,
// gain. The state number is the parameter index of that state's step.
// Workspace: word 0 the state (integer), word 1 the level (float).
//
// envelopeKernel is the unit's work on given parameters; EnvelopeUnit is the
// routine the UnitTable names, which takes the parameters from the stream.
// The song's unrolled programs call the kernel with the song's constants.
#pragma once

#include "maths.h"
#include "workspace.h"

namespace synth {

constexpr std::uint32_t envelopeStateWord = 0;  // integer 0 to 4
constexpr std::uint32_t envelopeLevelWord = 1;  // float
constexpr std::int32_t envelopeAttack = 0;
constexpr std::int32_t envelopeDecay = 1;
constexpr std::int32_t envelopeSustain = 2;
constexpr std::int32_t envelopeRelease = 3;
constexpr std::int32_t envelopeFinished = 4;

// 2^(-24 * params[index]): byte b gives a step of 2^(-3b/16) per sample.
inline double paramRate(const float* params, std::int32_t index) {
    return pow2(static_cast<double>(-paramRateFactor) * static_cast<double>(params[index]));
}
inline double paramRate(std::int32_t index) { return paramRate(synthWorkspace.paramScratch, index); }

inline void envelopeKernel(const float* params, const VoiceBlock& voice, std::uint32_t* workspace) {
    if (voice.note == 0) {
        push(0.0);
        return;
    }
    std::uint32_t& stateWord = workspace[envelopeStateWord];
    std::uint32_t& levelWord = workspace[envelopeLevelWord];
    if (voice.releaseCount != 0) stateWord = static_cast<std::uint32_t>(envelopeRelease);

    const std::int32_t state = static_cast<std::int32_t>(stateWord);
    // A ramp stores its new level as a 32-bit float for the next sample; the
    // value pushed now keeps double precision.
    double level = wordFloat(levelWord);
    switch (state) {
    case envelopeAttack:
        level = level + paramRate(params, state);
        if (level >= 1.0) {
            level = 1.0;
            stateWord = envelopeDecay;
        }
        setWordFloat(levelWord, level);
        break;
    case envelopeDecay:
        level = level - paramRate(params, state);
        if (level <= params[2]) {
            level = params[2];
            stateWord = envelopeSustain;
        }
        setWordFloat(levelWord, level);
        break;
    case envelopeRelease:
        level = level - paramRate(params, state);
        if (level <= 0.0) {
            level = 0.0;
            stateWord = envelopeFinished;
        }
        setWordFloat(levelWord, level);
        break;
    default:  // sustain holds; finished is never acted on here
        break;
    }
    push(level * params[4]);
}

inline void EnvelopeUnit() {
    loadParams(5);
    envelopeKernel(synthWorkspace.paramScratch, *currentVoice, currentWorkspace);
}

}  // namespace synth
