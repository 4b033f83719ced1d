// tarnwick-capture's spans as a user runs them, at a tiny size (llvmpipe is
// slow): a video that ffprobe reads as asked, a lossless one whose frames are
// the stills of their moments and whose sound is the song's frames over the
// span, numbered PNG files, high frame rates (where ffmpeg wants much sound
// ahead of the picture), a stopped capture that still plays, a stop that ends
// a hung ffmpeg, early signals, a full disk, and the answers to bad input and
// to a failing or missing ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "container_check.h"
#include "program_run.h"
#include "synth.h"
#include "timing.h"
#include "wave_file.h"

using namespace timing;

namespace {

namespace fs = std::filesystem;
using tooltest::hasLeftovers;
using tooltest::readFile;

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

// ffmpeg decodes the whole file without a word.
void expectPlayable(const fs::path& file) {
    const tooltest::Result played =
        tooltest::run({.args = {ffmpeg, "-v", "error", "-i", file.string(), "-f", "null", "-"}});
    EXPECT_EQ(played.exitCode, 0) << played.err;
    EXPECT_EQ(played.err, "");
}

std::string lastLine(const std::string& text) {
    const std::size_t end = text.size() > 1 ? text.rfind('\n', text.size() - 2) : std::string::npos;
    return end == std::string::npos ? text : text.substr(end + 1);
}

// An executable script named ffmpeg in `dir`, for PATH.
void writeFfmpegScript(const fs::path& dir, const std::string& body) {
    fs::create_directories(dir);
    std::ofstream(dir / "ffmpeg") << "#!/bin/sh\n" << body;
    fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
}

// The ids an ffmpeg script wrote into `file`, one a line.
std::vector<pid_t> idsIn(const fs::path& file) {
    std::vector<pid_t> ids;
    std::ifstream in(file);
    for (pid_t id; in >> id;) ids.push_back(id);
    return ids;
}

// Whether process `pid` ends (a zombie that nobody reaps counts as ended),
// waiting for it up to a safety net of half a minute.
bool processEnds(pid_t pid) {
    for (int i = 0; i < 600; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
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
    const std::string sound = decode(out, true);
    ASSERT_EQ(sound.size(), 3 * 2 * std::size_t{to - from});
    for (std::uint32_t i = 0; i < 2 * (to - from); ++i) {
        // A 24-bit sample, sign-extended through the top of a 32-bit word.
        const auto sample = static_cast<std::int32_t>(tooltest::littleEndian(sound, 3 * i, 3) << 8) >> 8;
        const float song = synth::soundBuffer[2 * from + i];
        ASSERT_TRUE(tooltest::isNearestPcm(song, sample, 24)) << "sample " << i << ": " << sample << " for " << song;
    }
}

// A frame's name is the tool's own: a link standing there is replaced, and
// neither the file it leads to nor the one a dangling link names is written.
TEST_F(CaptureSpan, FramesAreNumberedStillsThatReplaceLinks) {
    const fs::path frames = dir_ / "frames";
    fs::create_directories(frames);
    std::ofstream(dir_ / "precious") << "keep";
    fs::create_symlink(dir_ / "precious", frames / "000001.png");
    fs::create_symlink(dir_ / "made-elsewhere", frames / "000002.png");
    const tooltest::Result result =
        capture({"--frames", frames.string(), "--size", "64x36", "--fps", "10", "--from", "12", "--to", "12.3"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(frames)) {
        names.push_back(entry.path().filename());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry.path()))) << entry.path();
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"000000.png", "000001.png", "000002.png"}));
    EXPECT_TRUE(readFile(dir_ / "precious") == "keep") << "the file behind the link was written";
    EXPECT_FALSE(fs::exists(dir_ / "made-elsewhere"));
    const tooltest::Result still = capture({"--at", "12.1", "--size", "64x36", "-"});
    EXPECT_TRUE(readFile(frames / "000001.png") == still.out);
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
        expectPlayable(out);
        fs::remove(out);
    }
}

// ffmpeg takes sound ahead of the picture by as much as its codecs buffer,
// most at many frames a second: neither pipe may wait on the other.
TEST_F(CaptureSpan, HighFrameRatesFinish) {
    struct Case {
        const char* name;
        const char* fps;
        const char* to;
        const char* frames;
    };
    for (const Case c : {Case{"fast.mkv", "200", "30.3", "60"}, Case{"fast.mp4", "1000", "30.05", "50"}}) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir_ / c.name;
        const tooltest::Result result = capture(
            {"--video", out.string(), "--size", "64x36", "--fps", c.fps, "--from", "30", "--to", c.to},
            {.killAfterSeconds = 180});
        ASSERT_FALSE(result.killed) << "still running after 3 minutes, stuck:\n" << result.err;
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const Probe found = probe(out);
        ASSERT_EQ(found.streams.size(), 2u);
        EXPECT_EQ(found.streams[0].at("nb_read_frames"), c.frames);
    }
}

// A stop ends the run in bounded time even when ffmpeg takes nothing more:
// once by ending ffmpeg after the grace period, and at once on a second
// signal. No ffmpeg outlives the tool, and nothing is left.
TEST_F(CaptureSpan, StopEndsAHungFfmpeg) {
    const fs::path fake = dir_ / "hung";
    writeFfmpegScript(fake, "echo $$ > " + (dir_ / "ffmpeg.pid").string() + "\nexec sleep 300\n");
    for (int signals : {1, 2}) {
        SCOPED_TRACE(std::to_string(signals) + " SIGTERM");
        const fs::path out = dir_ / "hung.mkv";
        tooltest::Launch launch{.environment = {"PATH=" + fake.string() + ":/usr/bin:/bin"}, .killAfterSeconds = 180};
        bool sent = false;
        launch.onStderr = [&](pid_t pid, const std::string& err) {
            if (sent || err.find(" 1 of ") == std::string::npos) return;
            // Once the stand-in has said who it is (a safety net of 10 s).
            for (int i = 0; i < 200 && idsIn(dir_ / "ffmpeg.pid").empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sent = kill(pid, SIGTERM) == 0;
            if (signals == 2) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                kill(pid, SIGTERM);
            }
        };
        const tooltest::Result result =
            capture({"--video", out.string(), "--size", "64x36", "--fps", "10", "--from", "30", "--to", "40"}, launch);
        ASSERT_FALSE(result.killed) << "still running after 3 minutes:\n" << result.err;
        if (signals == 1) {
            EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.err;
            EXPECT_NE(lastLine(result.err).find("did not finish the video within"), std::string::npos) << result.err;
        } else {
            EXPECT_EQ(result.signal, SIGTERM) << result.err;
        }
        const std::vector<pid_t> ids = idsIn(dir_ / "ffmpeg.pid");
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_TRUE(processEnds(ids[0])) << "ffmpeg outlived the tool";
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(hasLeftovers(dir_));
        fs::remove(dir_ / "ffmpeg.pid");
    }
}

// Signals that end the program at once, just as ffmpeg starts: once ffmpeg
// has ended too, nothing is left (ffmpeg opens its output late, and must not
// make a file the clean-up has already removed).
TEST_F(CaptureSpan, EarlySignalsLeaveNothing) {
    const fs::path shim = dir_ / "shim";
    const fs::path ids = dir_ / "ffmpeg.pids";
    writeFfmpegScript(shim, "echo $$ >> " + ids.string() + "\nexec /usr/bin/ffmpeg \"$@\"\n");
    struct Case {
        std::vector<int> signals;  // 20 ms apart
        int delayMs;               // after "drawing"
    };
    const Case cases[] = {
        {{SIGHUP}, 50}, {{SIGHUP}, 300}, {{SIGQUIT}, 150}, {{SIGTERM, SIGTERM}, 100}, {{SIGINT, SIGINT}, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signals[0])) + " x" + std::to_string(c.signals.size()) + " after " +
                     std::to_string(c.delayMs) + " ms");
        const fs::path out = dir_ / "early.mkv";
        tooltest::Launch launch{.environment = {"PATH=" + shim.string() + ":/usr/bin:/bin"}, .killAfterSeconds = 180};
        bool sent = false;
        launch.onStderr = [&](pid_t pid, const std::string& err) {
            if (sent || err.find("drawing") == std::string::npos) return;
            sent = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
            for (int signal : c.signals) {
                kill(pid, signal);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        };
        const tooltest::Result result =
            capture({"--video", out.string(), "--size", "64x36", "--fps", "10", "--from", "30", "--to", "40"}, launch);
        // A stop may finish the video before the second signal comes, which
        // may then even end the program just after the file took its name:
        // such a video is whole and rightly kept, whichever way it ended.
        const bool kept = c.signals.size() > 1 && fs::exists(out);
        EXPECT_TRUE(result.signal == c.signals[0] || (kept && result.exitCode == 128 + c.signals[0])) << result.err;
        for (pid_t id : idsIn(ids)) EXPECT_TRUE(processEnds(id)) << "ffmpeg outlived the tool";
        if (kept) expectPlayable(out);
        EXPECT_TRUE(kept || !fs::exists(out));
        fs::remove(out);
        EXPECT_FALSE(hasLeftovers(dir_));
        fs::remove(ids);
    }
}

// A tmpfs of its own, unmounted on every path.
struct SmallDisk {
    fs::path at;
    std::string refused;  // why it could not be mounted
    explicit SmallDisk(const fs::path& where) : at(where) {
        fs::create_directories(at);
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, "size=5m") != 0) refused = std::strerror(errno);
    }
    ~SmallDisk() {
        if (refused.empty()) umount2(at.c_str(), MNT_DETACH);
    }
};

// ffmpeg 5.1 exits with 0 when the last write of a file fails: the tool
// must see its report and the file cut short, fail with ffmpeg's cause, and
// leave nothing.
TEST_F(CaptureSpan, FullDiskFailsWithFfmpegsCause) {
    const SmallDisk disk(dir_ / "disk");
    if (!disk.refused.empty()) GTEST_SKIP() << "cannot mount a tmpfs to fill (" << disk.refused << "); needs root";
    struct statvfs space;
    ASSERT_EQ(statvfs(disk.at.c_str(), &space), 0);
    const std::size_t leave = 96 * 1024;  // less than the video's sound alone
    std::ofstream(disk.at / "filler", std::ios::binary)
        << std::string(space.f_bavail * space.f_frsize - leave, '\0');
    const fs::path out = disk.at / "a.mkv";
    const tooltest::Result result =
        capture({"--video", out.string(), "--size", "64x36", "--fps", "5", "--from", "30", "--to", "33"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(lastLine(result.err).find("No space left on device"), std::string::npos) << result.err;
    EXPECT_EQ(tooltest::lineCount(lastLine(result.err)), 1);
    EXPECT_EQ(fs::directory_iterator(disk.at)->path().filename(), "filler");
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.at), fs::directory_iterator()), 1);
}

// Of all ffmpeg says, the line that names the cause: an MP4 needs to seek
// back in its output, which a FIFO cannot.
TEST_F(CaptureSpan, Mp4IntoAFifoSaysWhy) {
    const fs::path fifo = dir_ / "pipe.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] { readFile(fifo); });
    const tooltest::Result result =
        capture({"--video", fifo.string(), "--size", "64x36", "--fps", "10", "--from", "30", "--to", "30.5"});
    // Should the tool not have opened the FIFO, the reader still waits for a writer.
    const int releaser = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (releaser >= 0) close(releaser);
    reader.join();
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(lastLine(result.err).find("does not support non seekable output"), std::string::npos) << result.err;
    EXPECT_FALSE(hasLeftovers(dir_));
}

// A video is whole only when its top-level parts fill the file exactly, as
// they do once ffmpeg has written its end; any cut shows.
TEST_F(CaptureSpan, OnlyAWholeFileCountsAsAVideo) {
    struct Case {
        const char* name;
        capture::Container container;
        std::vector<std::string> codecs;
    };
    const Case cases[] = {
        {"whole.mp4", capture::Container::mp4, {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"}},
        {"whole.mkv", capture::Container::mkv, {"-c:v", "ffv1", "-c:a", "flac"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path whole = dir_ / c.name;
        tooltest::Launch make{.args = {ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x36:rate=10",
                                       "-f", "lavfi", "-i", "sine", "-t", "0.5"}};
        make.args.insert(make.args.end(), c.codecs.begin(), c.codecs.end());
        make.args.push_back(whole.string());
        ASSERT_EQ(tooltest::run(make).exitCode, 0);
        const std::string bytes = readFile(whole);
        for (const std::size_t kept : {bytes.size(), bytes.size() - 1, bytes.size() / 2, std::size_t{40}, std::size_t{0}}) {
            const fs::path cut = dir_ / ("cut-" + std::to_string(kept));
            std::ofstream(cut, std::ios::binary) << bytes.substr(0, kept);
            const int fd = open(cut.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            std::string why;
            EXPECT_EQ(capture::isWholeContainer(fd, c.container, why), kept == bytes.size()) << kept << " bytes";
            close(fd);
        }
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
