// The delay unit, a reverberator: a bank of parallel feedback comb lines, each
// with a one-pole low-pass in its feedback path, summed with the dry signal and
// passed through a DC blocker. Its state lives in DelayLines, which the delay
// units of all voices take in turn through delayCursor on every sample, so the
// same unit always meets the same lines. It runs whether or not the voice has a
// note: the tail rings on after the note ends.
//
// Parameters: pregain, dry, feedback, damp (scaled), first DelayLengthTable
// index and line count (raw). Replaces the value on top of the stack.
//
// delayKernel is the unit's work on given parameters and lines, returning the
// line after its last; DelayUnit is the routine the UnitTable names.
#pragma once

#include "workspace.h"

namespace synth {

// DelayLengthTable: comb line lengths in samples; entries 9 to 16 are entries
// 1 to 8 plus 24 samples. Entry 0 acts as a one-sample delay. A 16-bit length
// always fits a DelayLine's 65,536 samples.
inline constexpr std::uint16_t delayLengthTable[] = {
    0,
    1116, 1188, 1276, 1356, 1422, 1492, 1556, 1618,
    1140, 1212, 1300, 1380, 1446, 1516, 1580, 1642,
};

inline DelayLine* delayKernel(const float* params, std::uint32_t firstLength, std::uint32_t lineCount,
                              DelayLine* line) {
    const float pregain = params[0], dry = params[1], feedback = params[2], damp = params[3];

    const double x = top();
    const double in = x * pregain * pregain;
    double acc = x * dry;
    for (std::uint32_t j = 0; j < lineCount; ++j, ++line) {
        const std::int32_t length = delayLengthTable[firstLength + j];
        const double d = line->samples[line->position];
        acc = acc + d;
        const double lp = d * (1.0 - damp) + damp * static_cast<double>(line->dampState);
        line->dampState = static_cast<float>(lp);
        line->samples[line->position] = static_cast<float>(in + feedback * lp);
        line->position = (line->position + 1 < length) ? line->position + 1 : 0;
    }

    // The DC blocker keeps its state on the unit's last line.
    DelayLine& last = line[-1];
    const double y = acc - last.dcInput + static_cast<double>(dcBlockerPole) * last.dcOutput;
    last.dcInput = static_cast<float>(acc);
    last.dcOutput = static_cast<float>(y);
    top() = y;
    return line;
}

inline void DelayUnit() {
    const std::uint32_t lineCount = loadParams(6);
    const std::uint32_t firstLength = paramCursor[-2];
    synthWorkspace.delayCursor =
        delayKernel(synthWorkspace.paramScratch, firstLength, lineCount, synthWorkspace.delayCursor);
}

}  // namespace synth
