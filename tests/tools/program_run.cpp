// Runs a tool as a child process (see program_run.h).
#include "program_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>

extern char** environ;

namespace tooltest {

Result run(const Launch& launch) {
    int outPipe[2] = {-1, -1};
    int errPipe[2];
    // When the launch gives its own standard output, outPipe stays {-1, -1}, so the later close,
    // the open count and the poll all skip it. O_CLOEXEC keeps the parent's copies out of the
    // executed program; only the copies dup2 puts on 0, 1 and 2 lose the flag and survive execve.
    if (launch.stdoutFd < 0 && pipe2(outPipe, O_CLOEXEC) != 0) return {};
    if (launch.stderrTerminal) {
        // A pseudo-terminal's two ends in place of the pipe's.
        errPipe[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // grantpt and unlockpt must both succeed before ptsname's slave device may be opened; the
        // slave then plays the pipe's write end and the master its read end.
        if (errPipe[0] < 0 || grantpt(errPipe[0]) != 0 || unlockpt(errPipe[0]) != 0) return {};
        errPipe[1] = open(ptsname(errPipe[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (errPipe[1] < 0) return {};
    } else if (pipe2(errPipe, O_CLOEXEC) != 0) {
        return {};
    }
    // Only the child's write end gets O_NONBLOCK; the parent reads its end only after poll reports
    // data.
    if (launch.nonBlockingStdout) fcntl(outPipe[1], F_SETFL, O_NONBLOCK);
    // argv and envp are built before fork, so the child does nothing between fork and execve but
    // open, dup2 and close.
    std::vector<char*> argv;
    for (const std::string& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The environment, with the launch's settings in place of any of the same name.
    std::vector<std::string> environment = launch.environment;
    // A name keeps its '=', so "PATH=" matches only a launch setting that starts "PATH=" and not
    // "PATHS=". An inherited "HOME=/a" is dropped when the launch sets "HOME=/b".
    for (char** entry = environ; *entry; ++entry) {
        const std::string setting = *entry;
        const std::string name = setting.substr(0, setting.find('=') + 1);
        if (std::none_of(launch.environment.begin(), launch.environment.end(),
                         [&](const std::string& own) { return own.rfind(name, 0) == 0; }))
            environment.push_back(setting);
    }
    // These pointers borrow from environment's strings, which live until run returns and so across
    // the fork and execve.
    std::vector<char*> envp;
    for (const std::string& setting : environment) envp.push_back(const_cast<char*>(setting.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // Standard input from /dev/null, so the tool reads end of file at once and never waits on
        // the test's own input.
        const int nullFd = open("/dev/null", O_RDONLY);
        dup2(nullFd, 0);
        dup2(launch.stdoutFd < 0 ? outPipe[1] : launch.stdoutFd, 1);
        // After closing 2, errPipe[1] goes too at execve through its O_CLOEXEC, so the program
        // starts with no descriptor 2 at all.
        if (launch.closeStderr) {
            close(2);
        } else {
            dup2(errPipe[1], 2);
        }
        execve(argv[0], argv.data(), envp.data());
        // Exit status 127 when execve fails; _exit skips the exit handlers and stdio buffers the
        // child copied from the parent.
        _exit(127);
    }
    // The parent must drop its write ends: read reports the end of a stream only once every write
    // end is closed, so without this the loop below would never end.
    if (outPipe[1] >= 0) close(outPipe[1]);
    close(errPipe[1]);

    Result result;
    // fds[0] is standard error; fds[1] starts at -1, which poll ignores, until stdoutReadDelayMs
    // has passed.
    pollfd fds[2] = {{errPipe[0], POLLIN, 0}, {-1, POLLIN, 0}};
    // Counts the streams not yet at their end: 2 with a stdout pipe, 1 otherwise.
    int open = outPipe[0] >= 0 ? 2 : 1;
    const auto readOutFrom = std::chrono::steady_clock::now() + std::chrono::milliseconds(launch.stdoutReadDelayMs);
    const auto killAt = std::chrono::steady_clock::now() + std::chrono::seconds(launch.killAfterSeconds);
    char buffer[65536];
    while (open > 0) {
        const bool waiting = outPipe[0] >= 0 && fds[1].fd < 0;
        if (waiting && std::chrono::steady_clock::now() >= readOutFrom) fds[1].fd = outPipe[0];
        if (launch.killAfterSeconds > 0 && !result.killed && std::chrono::steady_clock::now() >= killAt)
            result.killed = kill(pid, SIGKILL) == 0;
        // The timeout is 10 ms while the stdout pipe waits for its delay, so it is added on time;
        // 100 ms with a kill deadline, so that is checked; otherwise poll blocks until a stream
        // has something. A 300 ms delay means about 30 short waits.
        poll(fds, 2, waiting && fds[1].fd < 0 ? 10 : launch.killAfterSeconds > 0 ? 100 : -1);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // n <= 0 covers a pipe's end of file and also the error a pseudo-terminal's master
            // returns once its slave ends are closed; either way the stream is done.
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else if (i == 0) {
                result.err.append(buffer, static_cast<std::size_t>(n));
                // The callback gets all of stderr so far, so a line split across two reads is
                // still found whole.
                if (launch.onStderr) launch.onStderr(pid, result.err);
            } else {
                result.out.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    // Reaped only after both streams have ended; waitpid then blocks until the child exits.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    // exitCode stays -1 here, as Result documents for a child ended by a signal.
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-tool-test.XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer; on failure
    // path_ stays empty, which the tests check before use.
    if (mkdtemp(pattern.data())) path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload makes remove_all report instead of throw, so the destructor cannot
    // throw.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> names;
    // Throws if path_ is empty or the directory is gone.
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    return names;
}

int lineCount(const std::string& text) {
    const auto newlines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    // "a\nb" gives 1 + 1 = 2, "a\n" gives 1 and "" gives 0.
    return newlines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves the stream failed, and the iterator range is then empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool hasLeftovers(const std::filesystem::path& dir) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.path().filename().string().rfind(".tarnwick-", 0) == 0) return true;
    return false;
}

}  // namespace tooltest
