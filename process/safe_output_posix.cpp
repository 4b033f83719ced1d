// Where the programs and the tools write their results, on POSIX systems
// (see safe_output.h): the targets opened, synced and renamed into place with
// the system's calls, and the temporary files' record that the signal
// handlers read.
#include "safe_output.h"

#include "signals.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace process {

namespace {

// The temporary files of open outputs, as fixed buffers that a signal handler
// may read: a slot is filled before its file is created and cleared after
// the file is renamed or removed, with the signals blocked meanwhile.
constexpr int slotCount = 4;
char temporaryPaths[slotCount][PATH_MAX];
volatile std::sig_atomic_t slotUsed[slotCount];

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The name a dangling symlink leads to (through any chain of links), which is
// then created; the path itself when it is no link.
bool followDanglingLinks(const std::string& path, std::string& target, std::string& why) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        char buffer[PATH_MAX];
        const ssize_t length = readlink(target.c_str(), buffer, sizeof buffer - 1);
        if (length < 0) {
            why = std::strerror(errno);
            return false;
        }
        const std::string link(buffer, static_cast<std::size_t>(length));
        target = link[0] == '/' ? link : directoryOf(target) + "/" + link;
    }
    why = std::strerror(ELOOP);
    return false;
}

mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void removeTemporaryFilesOnSignals() { onSignals(endingSignals, OnSignal::cleanUpAndEnd); }

void removeTemporaryFiles() {
    for (int i = 0; i < slotCount; ++i)
        if (slotUsed[i]) unlink(temporaryPaths[i]);
}

bool SafeOutput::openPath(const std::string& path, Name name, std::string& error) {
    // What the path leads to, as the kernel follows links (including /dev/stdout's);
    // for a name of the tool's own, what stands under the name itself.
    struct stat info;
    const bool exists = (name == Name::own ? lstat(path.c_str(), &info) : stat(path.c_str(), &info)) == 0;
    if (!exists && errno != ENOENT) {
        error = failure(std::strerror(errno));
        return false;
    }
    if (exists && S_ISDIR(info.st_mode)) {
        error = failure("it is a directory");
        return false;
    }
    if (name == Name::given && exists && !S_ISREG(info.st_mode)) {
        // A FIFO, a device, a socket: written as it is, never replaced.
        fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            error = failure(std::strerror(errno));
            return false;
        }
        closeWhenDone_ = true;
        return true;  // a terminal is refused by open()
    }
    // The file to replace: an existing one by its real name, so that links to
    // it stay links; a new one where a dangling link points, or by its name;
    // for a name of the tool's own, the name, whatever stands there (a file,
    // a link, a FIFO) giving way to a new file.
    std::string why;
    if (name == Name::own) {
        target_ = path;
    } else if (exists) {
        char real[PATH_MAX];
        if (!realpath(path.c_str(), real)) {
            error = failure(std::strerror(errno));
            return false;
        }
        target_ = real;
    } else if (!followDanglingLinks(path, target_, why)) {
        error = failure(why);
        return false;
    }

    // A short temporary name, so that a target name of any allowed length works.
    const std::string pattern = directoryOf(target_) + "/.tarnwick-XXXXXX";
    if (pattern.size() >= PATH_MAX) {
        error = failure(std::strerror(ENAMETOOLONG));
        return false;
    }
    {
        EndingSignalsBlocked blocked;
        for (int i = 0; i < slotCount && slot_ < 0; ++i)
            if (!slotUsed[i]) slot_ = i;
        if (slot_ < 0) {
            error = failure("too many outputs open at once");
            return false;
        }
        char* temporary = temporaryPaths[slot_];
        std::memcpy(temporary, pattern.c_str(), pattern.size() + 1);
        fd_ = mkostemp(temporary, O_CLOEXEC);
        if (fd_ < 0) {
            error = failure(std::string("cannot create a file in its directory: ") + std::strerror(errno));
            slot_ = -1;
            return false;
        }
        slotUsed[slot_] = 1;
    }
    closeWhenDone_ = true;
    if (exists && name == Name::given) {
        // Owner first: a change of owner may clear the mode's set-id bits.
        if (fchown(fd_, info.st_uid, info.st_gid) != 0) {
            // Only root may give a file away; the file then becomes the runner's.
        }
        fchmod(fd_, info.st_mode & 07777);
    } else {
        fchmod(fd_, newFileMode());
    }
    return true;
}

void SafeOutput::openStandardOutput() { fd_ = STDOUT_FILENO; }

bool SafeOutput::isTerminal() const { return isatty(fd_) == 1; }

long SafeOutput::writeSome(const unsigned char* bytes, std::size_t size) {
    for (;;) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
        pollfd ready{fd_, POLLOUT, 0};
        poll(&ready, 1, -1);
    }
}

bool SafeOutput::closeDescriptor(int fd) { return ::close(fd) == 0; }

bool SafeOutput::syncAndClose() { return fsync(fd_) == 0 && ::close(fd_) == 0; }

void SafeOutput::removeTemporary() {
    EndingSignalsBlocked blocked;
    unlink(temporaryPaths[slot_]);
    slotUsed[slot_] = 0;
}

bool SafeOutput::moveIntoPlace(std::string& why) {
    {
        EndingSignalsBlocked blocked;
        if (rename(temporaryPaths[slot_], target_.c_str()) != 0) {
            why = std::strerror(errno);
            return false;
        }
        slotUsed[slot_] = 0;
    }
    // The rename itself lasts once the directory is synced.
    const int directory = ::open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        ::close(directory);
    }
    return true;
}

}  // namespace process
