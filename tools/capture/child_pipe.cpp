// A program run as a child with one pipe (see child_pipe.h).
#include "child_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace capture {

// Both pipe ends are close-on-exec, and only the dup2 onto descriptor 1 reaches the child, so the
// child holds no other copy of either end. posix_spawn reports failure as its return value, not in
// errno, hence strerror(spawned).
std::optional<Child> startChild(const std::vector<std::string>& args, std::string& error) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe for ") + args[0] + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const int childEnd = ends[1];
    Child child;
    child.fd = ends[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child gets the default handling of the signals the parent may ignore or catch.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags, posix_spawn ignores the empty mask and the default dispositions set
    // above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&child.pid, args[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(childEnd);
    if (spawned != 0) {
        ::close(child.fd);
        error = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return std::nullopt;
    }
    return child;
}

std::size_t readFully(Child& child, void* data, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(child.fd, bytes + got, size - got);
        // An interrupted read is retried; end of stream (0) or any other error stops the loop with
        // the count read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// The read end is closed first, so a child still writing gets SIGPIPE, which is left at its
// default, instead of blocking on a full pipe while this waits.
bool finishChild(Child& child, const std::string& what, std::string& error) {
    if (child.fd >= 0) ::close(child.fd);
    child.fd = -1;
    int status = 0;
    while (child.pid > 0 && waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (child.pid <= 0) return false;
    // With pid at -1, a second call returns false at once, without waiting and without touching
    // error.
    child.pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    error = what + " failed (" +
            (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                 : "exit status " + std::to_string(WEXITSTATUS(status))) +
            ")";
    return false;
}

}  // namespace capture
