// The delay unit, a reverberator: a bank of parallel feedback comb lines, each
// with a one-pole low-pass in its feedback path, summed with the dry signal and
// passed through a DC blocker. Its state lives in DelayLines, which the delay
// units of all voices take in turn through delayCursor on every sample, so the
// same unit always meets the same lines. It runs whether or not the voice has a
// note: the tail rings on after the note ends.
//
// Parameters: pregain, dry, feedback, damp (scaled), first DelayLengthTable
// index and line count (raw). Replaces the value on top of the stack.
#include "song/tables.h"
#include "units.h"

void DelayUnit() {
    const std::uint32_t lineCount = loadParams(6);
    const std::uint32_t firstLength = paramCursor[-2];
    const float* p = synthWorkspace.paramScratch;
    const float pregain = p[0], dry = p[1], feedback = p[2], damp = p[3];

    const double x = top();
    const double in = x * pregain * pregain;
    double acc = x * dry;
    DelayLine* line = synthWorkspace.delayCursor;
    for (std::uint32_t j = 0; j < lineCount; ++j, ++line) {
        const std::int32_t length = delayLengthTable[firstLength + j];
        const double d = line->samples[line->position];
        acc = acc + d;
        const double lp = d * (1.0 - damp) + damp * static_cast<double>(line->dampState);
        line->dampState = static_cast<float>(lp);
        line->samples[line->position] = static_cast<float>(in + feedback * lp);
        line->position = (line->position + 1 < length) ? line->position + 1 : 0;
    }
    synthWorkspace.delayCursor = line;

    DelayLine& last = line[-1];
    const double y = acc - last.dcInput + static_cast<double>(dcBlockerPole) * last.dcOutput;
    last.dcInput = static_cast<float>(acc);
    last.dcOutput = static_cast<float>(y);
    top() = y;
}
