// Runs a tool as a child process the way a user's shell would, with the
// standard descriptors a test sets up, and gathers what it says; a scratch
// directory for what it writes, and what a test reads back of it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tooltest {

struct Launch {
    std::vector<std::string> args{};  // the program's path first
    int stdoutFd = -1;              // the child's standard output; -1: a pipe read into `out`
    bool nonBlockingStdout = false;  // that pipe with O_NONBLOCK, as some shells leave it
    int stdoutReadDelayMs = 0;       // read the pipe only after this long, so that it fills
    std::vector<std::string> environment{};  // "NAME=value" set for the child
    bool closeStderr = false;       // start the child with descriptor 2 closed
    bool stderrTerminal = false;    // standard error a terminal (a pseudo-terminal read into `err`)
    // Called with the child's id and all it has said on stderr so far, each
    // time it says more (to signal it at a given point).
    std::function<void(pid_t, const std::string&)> onStderr{};
    // A safety net, never the test's point: the child is killed when it runs
    // this long (0: never), and the result says so.
    int killAfterSeconds = 0;
};

struct Result {
    int exitCode = -1;  // -1 when a signal ended the child
    int signal = 0;     // the signal that ended it, or 0
    std::string out;    // standard output, when it was a pipe
    std::string err;    // standard error
    bool killed = false;  // by killAfterSeconds
};

Result run(const Launch& launch);

// A fresh directory under the system's temporary one, removed with all in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // The names of its entries (not recursive).
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

// The number of lines in `text` (a last line without a newline counts).
int lineCount(const std::string& text);

// A whole file's bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Whether a temporary file of the tools' safe output (".tarnwick-...") is
// left anywhere below `dir`.
bool hasLeftovers(const std::filesystem::path& dir);

}  // namespace tooltest
