// The oscillator unit, the synthesizer's sound source: a phase that advances
// once per sample at the voice's pitch (or, in low-frequency mode, at its own),
// read through one of four waveforms (sine, trisaw, pulse, white noise), bent by
// the clamping waveshaper and scaled by a gain. Pushes one value per sample.
//
// Parameters: transpose, detune, phase offset, colour, shape, gain (scaled),
// flags (raw). Workspace: word 0 the phase, words 2 and 5 the pitch and colour
// modulation that StoreUnits write. The noise generator is shared by every
// noise oscillator of every voice.
//
// oscillatorKernel is the unit's work on given parameters; OscillatorUnit is
// the routine the UnitTable names.
#pragma once

#include <cmath>
#include <numbers>

#include "maths.h"
#include "workspace.h"

namespace synth {

constexpr std::uint32_t oscillatorPhaseWord = 0;         // float
constexpr std::uint32_t oscillatorTransposeModWord = 2;  // float, read only
constexpr std::uint32_t oscillatorColourModWord = 5;     // float, read only

// Bits of the flags byte.
constexpr std::uint8_t waveSine = 0x01;
constexpr std::uint8_t waveTriSaw = 0x02;
constexpr std::uint8_t wavePulse = 0x04;
constexpr std::uint8_t waveNoise = 0x08;
constexpr std::uint8_t lowFrequencyMode = 0x10;

inline double nextNoise() {
    noiseSeed = static_cast<std::int32_t>(static_cast<std::uint32_t>(noiseSeed) * 16007u);
    return static_cast<double>(noiseSeed) / static_cast<double>(noiseDivisor);
}

inline double sineWave(double phase, double colour) {
    if (phase <= colour) return std::sin(2.0 * std::numbers::pi * phase / colour);
    return 0.0;
}

inline double triSawWave(double phase, double colour) {
    if (phase <= colour) return 2.0 * phase / colour - 1.0;
    return 2.0 * (1.0 - phase) / (1.0 - colour) - 1.0;
}

inline double pulseWave(double phase, double colour) {
    if (phase <= colour) return 1.0;
    return -1.0;
}

inline double waveShaper(double x, double shape) {
    // Not-a-number fails both tests and becomes 1.
    double clamped = !(x < 1.0) ? 1.0 : !(x > -1.0) ? -1.0 : x;
    double k = 2.0 * (shape - half);
    // Shape 0.5 leaves the wave as it is: with a = 0 the curve below is exactly
    // clamped * 1 / 1, so skip its two divisions.
    if (k == 0.0) return clamped;
    double a = 2.0 * k / (1.0 - k);
    return clamped * (1.0 + a) / (1.0 + a * std::fabs(clamped));
}

// The exact remainder of r divided by 1, with the sign of r.
inline double wrapUnit(double r) { return r - std::trunc(r); }

// exp2Of computes the pitch's power of two: pow2, or anything that returns
// exactly what pow2 returns.
template <double (*exp2Of)(double) = pow2>
inline void oscillatorKernel(const float* params, std::uint32_t flags, const VoiceBlock& voice,
                             std::uint32_t* workspace) {
    if (voice.note == 0) {
        push(0.0);
        return;
    }
    const double transpose = (static_cast<double>(params[0]) - half) / paramScale;  // byte - 64
    const double detune = 2.0 * (static_cast<double>(params[1]) - half);            // (byte - 64) / 64
    double pitch = transpose + detune + wordFloat(workspace[oscillatorTransposeModWord]);
    if (!(flags & lowFrequencyMode)) pitch += voice.note;
    const double base = (flags & lowFrequencyMode) ? lowFrequencyBaseStep : baseStep;
    const double step = exp2Of(pitch * semitoneScale) * base;

    // The phase advances before it is read; the read takes it unrounded.
    const double phase = wrapUnit(wordFloat(workspace[oscillatorPhaseWord]) + step + 1.0);
    setWordFloat(workspace[oscillatorPhaseWord], phase);
    const double readPhase = wrapUnit(phase + params[2] + 1.0);
    const double colour = params[3] + static_cast<double>(wordFloat(workspace[oscillatorColourModWord]));

    // One waveform bit is set in valid flags; with several, the lowest wins,
    // with none the wave is 0.
    double wave = 0.0;
    if (flags & waveSine) wave = sineWave(readPhase, colour);
    else if (flags & waveTriSaw) wave = triSawWave(readPhase, colour);
    else if (flags & wavePulse) wave = pulseWave(readPhase, colour);
    else if (flags & waveNoise) wave = nextNoise();

    push(waveShaper(wave, params[4]) * params[5]);
}

inline void OscillatorUnit() {
    const std::uint32_t flags = loadParams(7);
    oscillatorKernel(synthWorkspace.paramScratch, flags, *currentVoice, currentWorkspace);
}

}  // namespace synth
