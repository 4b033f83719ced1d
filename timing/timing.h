// The piece's timing: the sample rate, the song's length and the one clock,
// the audio device's playback position (frames played, unsigned 32-bit)
// turned into pattern time, the shader's uniform `v`. The synthesizer, the
// full-screen programs and the tools all take these from here.
//
//     float t = patternTime(position);  // 0 at the start, 67.99383 at songFrames
#pragma once

#include <cstdint>

namespace timing {

constexpr std::uint32_t sampleRate = 44100;        // frames per second
constexpr std::uint32_t songFrames = 5997056;      // 68 patterns of 16 rows of 5,512 frames
constexpr std::uint32_t patternTimeUnit = 88200;   // frames in one unit of pattern time (2 s)
constexpr double displayFrameMs = 1000.0 / 60;     // one frame of a 60 Hz display, the pace a picture aims at

// Single-precision conversion and division: exact position (below 2^24), one rounding.
inline float patternTime(std::uint32_t position) {
    return static_cast<float>(position) / static_cast<float>(patternTimeUnit);
}

}  // namespace timing
