// tarnwick-wav as a user runs it: the whole song to standard output and to a
// file, as 32-bit float and as 16-bit PCM, checked against the song's
// fingerprint down to every sample; and its answers to a bad command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "program_run.h"
#include "song_hash.h"
#include "synth.h"
#include "timing.h"
#include "wave_file.h"

using namespace timing;

namespace {

namespace fs = std::filesystem;

using tooltest::littleEndian;

struct Format {
    std::uint32_t fmtBytes;        // the fmt chunk's size
    std::uint32_t code;            // 1 PCM, 3 IEEE float
    std::uint32_t bytesPerSample;
    bool fact;                     // a fact chunk, as non-PCM data should have
};

// The header of a song file in `format`, whose data must be all that follows.
void expectHeader(const std::string& file, const tooltest::WaveFile& wave, const Format& format) {
    // An ASSERT, because every field below means nothing once the reader found a problem.
    ASSERT_EQ(wave.problem, "");
    // The RIFF size counts all bytes after its 8-byte "RIFF" and size header.
    EXPECT_EQ(wave.riffSize, file.size() - 8);
    EXPECT_EQ(wave.fmtSize, format.fmtBytes);
    EXPECT_EQ(wave.formatTag, format.code);
    EXPECT_EQ(wave.channels, 2u);
    EXPECT_EQ(wave.sampleRate, sampleRate);
    // Two channels of bytesPerSample each: 8 bytes per frame for float and 4 for 16-bit PCM.
    EXPECT_EQ(wave.byteRate, sampleRate * 2 * format.bytesPerSample);
    EXPECT_EQ(wave.blockAlign, 2 * format.bytesPerSample);
    EXPECT_EQ(wave.bitsPerSample, 8 * format.bytesPerSample);
    EXPECT_EQ(wave.hasFact, format.fact);
    if (format.fact) {
        EXPECT_EQ(wave.factFrames, songFrames);
    }
    EXPECT_EQ(wave.dataSize, songFrames * 2 * format.bytesPerSample);
    // The data runs exactly to the end of the file, with nothing after it.
    EXPECT_EQ(file.size(), wave.dataAt + wave.dataSize);
}

std::vector<float> floatsAt(const std::string& file, std::size_t at, std::size_t count) {
    std::vector<float> values(count);
    // memcpy takes the bytes in host order, so these are the file's little-endian floats only on a
    // little-endian host.
    std::memcpy(values.data(), file.data() + at, count * sizeof(float));
    return values;
}

class WavTool : public ::testing::Test {
protected:
    static tooltest::Result run(std::vector<std::string> args) {
        // The tool's path goes first, as args[0] for execve.
        args.insert(args.begin(), TARNWICK_WAV_PATH);
        return tooltest::run({.args = args});
    }
};

TEST_F(WavTool, FloatToStandardOutputIsTheSongBitForBit) {
    const tooltest::Result result = run({"-"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string& file = result.out;
    const tooltest::WaveFile wave = tooltest::readWave(file);
    // Float: an 18-byte fmt chunk, format 3, 4 bytes a sample and a fact chunk.
    expectHeader(file, wave, {18, 3, 4, true});
    ASSERT_EQ(file.size(), wave.dataAt + 8 * std::size_t{songFrames});
    const std::vector<float> song = floatsAt(file, wave.dataAt, 2 * std::size_t{songFrames});
    // Compares the song's fingerprint, not the samples one by one.
    EXPECT_EQ(hashFrames(song.data(), songFrames), songHash);
}

TEST_F(WavTool, Pcm16ToAFileIsTheSongRoundedAndClipped) {
    // The reference is rendered and checked against the fingerprint first, so a later mismatch
    // points at the tool and not the renderer.
    synth::renderSong(synth::soundBuffer);
    ASSERT_EQ(hashFrames(synth::soundBuffer, songFrames), songHash);
    const float* song = synth::soundBuffer;
    const tooltest::ScratchDir dir;
    const fs::path path = dir.path() / "song.wav";
    const tooltest::Result result = run({"--pcm16", path.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string file = tooltest::readFile(path);

    const tooltest::WaveFile wave = tooltest::readWave(file);
    // PCM: a 16-byte fmt chunk, format 1, 2 bytes a sample and no fact chunk.
    expectHeader(file, wave, {16, 1, 2, false});
    ASSERT_EQ(file.size(), wave.dataAt + 4 * std::size_t{songFrames});
    for (std::size_t i = 0; i < 2 * std::size_t{songFrames}; ++i) {
        // The cast to int16_t gives two bytes their sign: 0xFFFF is -1.
        const auto sample = static_cast<std::int16_t>(littleEndian(file, wave.dataAt + 2 * i, 2));
        // ASSERT stops at the first wrong sample, so one fault does not report for every sample
        // after it.
        ASSERT_TRUE(tooltest::isNearestPcm(song[i], sample, 16)) << "sample " << i << ": " << sample << " for " << song[i];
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
        // Every bad command line must give status 2, one line that names the program, and nothing
        // on standard output.
        EXPECT_EQ(result.exitCode, 2) << args.size() << " arguments: " << result.err;
        EXPECT_EQ(tooltest::lineCount(result.err), 1) << result.err;
        EXPECT_EQ(result.err.rfind("tarnwick-wav: ", 0), 0u) << "the line names the program: " << result.err;
        EXPECT_TRUE(result.out.empty());
    }
    // The names are relative, so this looks in the test's current directory, where a tool that
    // ignored the error would have written.
    EXPECT_FALSE(fs::exists("x.wav") || fs::exists("a.wav") || fs::exists("b.wav"));
}

}  // namespace
