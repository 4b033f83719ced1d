// tarnwick-capture's spans as a user runs them, at a tiny size (llvmpipe is
// slow): a video that ffprobe reads as asked, a lossless one whose frames are
// the stills of their moments and whose sound is the song's frames over the
// span, numbered PNG files, a stopped capture that still plays, and the
// answers to bad input and to a failing or missing ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "capture_args.h"
#include "pcm.h"
#include "program_run.h"
#include "synth.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;

const std::string ffmpeg = "/usr/bin/ffmpeg";
const std::string ffprobe = "/usr/bin/ffprobe";

tooltest::Result capture(const std::vector<std::string>& args, tooltest::Launch launch = {}) {
    launch.args = {TARNWICK_CAPTURE_PATH};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    return tooltest::run(launch);
}

// What ffprobe says of each stream (in order) and of the container ("format").
using Fields = std::map<std::string, std::string>;
struct Probe {
    std::vector<Fields> streams;
    Fields format;
};

Probe probe(const fs::path& file) {
    const std::string entries =
        "stream=codec_name,codec_type,width,height,pix_fmt,r_frame_rate,nb_read_frames,sample_rate,channels,duration"
        ":format=duration";
    const tooltest::Result result = tooltest::run(
        {.args = {ffprobe, "-v", "error", "-count_frames", "-show_entries", entries, "-of", "compact", file.string()}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    Probe found;
    std::size_t start = 0;
    while (start < result.out.size()) {
        const std::size_t end = result.out.find('\n', start);
        const std::string line = result.out.substr(start, end - start);
        start = end == std::string::npos ? result.out.size() : end + 1;
        Fields fields;
        std::size_t at = line.find('|');
        while (at != std::string::npos) {
            const std::size_t next = line.find('|', at + 1);
            const std::string field = line.substr(at + 1, next - at - 1);
            fields[field.substr(0, field.find('='))] = field.substr(field.find('=') + 1);
            at = next;
        }
        if (line.rfind("stream", 0) == 0) found.streams.push_back(fields);
        if (line.rfind("format", 0) == 0) found.format = fields;
    }
    return found;
}

// Every frame of a file (a video, or a PNG) as RGB bytes, or its sound as
// 24-bit little-endian stereo samples.
std::string decode(const fs::path& file, bool sound) {
    const std::vector<std::string> form = sound ? std::vector<std::string>{"-f", "s24le", "-c:a", "pcm_s24le"}
                                                : std::vector<std::string>{"-f", "rawvideo", "-pix_fmt", "rgb24"};
    tooltest::Launch launch{.args = {ffmpeg, "-v", "error", "-i", file.string()}};
    launch.args.insert(launch.args.end(), form.begin(), form.end());
    launch.args.push_back("-");
    const tooltest::Result result = tooltest::run(launch);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

bool hasLeftovers(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(".tarnwick-", 0) == 0) return true;
    return false;
}

std::string lastLine(const std::string& text) {
    const std::size_t end = text.size() > 1 ? text.rfind('\n', text.size() - 2) : std::string::npos;
    return end == std::string::npos ? text : text.substr(end + 1);
}

class CaptureSpan : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    tooltest::ScratchDir scratch_;
    const fs::path& dir_ = scratch_.path();
};

TEST_F(CaptureSpan, Mp4IsWhatFfprobeReadsAsAsked) {
    const fs::path out = dir_ / "span.mp4";
    const tooltest::Result result = capture({"--video", out.string(), "--size", "64x36", "--fps", "10", "--from", "12",
                                             "--to", "12.5"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(hasLeftovers(dir_));
    Probe found = probe(out);
    ASSERT_EQ(found.streams.size(), 2u);
    Fields video = found.streams[0], audio = found.streams[1];
    if (video["codec_type"] != "video") std::swap(video, audio);
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], "64");
    EXPECT_EQ(video["height"], "36");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["r_frame_rate"], "10/1");
    EXPECT_EQ(video["nb_read_frames"], "5");
    EXPECT_DOUBLE_EQ(std::stod(video["duration"]), 0.5);
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], std::to_string(sampleRate));
    EXPECT_EQ(audio["channels"], "2");
    EXPECT_NEAR(std::stod(audio["duration"]), 0.5, 1024.0 / sampleRate);  // one AAC frame
    EXPECT_NEAR(std::stod(found.format["duration"]), 0.5, 1024.0 / sampleRate);
}

// Four frames across the shot change at 32 s.
TEST_F(CaptureSpan, LosslessMkvHoldsTheStillsAndTheSongExactly) {
    const fs::path out = dir_ / "span.mkv";
    const tooltest::Result result =
        capture({"--video", out.string(), "--size", "64x36", "--fps", "10", "--from", "31.8", "--to", "32.2"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    Probe found = probe(out);
    ASSERT_EQ(found.streams.size(), 2u);
    EXPECT_EQ(found.streams[0]["codec_name"], "ffv1");
    EXPECT_EQ(found.streams[0]["nb_read_frames"], "4");
    EXPECT_EQ(found.streams[1]["codec_name"], "flac");

    const std::string frames = decode(out, false);
    const std::size_t frameBytes = 64 * 36 * 3;
    ASSERT_EQ(frames.size(), 4 * frameBytes);
    const char* moments[] = {"31.8", "31.9", "32", "32.1"};
    for (int i = 0; i < 4; ++i) {
        const fs::path still = dir_ / ("still" + std::to_string(i) + ".png");
        ASSERT_EQ(capture({"--at", moments[i], "--size", "64x36", still.string()}).exitCode, 0);
        EXPECT_TRUE(frames.substr(i * frameBytes, frameBytes) == decode(still, false)) << "frame " << i;
    }

    synth::renderSong(synth::soundBuffer);
    const std::uint32_t from = 31 * sampleRate + 8 * sampleRate / 10;  // 31.8 s
    const std::uint32_t to = 32 * sampleRate + 2 * sampleRate / 10;    // 32.2 s
    std::string expected;
    for (std::uint32_t i = 2 * from; i < 2 * to; ++i) {
        const auto sample = static_cast<std::uint32_t>(tools::quantizeSample(synth::soundBuffer[i], 24));
        for (int b = 0; b < 3; ++b) expected.push_back(static_cast<char>(sample >> (8 * b)));
    }
    const std::string sound = decode(out, true);
    ASSERT_EQ(sound.size(), expected.size());
    EXPECT_TRUE(sound == expected) << "the sound differs from the song's frames " << from << " to " << to;
}

TEST_F(CaptureSpan, FramesAreNumberedStills) {
    const fs::path frames = dir_ / "frames";
    const tooltest::Result result =
        capture({"--frames", frames.string(), "--size", "64x36", "--fps", "10", "--from", "12", "--to", "12.3"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(frames)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"000000.png", "000001.png", "000002.png"}));
    const tooltest::Result still = capture({"--at", "12.1", "--size", "64x36", "-"});
    std::ifstream in(frames / "000001.png", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == still.out);
}

// Stopped after its first frame, a capture of the whole song keeps the frames
// drawn, with sound as long as the picture, in a file that plays to its end.
TEST_F(CaptureSpan, StoppedCaptureIsPlayable) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path out = dir_ / "stopped.mp4";
        tooltest::Launch launch;
        bool sent = false;
        launch.onStderr = [&](pid_t pid, const std::string& err) {
            if (!sent && err.find(" frames (") != std::string::npos) sent = kill(pid, signal) == 0;
        };
        const tooltest::Result result = capture({"--video", out.string(), "--size", "64x36", "--fps", "10"}, launch);
        EXPECT_EQ(result.exitCode, 128 + signal) << result.err;
        const std::string said = lastLine(result.err);
        const std::size_t after = said.find("after ");
        ASSERT_NE(after, std::string::npos) << result.err;
        const int frames = std::stoi(said.substr(after + 6));
        EXPECT_GE(frames, 1);
        EXPECT_FALSE(hasLeftovers(dir_));

        Probe found = probe(out);
        ASSERT_EQ(found.streams.size(), 2u);
        EXPECT_EQ(found.streams[0]["nb_read_frames"], std::to_string(frames));
        EXPECT_DOUBLE_EQ(std::stod(found.streams[0]["duration"]), frames / 10.0);
        EXPECT_NEAR(std::stod(found.streams[1]["duration"]), frames / 10.0, 1024.0 / sampleRate);
        const tooltest::Result played =
            tooltest::run({.args = {ffmpeg, "-v", "error", "-i", out.string(), "-f", "null", "-"}});
        EXPECT_EQ(played.exitCode, 0);
        EXPECT_EQ(played.err, "");
        fs::remove(out);
    }
}

TEST_F(CaptureSpan, BadInputAndFfmpegTroubleLeaveNothing) {
    const fs::path fake = dir_ / "fake";
    const fs::path empty = dir_ / "empty";
    fs::create_directories(fake);
    fs::create_directories(empty);
    std::ofstream(fake / "ffmpeg") << "#!/bin/sh\necho 'fake encoder trouble' >&2\nexit 1\n";
    fs::permissions(fake / "ffmpeg", fs::perms::owner_all);
    const std::string out = (dir_ / "out.mp4").string();
    struct Case {
        std::vector<std::string> args;
        std::string path;  // PATH for the run, or empty for the test's own
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {{"--video", (dir_ / "out.avi").string()}, "", 2, "cannot encode"},
        {{"--video", out, "--fps", "0"}, "", 2, "frame rate"},
        {{"--video", out, "--from", "200"}, "", 2, "outside the song"},
        {{"--video", out, "--from", "5", "--to", "5"}, "", 2, "empty"},
        {{"--video", "/proc/tarnwick-capture-test.mp4"}, "", 1, "cannot write"},
        {{"--frames", "/proc/tarnwick-capture-frames"}, "", 1, "cannot make"},
        {{"--video", out, "--size", "64x36"}, empty.string(), 1, "install the Debian package ffmpeg"},
        {{"--video", out, "--size", "64x36", "--to", "1"}, fake.string() + ":/usr/bin:/bin", 1, "fake encoder trouble"},
    };
    for (const Case& c : cases) {
        tooltest::Launch launch;
        if (!c.path.empty()) launch.environment = {"PATH=" + c.path};
        const tooltest::Result result = capture(c.args, launch);
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " ... \n" + result.err);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(lastLine(result.err).find(c.says), std::string::npos);
        EXPECT_EQ(tooltest::lineCount(lastLine(result.err)), 1);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(hasLeftovers(dir_));
    }
}

}  // namespace
