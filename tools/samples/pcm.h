// A float sample of the song as a signed integer sample of `bits` bits:
// scaled by 2^(bits - 1), rounded to nearest (ties to even), clipped to the
// integer range. Shared by the 16-bit WAV export and the lossless video's
// 24-bit sound track, so that a test can predict every integer sample. No NaN
// comes here: the renderer's clamp already makes a NaN sample full scale.
#pragma once

#include <cmath>
#include <cstdint>

namespace tools {

inline std::int32_t quantizeSample(float sample, int bits) {
    const double full = std::ldexp(1.0, bits - 1);
    const double scaled = std::nearbyint(static_cast<double>(sample) * full);
    const double clipped = scaled > full - 1.0 ? full - 1.0 : scaled < -full ? -full : scaled;
    return static_cast<std::int32_t>(clipped);
}

}  // namespace tools
