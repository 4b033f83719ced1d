// A program run as a child of this one, handed the descriptors it works on,
// and its end as a person reads it (POSIX only: the capture's ffmpeg runs).
//
// The child starts with every signal at its default and none blocked,
// whatever this program ignores or catches; standard input and output
// /dev/null unless handed others (this program's own output is no child's
// to hold open), standard error this program's unless handed another; in a process group of its own, so that a Ctrl-C at the terminal
// reaches only this program, which then closes the child's input and lets it
// finish; and killed when the thread that started it ends, however that
// happens.
//
// Use:
//   int pipe[2];
//   makePipe(pipe, error);
//   auto child = ChildProcess::start({.args = {program, ...}, .descriptors = {{pipe[1], 1}}}, error);
//   closeDescriptor(pipe[1]);
//   readFully(pipe[0], ...) as the data comes; closeDescriptor(pipe[0]);
//   child->wait(how);                  // "exit status 1", "ended by signal 9", "ended"
// kill() from any thread ends a hung child, so that its pipes and wait() return.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace process {

// A descriptor of this program that the child has as number `childFd`.
struct HandedDescriptor {
    int parentFd;
    int childFd;
};

struct ChildSetup {
    std::vector<std::string> args;  // args[0] the program's path
    std::vector<HandedDescriptor> descriptors;
};

// A pipe whose ends are closed in every program started later: [0] reads,
// [1] writes. False with one line in `error`.
bool makePipe(int ends[2], std::string& error);

// Writes all of `bytes` (false when the reader has gone, or on an error).
bool writeAll(int fd, const void* bytes, std::size_t size);

// Reads exactly `size` bytes, fewer only at the end of the stream (or on an
// error); returns how many.
std::size_t readFully(int fd, void* data, std::size_t size);

// Closes `fd` when it is open and marks it closed (-1).
void closeDescriptor(int& fd);

class ChildProcess {
public:
    // Starts the child. Null with one line in `error` when it cannot be started.
    static std::unique_ptr<ChildProcess> start(const ChildSetup& setup, std::string& error);
    // Kills a child that is still running, and waits for it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Kills the child now; safe from any thread at any time, even once it has
    // ended (its id is never signalled once reaped).
    void kill();

    // Waits for the child's end: true when it exited with 0; else `how` says
    // how it ended ("exit status 1", "ended by signal 9", or "ended" after
    // kill()). Once ended, it answers the same again.
    bool wait(std::string& how);

private:
    ChildProcess() = default;
    pid_t pid_ = -1;
    std::mutex mutex_;  // between kill() and the reaping of the child
    bool reaped_ = false;
    bool killed_ = false;
    std::string how_;   // once reaped: empty for exit status 0
};

}  // namespace process
