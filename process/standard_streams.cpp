// The standard streams (see standard_streams.h).
#include "standard_streams.h"

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace process {

void openStandardDescriptors() {
#if defined(_WIN32)
    for (int fd = 0; fd <= 2; ++fd) {
        // A closed descriptor has no OS handle, and _get_osfhandle then gives -1.
        if (_get_osfhandle(fd) >= 0) continue;
        const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened >= 0 && opened != fd) {
            _dup2(opened, fd);
            _close(opened);
        }
    }
#else
    for (int fd = 0; fd <= 2; ++fd) {
        // Only descriptors that fcntl reports as EBADF are filled; open ones and other errors are
        // left as they are.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open, so this one is the lowest free.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // Each lower descriptor is open, either already or filled by an earlier pass. The open
        // should therefore land exactly on fd; anywhere else, the process exits.
        if (opened != fd) _exit(1);
    }
#endif
}

bool writeStandardOutput(const char* text) {
    // errno is cleared first, so a failure that sets no errno is reported as EIO.
    errno = 0;
    const bool written = std::fputs(text, stdout) >= 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (written && flushed) return true;
    if (errno == 0) errno = EIO;
    return false;
}

}  // namespace process
