// tarnwick-capture's shards and join as a user runs them, without a cluster:
// the join refuses a set of shards that is incomplete or mixed (one line
// naming each shard at fault, no file written) and joins the complete set;
// a shard stopped or failing leaves no file, only its progress file saying so;
// the join shows its progress and takes a stop as a video does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "stop_grace.h"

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

// The file with its last `bytes` cut off.
void cutShort(const fs::path& file, std::uintmax_t bytes) { fs::resize_file(file, fs::file_size(file) - bytes); }

// The join of the 4 shards in `folder` into `out` (a hang is killed after 2 minutes).
tooltest::Result join(const fs::path& folder, const fs::path& out) {
    return capture({"--join", folder.string(), "--shards", "4", "--video", out.string(), "--size", "64x36", "--fps",
                    "10", "--from", "1", "--to", "2"},
                   {.killAfterSeconds = 120});
}

// Shards that are missing, of another capture or damaged (cut short, padded,
// swapped, not files at all) are named, each with what is wrong with it, in
// one line, and nothing is written; never does the join hang on them.
TEST_F(CaptureShards, JoinTakesOnlyACompleteSetOfOneCapture) {
    const std::string notWhole = "not a whole video: cut short, padded, or another kind of file";
    const fs::path good = dir_ / "good";
    for (const char* part : {"1/4", "2/4", "3/4", "4/4"}) {
        const tooltest::Result made = shard(part, good);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    EXPECT_EQ(firstLine(good / "shard-2-of-4.progress"), "done 3 of 3 (span: 10 frames)");  // 10 frames: 2, 3, 2, 3

    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        std::string said;  // after "...size=64x36:"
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
        {"not a video", [](const fs::path& f) { std::ofstream(f / "shard-4-of-4.mkv") << "not a video"; },
         " damaged: shard-4-of-4.mkv (" + notWhole + "); nothing"},
        {"missing and empty",
         [](const fs::path& f) {
             fs::remove(f / "shard-1-of-4.mkv");
             std::ofstream(f / "shard-3-of-4.mkv") << "";
         },
         " missing shard 1 of 4; damaged: shard-3-of-4.mkv (" + notWhole + "); nothing"},
        // What anyone with write access to a shared folder can do to a shard.
        {"cut short by a byte", [](const fs::path& f) { cutShort(f / "shard-2-of-4.mkv", 1); },
         " damaged: shard-2-of-4.mkv (" + notWhole + "); nothing"},
        {"cut to half", [](const fs::path& f) { cutShort(f / "shard-2-of-4.mkv", fs::file_size(f / "shard-2-of-4.mkv") / 2); },
         " damaged: shard-2-of-4.mkv (" + notWhole + "); nothing"},
        {"padded with garbage",
         [](const fs::path& f) { std::ofstream(f / "shard-2-of-4.mkv", std::ios::app) << std::string(4000, '\x5a'); },
         " damaged: shard-2-of-4.mkv (" + notWhole + "); nothing"},
        {"a FIFO, which nobody writes",
         [](const fs::path& f) { fs::remove(f / "shard-2-of-4.mkv"), mkfifo((f / "shard-2-of-4.mkv").c_str(), 0600); },
         " damaged: shard-2-of-4.mkv (not a file); nothing"},
        {"another shard of the capture",
         [](const fs::path& f) { fs::copy_file(f / "shard-3-of-4.mkv", f / "shard-2-of-4.mkv", fs::copy_options::overwrite_existing); },
         " another shard's file: shard-2-of-4.mkv (shard=3/4 first=5 count=2); nothing"},
        {"a video of its own",
         [](const fs::path& f) {
             ASSERT_EQ(tooltest::run({.args = {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                               "testsrc=size=64x36:rate=10", "-frames:v", "3", "-c:v", "ffv1",
                                               (f / "shard-2-of-4.mkv").string()}}).exitCode, 0);
         },
         " of another span, size or rate: shard-2-of-4.mkv (not a shard); nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir_ / "mixed";
        const fs::path out = dir_ / "out" / "joined.mkv";
        fs::remove_all(folder);
        fs::create_directories(out.parent_path());
        fs::copy(good, folder);
        c.change(folder);
        const tooltest::Result joined = join(folder, out);
        ASSERT_FALSE(joined.killed) << "still running after 2 minutes:\n" << joined.err;
        EXPECT_EQ(joined.exitCode, 1);
        EXPECT_EQ(tooltest::lineCount(joined.err), 1) << joined.err;
        EXPECT_NE(joined.err.find("from=1 fps=10 frames=10 size=64x36:" + c.said), std::string::npos) << joined.err;
        EXPECT_TRUE(fs::is_empty(out.parent_path()));
    }

    // Whole and tagged as shard 2, but with fewer frames than the tag names
    // (found only as it is decoded): the join ends, naming it, with nothing written.
    {
        const fs::path folder = dir_ / "short";
        const fs::path out = dir_ / "out" / "joined.mkv";
        fs::copy(good, folder);
        ASSERT_EQ(tooltest::run({.args = {"/usr/bin/ffmpeg", "-v", "error", "-i", (good / "shard-2-of-4.mkv").string(),
                                          "-frames:v", "1", "-c", "copy", "-y", (folder / "shard-2-of-4.mkv").string()}})
                      .exitCode,
                  0);
        const tooltest::Result joined = join(folder, out);
        ASSERT_FALSE(joined.killed) << "still running after 2 minutes:\n" << joined.err;
        EXPECT_EQ(joined.exitCode, 1);
        const std::size_t last = joined.err.rfind('\n', joined.err.size() - 2);
        EXPECT_EQ(joined.err.substr(last + 1),
                  "tarnwick-capture: shard-2-of-4.mkv does not hold the 3 frames its tag names\n");
        EXPECT_TRUE(fs::is_empty(out.parent_path()));
        EXPECT_FALSE(tooltest::hasLeftovers(dir_));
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

// The progress file is only a report: where it cannot be written, the shard
// is written all the same, and the person is told why the report is missing.
TEST_F(CaptureShards, AnUnwritableProgressFileCostsANoteNotTheShard) {
    const fs::path folder = dir_ / "shards";
    fs::create_directories(folder / "shard-1-of-1.progress");  // a folder where the file would go
    const tooltest::Result made = shard("1/1", folder);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.err.find("\ntarnwick-capture: note: no progress file: "), std::string::npos) << made.err;
    EXPECT_TRUE(fs::is_regular_file(folder / "shard-1-of-1.mkv"));
    EXPECT_FALSE(tooltest::hasLeftovers(dir_));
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
    EXPECT_GE(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(capture::stopGraceSeconds))
        << "ended before the grace period";
    EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.err;
    const std::size_t last = result.err.rfind('\n', result.err.size() - 2);
    const std::string aborted =
        "did not finish the video within " + std::to_string(capture::stopGraceSeconds) + " s of the stop";
    EXPECT_NE(result.err.find(aborted, last), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(tooltest::hasLeftovers(dir_));
}

}  // namespace
