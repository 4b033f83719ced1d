// The filter unit: a two-integrator state-variable filter whose low-pass,
// high-pass, band-pass and peak outputs can be summed by a bit set. It replaces
// the value on top of the stack; while the voice has no note it leaves that
// value as it is and its state stands still.
//
// Parameters: cutoff f (the recurrence uses f * f), damping q (scaled), flags
// (raw). Workspace: words 0, 1, 2 hold low, high and band as floats.
#include "units.h"

void FilterUnit() {
    const std::uint32_t flags = loadParams(3);
    const float f = synthWorkspace.paramScratch[0];
    const float q = synthWorkspace.paramScratch[1];
    if (currentVoice->note == 0) return;
    std::uint32_t* ws = currentWorkspace;

    const double x = top();
    const double cutoff = static_cast<double>(f) * f;
    const double band = wordFloat(ws[filterBandWord]);
    setWordFloat(ws[filterLowWord], wordFloat(ws[filterLowWord]) + cutoff * band);
    const double low = wordFloat(ws[filterLowWord]);
    setWordFloat(ws[filterHighWord], x - low - q * band);
    const double high = wordFloat(ws[filterHighWord]);
    setWordFloat(ws[filterBandWord], band + cutoff * high);
    const double newBand = wordFloat(ws[filterBandWord]);

    double out = 0.0;
    if (flags & filterLowPass) out += low;
    if (flags & filterHighPass) out += high;
    if (flags & filterBandPass) out += newBand;
    if (flags & filterPeak) out += low - high;
    top() = out;
}
