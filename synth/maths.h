// Maths shared by the units: the power of two behind the envelope's ramp
// rates and the oscillator's pitch.
#pragma once

#include <cmath>

namespace synth {

inline double pow2(double x) { return std::exp2(x); }

}  // namespace synth
