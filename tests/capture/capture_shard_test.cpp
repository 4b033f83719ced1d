// tarnwick-capture's shards and join as a user runs them, without a cluster:
// the join refuses a set of shards that is incomplete or mixed (one line
// naming each shard at fault, no file written) and joins the complete set;
// a shard stopped or failing leaves no file, only its progress file saying so;
// the join shows its progress and takes a stop as a video does.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> span = {"--size", "64x36", "--fps", "10", "--from", "1", "--to", "2"};

tooltest::Result capture(std::vector<std::string> args, tooltest::Launch launch = {}) {
    launch.args = {TARNWICK_CAPTURE_PATH};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    return tooltest::run(launch);
}

tooltest::Result shard(const std::string& part, const fs::path& folder, std::vector<std::string> options = span) {
    options.insert(options.end(), {"--shard", part, folder.string()});
    return capture(options);
}

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

class CaptureShards : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    tooltest::ScratchDir scratch_;
    const fs::path& dir_ = scratch_.path();
};

TEST_F(CaptureShards, JoinTakesOnlyACompleteSetOfOneCapture) {
    const fs::path good = dir_ / "good";
    for (const char* part : {"1/4", "2/4", "3/4", "4/4"}) {
        const tooltest::Result made = shard(part, good);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    EXPECT_EQ(firstLine(good / "shard-2-of-4.progress"), "done 3 of 3 (span: 10 frames)");  // 10 frames: 2, 3, 2, 3

    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        const char* said;  // after "...size=64x36:"
    };
    const auto replaceShard2 = [&](std::vector<std::string> options) {
        return [options](const fs::path& folder) { ASSERT_EQ(shard("2/4", folder, options).exitCode, 0); };
    };
    const Case cases[] = {
        {"missing", [](const fs::path& f) { fs::remove(f / "shard-3-of-4.mkv"); }, " missing shard 3 of 4; nothing"},
        {"two missing", [](const fs::path& f) { fs::remove(f / "shard-1-of-4.mkv"), fs::remove(f / "shard-4-of-4.mkv"); },
         " missing shards 1, 4 of 4; nothing"},
        {"another size", replaceShard2({"--size", "32x18", "--fps", "10", "--from", "1", "--to", "2"}),
         " of another span, size or rate: shard-2-of-4.mkv (from=1 fps=10 frames=10 size=32x18); nothing"},
        {"another span", replaceShard2({"--size", "64x36", "--fps", "10", "--from", "1", "--to", "2.5"}),
         " of another span, size or rate: shard-2-of-4.mkv (from=1 fps=10 frames=15 size=64x36); nothing"},
        {"another rate", replaceShard2({"--size", "64x36", "--fps", "12", "--from", "1", "--to", "2"}),
         " of another span, size or rate: shard-2-of-4.mkv (from=1 fps=12 frames=12 size=64x36); nothing"},
        {"not a shard", [](const fs::path& f) { std::ofstream(f / "shard-4-of-4.mkv") << "not a video"; },
         " of another span, size or rate: shard-4-of-4.mkv (not a shard); nothing"},
        {"missing and foreign",
         [](const fs::path& f) {
             fs::remove(f / "shard-1-of-4.mkv");
             std::ofstream(f / "shard-3-of-4.mkv") << "";
         },
         " missing shard 1 of 4; of another span, size or rate: shard-3-of-4.mkv (not a shard); nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir_ / "mixed";
        const fs::path out = dir_ / "out" / "joined.mkv";
        fs::remove_all(folder);
        fs::create_directories(out.parent_path());
        fs::copy(good, folder);
        c.change(folder);
        const tooltest::Result joined =
            capture({"--join", folder.string(), "--shards", "4", "--video", out.string(), "--size", "64x36", "--fps",
                     "10", "--from", "1", "--to", "2"});
        EXPECT_EQ(joined.exitCode, 1);
        EXPECT_EQ(tooltest::lineCount(joined.err), 1) << joined.err;
        EXPECT_NE(joined.err.find("from=1 fps=10 frames=10 size=64x36:" + std::string(c.said)), std::string::npos)
            << joined.err;
        EXPECT_TRUE(fs::is_empty(out.parent_path()));
    }

    const fs::path out = dir_ / "joined.mp4";
    std::vector<std::string> join = {"--join", good.string(), "--shards", "4", "--video", out.string()};
    join.insert(join.end(), span.begin(), span.end());
    const tooltest::Result joined = capture(join);
    EXPECT_EQ(joined.exitCode, 0) << joined.err;
    EXPECT_TRUE(fs::is_regular_file(out));
}

// A shard is whole or missing: stopped (as a cancelled cluster task is) or
// failing, it leaves no file and no temporary one, and its progress file
// says how it ended.
TEST_F(CaptureShards, StoppedOrFailedShardLeavesOnlyItsProgress) {
    const fs::path failing = dir_ / "failing";
    fs::create_directories(failing);
    std::ofstream(failing / "ffmpeg") << "#!/bin/sh\necho 'encoder trouble' >&2\nexit 1\n";
    fs::permissions(failing / "ffmpeg", fs::perms::owner_all);
    struct Case {
        const char* what;
        int signal;            // sent after the first frame, or 0
        std::string path;      // PATH, or empty for the test's own
        int exitCode;
        const char* progress;  // the progress file's state
        const char* said;      // in the last line
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, "", 128 + SIGTERM, "stopped ", "a shard is written whole or not at all"},
        {"SIGINT", SIGINT, "", 128 + SIGINT, "stopped ", "a shard is written whole or not at all"},
        {"failing ffmpeg", 0, failing.string(), 1, "failed ", "ffmpeg failed (exit status 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir_ / "shards";
        fs::remove_all(folder);
        tooltest::Launch launch;
        if (!c.path.empty()) launch.environment = {"PATH=" + c.path};
        bool sent = false;
        launch.onStderr = [&](pid_t pid, const std::string& err) {
            if (c.signal && !sent && err.find(" frames (") != std::string::npos) sent = kill(pid, c.signal) == 0;
        };
        // The whole song at 10 fps in halves: 680 frames, far from done when stopped.
        const tooltest::Result result =
            capture({"--shard", "1/2", "--size", "64x36", "--fps", "10", folder.string()}, launch);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        const std::size_t last = result.err.rfind('\n', result.err.size() - 2);
        EXPECT_NE(result.err.find(c.said, last), std::string::npos) << result.err;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"shard-1-of-2.progress"});
        EXPECT_EQ(firstLine(folder / "shard-1-of-2.progress").rfind(c.progress, 0), 0u)
            << firstLine(folder / "shard-1-of-2.progress");
    }
}

// Four shards of `span` in `folder`, made by the tool.
void makeShards(const fs::path& folder, const std::vector<std::string>& options) {
    for (const char* part : {"1/4", "2/4", "3/4", "4/4"}) {
        const tooltest::Result made = shard(part, folder, options);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
}

// The join is one more run of the capture's loop: the same progress as a video
// of the same span, a bar on a terminal and lines in a log.
TEST_F(CaptureShards, JoinShowsTheProgressOfAVideo) {
    const std::vector<std::string> twenty = {"--size", "64x36", "--fps", "10", "--from", "1", "--to", "3"};
    makeShards(dir_ / "shards", twenty);
    struct Case {
        const char* what;
        std::vector<std::string> run;
        bool terminal;
        std::vector<std::string> shown;
    };
    const std::vector<std::string> join = {"--join", (dir_ / "shards").string(), "--shards", "4"};
    const std::vector<std::string> bar = {"\r[#-------------------]  1/20 frames  ",
                                          "\r[####################]  20/20 frames  "};
    const std::vector<std::string> lines = {"\ntarnwick-capture: 1 of 20 frames (5%), ",
                                            "\ntarnwick-capture: 20 of 20 frames (100%), "};
    const Case cases[] = {
        {"video, terminal", {}, true, bar},
        {"join, terminal", join, true, bar},
        {"video, log", {}, false, lines},
        {"join, log", join, false, lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir_ / "out.mkv";
        std::vector<std::string> args = c.run;
        args.insert(args.end(), {"--video", out.string()});
        args.insert(args.end(), twenty.begin(), twenty.end());
        const tooltest::Result result = capture(args, {.stderrTerminal = c.terminal});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        for (const std::string& shown : c.shown) EXPECT_NE(result.err.find(shown), std::string::npos) << result.err;
        EXPECT_TRUE(fs::is_regular_file(out));
        fs::remove(out);
    }
}

// A stopped join gives ffmpeg the video's grace period to finish, and then
// ends it: the run ends, with the stop's status, and writes nothing.
TEST_F(CaptureShards, StoppedJoinEndsAHungFfmpegAfterTheGracePeriod) {
    const std::vector<std::string> twenty = {"--size", "64x36", "--fps", "10", "--from", "1", "--to", "3"};
    makeShards(dir_ / "shards", twenty);
    // The real ffmpeg reads the shards; the stand-in takes no frame of the video.
    const fs::path hung = dir_ / "hung";
    const fs::path pidFile = dir_ / "ffmpeg.pid";
    fs::create_directories(hung);
    std::ofstream(hung / "ffmpeg") << "#!/bin/sh\ncase \"$*\" in *pipe:3*) echo $$ > " << pidFile.string()
                                   << "; exec sleep 300;; esac\nexec /usr/bin/ffmpeg \"$@\"\n";
    fs::permissions(hung / "ffmpeg", fs::perms::owner_all);

    const fs::path out = dir_ / "joined.mkv";
    std::vector<std::string> args = {"--join", (dir_ / "shards").string(), "--shards", "4", "--video", out.string()};
    args.insert(args.end(), twenty.begin(), twenty.end());
    tooltest::Launch launch{.environment = {"PATH=" + hung.string() + ":/usr/bin:/bin"}, .killAfterSeconds = 180};
    bool sent = false;
    std::chrono::steady_clock::time_point stoppedAt;
    launch.onStderr = [&](pid_t pid, const std::string& err) {
        if (sent || err.find(" 1 of ") == std::string::npos) return;
        // Once the stand-in has said who it is (a safety net of 10 s).
        for (int i = 0; i < 200 && !fs::exists(pidFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stoppedAt = std::chrono::steady_clock::now();
        sent = kill(pid, SIGTERM) == 0;
    };
    const tooltest::Result result = capture(args, launch);
    ASSERT_FALSE(result.killed) << "still running after 3 minutes:\n" << result.err;
    ASSERT_TRUE(sent) << result.err;
    EXPECT_GE(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(10)) << "ended before the grace period";
    EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.err;
    const std::size_t last = result.err.rfind('\n', result.err.size() - 2);
    EXPECT_NE(result.err.find("did not finish the video within 10 s of the stop", last), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(tooltest::hasLeftovers(dir_));
}

}  // namespace
