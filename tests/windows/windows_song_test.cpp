// The song as the Windows build renders it, with another C runtime's maths
// (tarnwick-wav.exe under Wine, the WAV file named on the command line),
// against the same song rendered here: every sample within 1e-6, and whether
// the two are bit-identical.
//
//   windows-song-test song-windows.wav
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "synth.h"

namespace {

std::string windowsSongPath;

std::uint32_t readLe(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
    return value;
}

// The samples of a RIFF/WAVE file of 32-bit float stereo frames; fails the
// test on anything else.
std::vector<float> readFloatStereoWave(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    EXPECT_GE(bytes.size(), 12u) << path << " is not a WAVE file";
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0) {
        ADD_FAILURE() << path << " is not a RIFF/WAVE file";
        return {};
    }
    bool floatStereo = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = readLe(bytes, at + 4, 4);
        const std::size_t body = at + 8;
        if (body + size > bytes.size()) {
            ADD_FAILURE() << path << " is cut short in its '" << std::string(&bytes[at], &bytes[at] + 4) << "' chunk";
            return {};
        }
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
            const std::uint32_t tag = readLe(bytes, body, 2);
            const bool floatTag = tag == 3 || (tag == 0xFFFE && size >= 26 && readLe(bytes, body + 24, 2) == 3);
            floatStereo = floatTag && readLe(bytes, body + 2, 2) == 2 && readLe(bytes, body + 14, 2) == 32;
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            if (!floatStereo) break;
            std::vector<float> samples(size / 4);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = std::bit_cast<float>(readLe(bytes, body + 4 * i, 4));
            return samples;
        }
        at = body + size + (size & 1);
    }
    ADD_FAILURE() << path << " holds no 32-bit float stereo data";
    return {};
}

TEST(WindowsSong, EverySampleWithinAMillionthOfTheSongRenderedHere) {
    const std::vector<float> windows = readFloatStereoWave(windowsSongPath);
    ASSERT_EQ(windows.size(), 2u * songFrames) << "the song is " << songFrames << " frames long";

    synth::renderSong(synth::soundBuffer);
    const float* here = synth::soundBuffer;

    std::uint64_t differing = 0, beyondTolerance = 0;
    double largest = 0;
    std::uint32_t largestAt = 0, firstBeyond = 0;
    for (std::uint32_t i = 0; i < 2 * songFrames; ++i) {
        if (std::bit_cast<std::uint32_t>(windows[i]) == std::bit_cast<std::uint32_t>(here[i])) continue;
        ++differing;
        const double difference = std::fabs(static_cast<double>(windows[i]) - static_cast<double>(here[i]));
        if (!(difference <= largest)) {
            largest = difference;
            largestAt = i;
        }
        if (!(difference <= 1e-6) && beyondTolerance++ == 0) firstBeyond = i;
    }
    if (differing == 0) {
        std::printf("The Windows build's song is bit-identical to the one rendered here (%u frames).\n",
                    songFrames);
    } else {
        std::printf("The Windows build's song: %llu of %u samples differ from the one rendered here, the "
                    "largest by %.3g (frame %u, %s channel)\n",
                    static_cast<unsigned long long>(differing), 2 * songFrames, largest, largestAt / 2,
                    largestAt % 2 ? "right" : "left");
    }
    EXPECT_EQ(beyondTolerance, 0u) << beyondTolerance << " samples differ by more than 1e-6, the first at frame "
                                   << firstBeyond / 2 << ": " << windows[firstBeyond] << " against "
                                   << here[firstBeyond];
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [gtest options] SONG.wav\n", argv[0]);
        return 2;
    }
    windowsSongPath = argv[1];
    return RUN_ALL_TESTS();
}
