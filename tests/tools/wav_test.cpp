// tarnwick-wav as a user runs it: the whole song to standard output and to a
// file, as 32-bit float and as 16-bit PCM, checked against the song's
// fingerprint down to every sample; and its answers to a bad command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pcm.h"
#include "program_run.h"
#include "song_hash.h"
#include "synth.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;

std::uint32_t le(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The chunks of a RIFF/WAVE file by their tags: where each one's data starts.
struct Wave {
    std::size_t fmt = 0, fact = 0, data = 0;
    std::uint32_t dataSize = 0;
};

Wave chunksOf(const std::string& file) {
    Wave wave;
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(le(file, 4, 4), file.size() - 8);
    EXPECT_EQ(file.substr(8, 4), "WAVE");
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::string tag = file.substr(at, 4);
        const std::uint32_t size = le(file, at + 4, 4);
        if (tag == "fmt ") wave.fmt = at + 8;
        if (tag == "fact") wave.fact = at + 8;
        if (tag == "data") {
            wave.data = at + 8;
            wave.dataSize = size;
            break;
        }
        at += 8 + size;
    }
    return wave;
}

struct Format {
    std::uint32_t fmtBytes;        // the fmt chunk's size
    std::uint32_t code;            // 1 PCM, 3 IEEE float
    std::uint32_t bytesPerSample;
    bool fact;                     // a fact chunk, as non-PCM data should have
};

// The header of a song file in `format`, whose data must be all that follows.
void expectHeader(const std::string& file, const Wave& wave, const Format& format) {
    ASSERT_NE(wave.fmt, 0u);
    EXPECT_EQ(le(file, wave.fmt - 4, 4), format.fmtBytes);
    EXPECT_EQ(le(file, wave.fmt, 2), format.code);
    EXPECT_EQ(le(file, wave.fmt + 2, 2), 2u);
    EXPECT_EQ(le(file, wave.fmt + 4, 4), sampleRate);
    EXPECT_EQ(le(file, wave.fmt + 8, 4), sampleRate * 2 * format.bytesPerSample);
    EXPECT_EQ(le(file, wave.fmt + 12, 2), 2 * format.bytesPerSample);
    EXPECT_EQ(le(file, wave.fmt + 14, 2), 8 * format.bytesPerSample);
    EXPECT_EQ(wave.fact != 0, format.fact);
    if (format.fact) {
        EXPECT_EQ(le(file, wave.fact, 4), songFrames);
    }
    EXPECT_EQ(wave.dataSize, songFrames * 2 * format.bytesPerSample);
    EXPECT_EQ(file.size(), wave.data + wave.dataSize);
}

std::vector<float> floatsAt(const std::string& file, std::size_t at, std::size_t count) {
    std::vector<float> values(count);
    std::memcpy(values.data(), file.data() + at, count * sizeof(float));
    return values;
}

class WavTool : public ::testing::Test {
protected:
    static tooltest::Result run(std::vector<std::string> args) {
        args.insert(args.begin(), TARNWICK_WAV_PATH);
        return tooltest::run({.args = args});
    }
};

TEST_F(WavTool, FloatToStandardOutputIsTheSongBitForBit) {
    const tooltest::Result result = run({"-"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string& file = result.out;
    const Wave wave = chunksOf(file);
    expectHeader(file, wave, {18, 3, 4, true});
    ASSERT_EQ(file.size(), wave.data + 8 * std::size_t{songFrames});
    const std::vector<float> song = floatsAt(file, wave.data, 2 * std::size_t{songFrames});
    EXPECT_EQ(hashFrames(song.data(), songFrames), songHash);
}

TEST_F(WavTool, Pcm16ToAFileIsTheSongRoundedAndClipped) {
    synth::renderSong(synth::soundBuffer);
    ASSERT_EQ(hashFrames(synth::soundBuffer, songFrames), songHash);
    const float* song = synth::soundBuffer;
    const tooltest::ScratchDir dir;
    const fs::path path = dir.path() / "song.wav";
    const tooltest::Result result = run({"--pcm16", path.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::ifstream in(path, std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    const Wave wave = chunksOf(file);
    expectHeader(file, wave, {16, 1, 2, false});
    ASSERT_EQ(file.size(), wave.data + 4 * std::size_t{songFrames});
    for (std::size_t i = 0; i < 2 * std::size_t{songFrames}; ++i) {
        const auto sample = static_cast<std::int16_t>(le(file, wave.data + 2 * i, 2));
        ASSERT_EQ(sample, tools::quantizeSample(song[i], 16)) << "sample " << i << " of " << song[i];
    }
}

TEST(WavToolCommandLine, BadUsageIsOneLineStatusTwoAndNoFile) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--frobnicate", "x.wav"}, {"a.wav", "b.wav"}, {"-o", "a.wav", "b.wav"},
        {""}, {"-o"}, {"--pcm16=yes", "x.wav"},
    };
    for (std::vector<std::string> args : cases) {
        args.insert(args.begin(), TARNWICK_WAV_PATH);
        const tooltest::Result result = tooltest::run({.args = args});
        EXPECT_EQ(result.exitCode, 2) << args.size() << " arguments: " << result.err;
        EXPECT_EQ(tooltest::lineCount(result.err), 1) << result.err;
        EXPECT_TRUE(result.out.empty());
    }
    EXPECT_FALSE(fs::exists("x.wav") || fs::exists("a.wav") || fs::exists("b.wav"));
}

}  // namespace
