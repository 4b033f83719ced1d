// The piece's one clock: the audio device's playback position (frames played,
// unsigned 32-bit) turned into pattern time, the shader's uniform `v`.
// Shared by the full-screen programs and the tools that draw a given moment.
#pragma once

#include <cstdint>

constexpr std::uint32_t patternTimeUnit = 88200;  // samples in one unit of pattern time (2 s)

// Single-precision conversion and division: exact position (below 2^24), one rounding.
inline float patternTime(std::uint32_t position) {
    return static_cast<float>(position) / static_cast<float>(patternTimeUnit);
}
