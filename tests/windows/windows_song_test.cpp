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
#include <string>
#include <vector>

#include "program_run.h"
#include "synth.h"
#include "wave_file.h"

using namespace timing;

namespace {

std::string windowsSongPath;

// The samples of a RIFF/WAVE file of 32-bit float stereo frames; fails the
// test on anything else.
std::vector<float> readFloatStereoWave(const std::string& path) {
    const std::string bytes = tooltest::readFile(path);
    const tooltest::WaveFile wave = tooltest::readWave(bytes);
    if (!wave.problem.empty()) {
        ADD_FAILURE() << path << ": " << wave.problem;
        return {};
    }
    if (wave.formatTag != 3 || wave.channels != 2 || wave.bitsPerSample != 32) {
        ADD_FAILURE() << path << " holds no 32-bit float stereo data";
        return {};
    }
    std::vector<float> samples(wave.dataSize / 4);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::bit_cast<float>(tooltest::littleEndian(bytes, wave.dataAt + 4 * i, 4));
    return samples;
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
