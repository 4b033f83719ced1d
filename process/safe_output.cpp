// Where the programs and the tools write their results (see safe_output.h):
// what every platform does alike. How a target is opened, synced and moved
// into place is in safe_output_posix.cpp and safe_output_win32.cpp.
#include "safe_output.h"

#include <cerrno>
#include <cstring>

#include "exit_status.h"

namespace process {

std::unique_ptr<SafeOutput> SafeOutput::open(const std::string& path, std::string& error, int& status,
                                             Name name) {
    std::unique_ptr<SafeOutput> out(new SafeOutput());
    // Set before any check, so failure() and the terminal refusal can name the target.
    out->name_ = path == "-" ? "standard output" : "'" + path + "'";
    // The default; only an empty path and a terminal change it to exitUsage.
    status = exitFailure;
    if (path.empty()) {
        error = "the output path is empty";
        status = exitUsage;
        return nullptr;
    }
    if (path == "-")
        out->openStandardOutput();
    else if (!out->openPath(path, name, error))
        return nullptr;
    // Checked after opening, so standard output and a path naming a terminal device are refused
    // alike; returning null destroys out, whose discard() closes the descriptor and removes any
    // temporary file.
    if (out->isTerminal()) {
        error = "will not write binary data to a terminal (" + out->name_ +
                "); give a file, or redirect standard output";
        status = exitUsage;
        return nullptr;
    }
    return out;
}

SafeOutput::~SafeOutput() { discard(); }

std::string SafeOutput::failure(const std::string& why) const { return "cannot write " + name_ + ": " + why; }

void SafeOutput::discard() {
    // Standard output has closeWhenDone_ false and is left open, but fd_ is forgotten either way.
    if (closeWhenDone_ && fd_ >= 0) closeDescriptor(fd_);
    fd_ = -1;
    if (slot_ >= 0) {
        removeTemporary();
        slot_ = -1;
    }
}

bool SafeOutput::write(const void* data, std::size_t size, std::string& error) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const long n = writeSome(bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            error = failure("the target takes no more data");
            return false;
        } else if (errno != EINTR) {
            error = failure(std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool SafeOutput::commit(std::string& error) {
    // No temporary file: a directly written target is only closed, and a failed close fails the
    // commit with errno's reason.
    if (slot_ < 0) {
        const bool closed = !closeWhenDone_ || closeDescriptor(fd_);
        fd_ = -1;
        if (!closed) error = failure(std::strerror(errno));
        return closed;
    }
    const bool synced = syncAndClose();
    fd_ = -1;
    // errno is read at once, before anything else can change it; on a failed rename moveIntoPlace
    // fills why instead.
    std::string why = synced ? "" : std::strerror(errno);
    if (synced && moveIntoPlace(why)) {
        // Clearing slot_ keeps the destructor's discard() from removing the file now in place.
        slot_ = -1;
        return true;
    }
    error = failure(why);
    // Removes the temporary file, which a failed moveIntoPlace leaves recorded; fd_ is already -1,
    // so nothing is closed twice.
    discard();
    return false;
}

}  // namespace process
