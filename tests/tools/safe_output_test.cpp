// The tools' safe output on every kind of target, through safe-output-probe (a
// stand-in for a tool): what ends up at the target, what is left beside it,
// what the run reports, and what an interrupt leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "probe_payload.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using tooltest::hasLeftovers;
using tooltest::readFile;

// The mode is set after writing, so it does not depend on the umask; an existing file is
// truncated.
void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

fs::perms modeOf(const fs::path& path) { return fs::status(path).permissions(); }

// The umask can only be read by setting it, so it is set to 0 and put back; the result is the mode
// a file opened with 0666 gets, 0644 under a umask of 022.
fs::perms newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<fs::perms>(0666 & ~mask);
}

// A pseudo-terminal's far end, as a tool's terminal would be.
struct Terminal {
    int master = -1;
    int slave = -1;
    std::string name;
    Terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        name = ptsname(master);
        // slave stays -1 when any step fails, which a test checks first. O_NOCTTY keeps the
        // terminal from becoming the test process's controlling terminal.
        slave = open(name.c_str(), O_RDWR | O_NOCTTY);
    }
    ~Terminal() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

class SafeOutput : public ::testing::Test {
protected:
    // An empty path means ScratchDir's mkdtemp failed.
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }

    // launch is taken by value and its args overwritten, so a case's stored launch keeps its other
    // settings and is not changed.
    tooltest::Result probe(const std::string& target, tooltest::Launch launch = {}) const {
        launch.args = {SAFE_OUTPUT_PROBE_PATH, target};
        return tooltest::run(launch);
    }
    tooltest::ScratchDir scratch_;
    // A reference to scratch_'s path; valid because scratch_ is declared first and so is built
    // first.
    const fs::path& dir_ = scratch_.path();
};

struct TargetCase {
    const char* what;
    // Sets the target up in the scratch directory; returns the path to give.
    std::function<std::string(const fs::path& dir)> prepare;
    int exitCode;
    // What must hold afterwards (beyond the status and no temporary file left).
    std::function<void(const fs::path& dir, const tooltest::Result&)> check;
    tooltest::Launch launch = {};
};

// == inside EXPECT_TRUE, so a failure prints the path and not the two 256 KiB strings.
void expectPayloadIn(const fs::path& file) { EXPECT_TRUE(readFile(file) == tooltest::probePayload()) << file; }

void expectOneErrorLine(const tooltest::Result& result, const std::string& reason) {
    // Searching from size - 2 steps over the final newline: for "a\nsafe-output-probe: x\n" it
    // finds the '\n' after "a", and last is "safe-output-probe: x\n". With a single line rfind
    // gives npos, and npos + 1 is 0, the whole string.
    const std::string last = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
    EXPECT_EQ(last.rfind("safe-output-probe: ", 0), 0u) << result.err;
    EXPECT_NE(last.find(reason), std::string::npos) << result.err;
    // Fails on empty stderr, whose last line counts 0.
    EXPECT_EQ(tooltest::lineCount(last), 1) << result.err;
}

void expectDevice(const char* path, dev_t device) {
    struct stat info;
    ASSERT_EQ(stat(path, &info), 0);
    // A character device with the given device numbers shows the path was written through and not
    // swapped for a regular file.
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << path << " is no longer a device";
    EXPECT_EQ(info.st_rdev, device) << path;
}

TEST_F(SafeOutput, EachKindOfTarget) {
    // Read once, before any case runs.
    const fs::perms fresh = newFileMode();
    // 255 bytes is the longest name most Linux file systems accept.
    const std::string longName248(248, 'n');
    const std::string longName255(255, 'm');
    const TargetCase cases[] = {
        {"a new file", [](const fs::path& d) { return (d / "new.bin").string(); }, 0,
         [&](const fs::path& d, const tooltest::Result&) {
             expectPayloadIn(d / "new.bin");
             EXPECT_EQ(modeOf(d / "new.bin"), fresh);
         }},
        {"an existing 0600 file, which keeps its mode",
         [](const fs::path& d) {
             writeFile(d / "private.bin", "old", fs::perms::owner_read | fs::perms::owner_write);
             return (d / "private.bin").string();
         },
         0,
         [](const fs::path& d, const tooltest::Result&) {
             expectPayloadIn(d / "private.bin");
             EXPECT_EQ(modeOf(d / "private.bin"), fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"a relative symlink in another directory, written through",
         [](const fs::path& d) {
             writeFile(d / "real.bin", "old", fs::perms(0640));
             fs::create_directory(d / "sub");
             fs::create_symlink("../real.bin", d / "sub" / "link.bin");
             return (d / "sub" / "link.bin").string();
         },
         0,
         [](const fs::path& d, const tooltest::Result&) {
             ASSERT_TRUE(fs::is_symlink(d / "sub" / "link.bin"));
             EXPECT_EQ(fs::read_symlink(d / "sub" / "link.bin"), "../real.bin");
             expectPayloadIn(d / "real.bin");
             EXPECT_EQ(modeOf(d / "real.bin"), fs::perms(0640));
         }},
        {"a dangling symlink, whose file is made",
         [](const fs::path& d) {
             fs::create_symlink("made.bin", d / "dangling.bin");
             return (d / "dangling.bin").string();
         },
         0,
         [](const fs::path& d, const tooltest::Result&) {
             EXPECT_TRUE(fs::is_symlink(d / "dangling.bin"));
             expectPayloadIn(d / "made.bin");
         }},
        {"a name of 248 bytes", [&](const fs::path& d) { return (d / longName248).string(); }, 0,
         [&](const fs::path& d, const tooltest::Result&) { expectPayloadIn(d / longName248); }},
        {"a name of 255 bytes", [&](const fs::path& d) { return (d / longName255).string(); }, 0,
         [&](const fs::path& d, const tooltest::Result&) { expectPayloadIn(d / longName255); }},
        {"standard output", [](const fs::path&) { return std::string("-"); }, 0,
         [](const fs::path&, const tooltest::Result& r) { EXPECT_TRUE(r.out == tooltest::probePayload()); }},
        {"a non-blocking standard output", [](const fs::path&) { return std::string("-"); }, 0,
         [](const fs::path&, const tooltest::Result& r) { EXPECT_TRUE(r.out == tooltest::probePayload()); },
         {.nonBlockingStdout = true, .stdoutReadDelayMs = 300}},
        {"/dev/stdout, a pipe", [](const fs::path&) { return std::string("/dev/stdout"); }, 0,
         [](const fs::path&, const tooltest::Result& r) { EXPECT_TRUE(r.out == tooltest::probePayload()); }},
        {"/dev/null, written, never replaced", [](const fs::path&) { return std::string("/dev/null"); }, 0,
         [](const fs::path&, const tooltest::Result&) { expectDevice("/dev/null", makedev(1, 3)); }},
        {"/dev/full, whose failed write is reported", [](const fs::path&) { return std::string("/dev/full"); }, 1,
         [](const fs::path&, const tooltest::Result& r) {
             expectOneErrorLine(r, "No space left on device");
             expectDevice("/dev/full", makedev(1, 7));
         }},
        {"with standard error closed, no log line in the file",
         [](const fs::path& d) { return (d / "quiet.bin").string(); }, 0,
         [](const fs::path& d, const tooltest::Result&) { expectPayloadIn(d / "quiet.bin"); },
         {.closeStderr = true}},
        {"an empty path", [](const fs::path&) { return std::string(); }, 2,
         [](const fs::path&, const tooltest::Result& r) { expectOneErrorLine(r, "empty"); }},
        {"a directory", [](const fs::path& d) { return d.string(); }, 1,
         [](const fs::path&, const tooltest::Result& r) { expectOneErrorLine(r, "is a directory"); }},
        {"a missing directory", [](const fs::path& d) { return (d / "missing" / "x.bin").string(); }, 1,
         [](const fs::path&, const tooltest::Result& r) { expectOneErrorLine(r, "No such file or directory"); }},
        {"an unwritable directory (even for root)",
         [](const fs::path&) { return std::string("/proc/tarnwick-safe-output.bin"); }, 1,
         [](const fs::path&, const tooltest::Result& r) { expectOneErrorLine(r, "cannot write"); }},
    };
    // All cases share one scratch directory, with a distinct name for each, so an earlier case's
    // files do not disturb a later one.
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = c.prepare(dir_);
        const tooltest::Result result = probe(target, c.launch);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        c.check(dir_, result);
        // Checked after every case, so a leftover is blamed on the case that left it.
        EXPECT_FALSE(hasLeftovers(dir_));
    }
}

// A name the tool made up is its own: whatever stands under it goes, and
// nothing is written where a link leads.
TEST_F(SafeOutput, OwnNameReplacesWhateverStandsThere) {
    const fs::path name = dir_ / "000001.png";
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"a link to a file", [&] { fs::create_symlink(dir_ / "precious", name); }},
        {"a dangling link", [&] { fs::create_symlink(dir_ / "elsewhere", name); }},
        {"a FIFO, which nobody reads", [&] { ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); }},
        {"an old file", [&] { writeFile(name, "old", fs::perms(0600)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewritten each round, so a write that went through a link would show as a changed
        // "precious".
        writeFile(dir_ / "precious", "keep", fs::perms(0644));
        c.prepare();
        const tooltest::Result result = tooltest::run({.args = {SAFE_OUTPUT_PROBE_PATH, "--own", name.string()}});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // symlink_status, so a link still standing at the name fails even when it leads to a
        // regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
        expectPayloadIn(name);
        EXPECT_EQ(readFile(dir_ / "precious"), "keep");
        // A write through the dangling link would have created "elsewhere".
        EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
        EXPECT_FALSE(hasLeftovers(dir_));
        // Cleared so the next case's prepare can create its own entry under the name.
        fs::remove(name);
    }
    // A directory is the one thing the own name does not replace: status 1 and one error line.
    fs::create_directory(name);
    const tooltest::Result directory = tooltest::run({.args = {SAFE_OUTPUT_PROBE_PATH, "--own", name.string()}});
    EXPECT_EQ(directory.exitCode, 1);
    expectOneErrorLine(directory, "is a directory");
}

TEST_F(SafeOutput, FifoIsWrittenThroughAndStaysAFifo) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for reading blocks until a writer opens it, so the reader runs on its own
    // thread and starts before the probe.
    std::thread reader([&] { received = readFile(fifo); });
    const tooltest::Result result = probe(fifo.string());
    // Should the probe not have opened the FIFO, the reader still waits for a writer.
    const int releaser = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (releaser >= 0) close(releaser);
    reader.join();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(received == tooltest::probePayload());
    // Still a FIFO, not a regular file put in its place.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_FALSE(hasLeftovers(dir_));
}

TEST_F(SafeOutput, RefusesATerminalWhetherStandardOutputOrNamed) {
    Terminal terminal;
    ASSERT_GE(terminal.slave, 0) << "no pseudo-terminal";
    // Both runs give the slave as standard output; the first asks for "-" and the second names the
    // terminal's device.
    for (const std::string& target : {std::string("-"), terminal.name}) {
        SCOPED_TRACE(target);
        // Status 2 and one line naming a terminal, the same as for a bad command line.
        const tooltest::Result result = probe(target, {.stdoutFd = terminal.slave});
        EXPECT_EQ(result.exitCode, 2) << result.err;
        expectOneErrorLine(result, "terminal");
    }
}

// An interrupt halfway leaves neither a temporary file nor a change to the
// file that was there, and ends the program by that signal.
TEST_F(SafeOutput, InterruptLeavesNothingAndKeepsTheOldFile) {
    // Four signals, each over a new and over an existing file: eight runs.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (existing ? ", over an existing file" : ", a new file"));
            const fs::path target = dir_ / "song.bin";
            if (existing) writeFile(target, "old", fs::perms(0644));
            tooltest::Launch launch{.args = {SAFE_OUTPUT_PROBE_PATH, "--hold", target.string()}};
            bool sent = false;
            // Called after each read of stderr; sent makes the signal go only once, after the
            // probe reports that it has stopped halfway through the payload.
            launch.onStderr = [&](pid_t pid, const std::string& err) {
                if (!sent && err.find("holding\n") != std::string::npos) sent = kill(pid, signal) == 0;
            };
            const tooltest::Result result = tooltest::run(launch);
            // The probe must end by the signal itself, not by exiting with a status.
            EXPECT_EQ(result.signal, signal) << result.err;
            EXPECT_FALSE(hasLeftovers(dir_));
            if (existing) {
                EXPECT_EQ(readFile(target), "old");
            } else {
                EXPECT_FALSE(fs::exists(target));
            }
            // Clears the target for the next round; fs::remove just returns false when there is
            // nothing to remove.
            fs::remove(target);
        }
    }
}

}  // namespace
