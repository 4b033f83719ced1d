// A RIFF/WAVE file as the tests read it: the fields of its format chunk, its
// fact chunk and where its sample data lie, with what is wrong in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tooltest {

// `size` bytes at `at`, little endian.
std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int size);

struct WaveFile {
    std::string problem;  // empty when the file reads as a whole WAVE file
    std::uint32_t riffSize = 0;
    std::uint32_t fmtSize = 0;
    std::uint32_t formatTag = 0;  // 1 PCM, 3 IEEE float; an extensible format's sub-format
    std::uint32_t channels = 0, sampleRate = 0, byteRate = 0, blockAlign = 0, bitsPerSample = 0;
    bool hasFact = false;
    std::uint32_t factFrames = 0;
    std::size_t dataAt = 0;  // where the samples start
    std::uint32_t dataSize = 0;
};

// The chunks up to the data chunk, which must lie whole in `bytes`.
WaveFile readWave(const std::string& bytes);

// Whether `integer` is a `bits`-bit PCM sample of `sample` by the format's
// rules: full scale 2^(bits - 1), the nearest integer (at most half a step
// off), and the range's end for a value past it.
bool isNearestPcm(float sample, std::int32_t integer, int bits);

}  // namespace tooltest
