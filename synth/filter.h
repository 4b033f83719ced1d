// The filter unit: a two-integrator state-variable filter whose low-pass,
// high-pass, band-pass and peak outputs can be summed by a bit set. It replaces
// the value on top of the stack; while the voice has no note it leaves that
// value as it is and its state stands still.
//
// Parameters: cutoff f (the recurrence uses f * f), damping q (scaled), flags
// (raw). Workspace: words 0, 1, 2 hold low, high and band as floats; each is
// used as stored from the moment it is stored.
//
// filterKernel is the unit's work on given parameters; FilterUnit is the
// routine the UnitTable names.
#pragma once

#include "workspace.h"

namespace synth {

constexpr std::uint32_t filterLowWord = 0;  // floats
constexpr std::uint32_t filterHighWord = 1;
constexpr std::uint32_t filterBandWord = 2;

// Bits of the flags byte: which outputs are summed.
constexpr std::uint8_t filterLowPass = 0x01;
constexpr std::uint8_t filterHighPass = 0x02;
constexpr std::uint8_t filterBandPass = 0x04;
constexpr std::uint8_t filterPeak = 0x08;

inline void filterKernel(const float* params, std::uint32_t flags, const VoiceBlock& voice,
                         std::uint32_t* workspace) {
    if (voice.note == 0) return;
    const float f = params[0];
    const float q = params[1];

    const double x = top();
    const double cutoff = static_cast<double>(f) * f;
    const double band = wordFloat(workspace[filterBandWord]);
    setWordFloat(workspace[filterLowWord], wordFloat(workspace[filterLowWord]) + cutoff * band);
    const double low = wordFloat(workspace[filterLowWord]);
    setWordFloat(workspace[filterHighWord], x - low - q * band);
    const double high = wordFloat(workspace[filterHighWord]);
    setWordFloat(workspace[filterBandWord], band + cutoff * high);
    const double newBand = wordFloat(workspace[filterBandWord]);

    double out = 0.0;
    if (flags & filterLowPass) out += low;
    if (flags & filterHighPass) out += high;
    if (flags & filterBandPass) out += newBand;
    if (flags & filterPeak) out += low - high;
    top() = out;
}

inline void FilterUnit() {
    const std::uint32_t flags = loadParams(3);
    filterKernel(synthWorkspace.paramScratch, flags, *currentVoice, currentWorkspace);
}

}  // namespace synth
