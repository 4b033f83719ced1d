// The rendered song's fingerprint: FNV-1a over the bytes of every float of the
// SoundBuffer. Any change to a rounding, a constant or an operand order of the
// synthesizer changes it.
#pragma once

#include <cstdint>
#include <cstring>

#include "timing.h"

constexpr std::uint64_t songHash = 0x04b4e753874bee6dull;

inline std::uint64_t hashFrames(const float* buffer, std::uint32_t frames) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::uint64_t i = 0; i < 2ull * frames; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &buffer[i], sizeof bits);
        for (int b = 0; b < 4; ++b) {
            hash ^= (bits >> (8 * b)) & 0xFF;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}
