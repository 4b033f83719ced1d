// The frames played, from what waveOutGetPosition answered: it is asked for
// samples, but a device may answer in another unit and says which in the
// record's wType. Kept free of windows.h so that the tests check it anywhere.
//
//   waveOutGetPosition(device, &time, sizeof time);
//   frames = framesFromDeviceTime(time.wType, time.u.sample, frames);   // TIME_SMPTE: in milliseconds
#pragma once

#include <cstdint>

#include "timing.h"

// wType's values, as mmsystem.h defines them.
constexpr std::uint32_t deviceTimeMilliseconds = 0x1;  // TIME_MS
constexpr std::uint32_t deviceTimeSamples = 0x2;       // TIME_SAMPLES
constexpr std::uint32_t deviceTimeBytes = 0x4;         // TIME_BYTES
constexpr std::uint32_t deviceFrameBytes = 8;          // a stereo frame of 32-bit floats

// `value` in the unit `type` names as frames; for a unit it cannot convert
// (MIDI song position, ticks) the frames it had before.
inline std::uint32_t framesFromDeviceTime(std::uint32_t type, std::uint32_t value, std::uint32_t before) {
    switch (type) {
    case deviceTimeSamples: return value;
    case deviceTimeBytes: return value / deviceFrameBytes;
    case deviceTimeMilliseconds: {
        const std::uint64_t frames = std::uint64_t{value} * timing::sampleRate / 1000;
        return frames < UINT32_MAX ? static_cast<std::uint32_t>(frames) : UINT32_MAX;
    }
    default: return before;
    }
}
