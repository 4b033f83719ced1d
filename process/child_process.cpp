// A program run as a child of this one (see child_process.h).
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace process {

bool makePipe(int ends[2], std::string& error) {
    // O_CLOEXEC keeps both ends out of every exec'd program; start() hands an end on only through
    // its own duplicate, which dup2 in the child copies to a number that stays open across exec.
    if (pipe2(ends, O_CLOEXEC) == 0) return true;
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        // An interrupted write is retried; a write of zero bytes counts as failure so the loop
        // cannot spin, and a negative one (EPIPE once the reader has gone) ends it.
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t readFully(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of stream; like an error it stops the loop, so the count returned is then
        // short.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

void closeDescriptor(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::unique_ptr<ChildProcess> ChildProcess::start(const ChildSetup& setup, std::string& error) {
    // The handed descriptors wait above every number the child gets, so that
    // placing one never overwrites another still to be placed.
    int firstFree = 3;
    // Example: child numbers 0, 1 and 5 give firstFree 6, so every duplicate lands at 6 or above
    // and never on a number still to be filled.
    for (const HandedDescriptor& handed : setup.descriptors) firstFree = std::max(firstFree, handed.childFd + 1);
    std::vector<int> waiting;
    const auto closeWaiting = [&] {
        for (int& fd : waiting) closeDescriptor(fd);
    };
    for (const HandedDescriptor& handed : setup.descriptors) {
        // Each duplicate is close-on-exec, so once dup2 has copied it to its childFd the spare
        // copy is gone at exec; waiting[i] pairs with descriptors[i].
        waiting.push_back(fcntl(handed.parentFd, F_DUPFD_CLOEXEC, firstFree));
        if (waiting.back() < 0) {
            error = "cannot start " + setup.args[0] + ": " + std::strerror(errno);
            closeWaiting();
            return nullptr;
        }
    }
    bool standardHanded[2] = {false, false};  // standard input, standard output
    for (const HandedDescriptor& descriptor : setup.descriptors)
        if (descriptor.childFd >= 0 && descriptor.childFd < 2) standardHanded[descriptor.childFd] = true;

    std::vector<char*> argv;
    // Built before fork so the child allocates nothing; the pointers point into setup.args, which
    // stays alive in both processes until exec.
    for (const std::string& arg : setup.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec. Killed with the thread that
        // started it; if that has already gone, not started at all.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Checked after prctl: if the parent died between fork and prctl the death signal would
        // never come, but the child then has a different parent id and stops here.
        if (getppid() != parent) _exit(127);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        // Standard error is not touched here, so it stays this program's unless a descriptor is
        // handed as 2.
        if (null < 0 || (!standardHanded[0] && dup2(null, 0) < 0) || (!standardHanded[1] && dup2(null, 1) < 0))
            _exit(127);
        for (std::size_t i = 0; i < waiting.size(); ++i)
            if (dup2(waiting[i], setup.descriptors[i].childFd) < 0) _exit(127);
        // Ignored dispositions and the signal mask survive fork and exec, so they are reset here;
        // the calls for SIGKILL and SIGSTOP simply fail.
        for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    // Saved before closeWaiting's close calls can change errno; it is used only when fork failed.
    const int forkError = errno;
    closeWaiting();
    if (pid < 0) {
        error = "cannot start " + setup.args[0] + ": " + std::strerror(forkError);
        return nullptr;
    }
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = pid;
    return child;
}

ChildProcess::~ChildProcess() {
    std::string ignored;
    // kill() does nothing once reaped, and wait() then answers from how_, so destroying a child
    // already waited for does not block.
    kill();
    wait(ignored);
}

void ChildProcess::kill() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Under the mutex, so wait() cannot reap the child between this check and the signal.
    if (pid_ <= 0 || reaped_) return;
    killed_ = true;
    ::kill(pid_, SIGKILL);
}

bool ChildProcess::wait(std::string& how) {
    if (!reaped_) {
        // Waited for without reaping, so that kill() never signals a reused id.
        siginfo_t info;
        // Blocks outside the lock, so kill() from another thread can still take the mutex and end
        // a hung child; the loop retries only on EINTR.
        while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(mutex_);
        int status = 0;
        // The child has already ended, so this reap returns at once.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        // Exit status 0 is success even after kill(); killed_ is tested before the signal, so a
        // killed child reads "ended" rather than "ended by signal 9".
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            how_.clear();
        else if (killed_)
            how_ = "ended";
        else if (WIFSIGNALED(status))
            how_ = "ended by signal " + std::to_string(WTERMSIG(status));
        else
            how_ = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    how = how_;
    return how_.empty();
}

}  // namespace process
