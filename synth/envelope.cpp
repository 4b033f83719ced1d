// The envelope unit: a linear attack, decay, sustain and release generator
// whose ramp steps lie on an exponential scale (paramRate). It pushes one value
// per sample. As the first unit of an instrument program its finished state is
// what ends the voice (see runVoice). pow2 also serves the oscillator's pitch.
//
// Parameters, scaled: attack step, decay step, sustain level, release step,
// gain. The state number is the ParamScratch index of that state's step.
// Workspace: word 0 the state (integer), word 1 the level (float).
#include <cmath>

#include "units.h"

double pow2(double x) { return std::exp2(x); }

double paramRate(std::int32_t index) {
    return pow2(static_cast<double>(-paramRateFactor) *
                static_cast<double>(synthWorkspace.paramScratch[index]));
}

void EnvelopeUnit() {
    loadParams(5);
    const float sustain = synthWorkspace.paramScratch[2];
    const float gain = synthWorkspace.paramScratch[4];
    VoiceBlock& voice = *currentVoice;
    if (voice.note == 0) {
        push(0.0);
        return;
    }
    std::uint32_t& stateWord = currentWorkspace[envelopeStateWord];
    std::uint32_t& levelWord = currentWorkspace[envelopeLevelWord];
    if (voice.releaseCount != 0) stateWord = static_cast<std::uint32_t>(envelopeRelease);

    const std::int32_t state = static_cast<std::int32_t>(stateWord);
    const double level = wordFloat(levelWord);
    switch (state) {
    case envelopeAttack: {
        double next = level + paramRate(state);
        if (next >= 1.0) {
            next = 1.0;
            stateWord = envelopeDecay;
        }
        setWordFloat(levelWord, next);
        break;
    }
    case envelopeDecay: {
        double next = level - paramRate(state);
        if (next <= sustain) {
            next = sustain;
            stateWord = envelopeSustain;
        }
        setWordFloat(levelWord, next);
        break;
    }
    case envelopeRelease: {
        double next = level - paramRate(state);
        if (next <= 0.0) {
            next = 0.0;
            stateWord = envelopeFinished;
        }
        setWordFloat(levelWord, next);
        break;
    }
    default:  // sustain holds; finished is never acted on here
        break;
    }
    // The level as stored: every sample, ramping or not, outputs the 32-bit level.
    push(static_cast<double>(wordFloat(levelWord)) * gain);
}
