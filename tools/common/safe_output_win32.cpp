// Where the tools write their results, on Windows (see safe_output.h): the
// same promises through the C runtime's descriptors, always in binary mode,
// and the Win32 file calls.
//
// A file on disk, or a name that does not exist yet, is written under a short
// temporary name in the same directory, flushed and moved over the target
// (MoveFileExA, replacing, written through) only when complete. Ctrl+C,
// Ctrl+Break and closing the console remove the temporary file. A target that
// is no disk file (standard output given as "-", a pipe, a device such as NUL)
// is written directly; a console is refused.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "safe_output.h"

namespace tools {

namespace {

// The temporary files of open outputs, in fixed buffers that the console's
// control handler reads from its own thread; the lock orders it with open,
// commit and discard.
constexpr int slotCount = 4;
char temporaryPaths[slotCount][MAX_PATH];
bool slotUsed[slotCount];
SRWLOCK slotLock = SRWLOCK_INIT;

class SlotsLocked {
public:
    SlotsLocked() { AcquireSRWLockExclusive(&slotLock); }
    ~SlotsLocked() { ReleaseSRWLockExclusive(&slotLock); }
    SlotsLocked(const SlotsLocked&) = delete;
    SlotsLocked& operator=(const SlotsLocked&) = delete;
};

// The system's words for the last Win32 error, without the closing full stop.
std::string systemError(DWORD code = GetLastError()) {
    char text[256] = "";
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        0, text, sizeof text, nullptr);
    std::string words(text, length);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
    return words.empty() ? "Windows error " + std::to_string(code) : words;
}

// The path up to its last separator or drive ("" for the current directory):
// the temporary file's name is appended to it.
std::string directoryPrefixOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    if (separator != std::string::npos) return path.substr(0, separator + 1);
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return "";
}

bool isConsole(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

BOOL WINAPI removeOnControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) removeTemporaryFiles();
    return FALSE;  // the next handler, in the end the system's, ends the process
}

}  // namespace

void removeTemporaryFilesOnSignals() { SetConsoleCtrlHandler(removeOnControl, TRUE); }

// The files were opened with FILE_SHARE_DELETE: they go when the last
// handle closes, at the latest when the process ends.
void removeTemporaryFiles() {
    SlotsLocked locked;
    for (int i = 0; i < slotCount; ++i)
        if (slotUsed[i]) DeleteFileA(temporaryPaths[i]);
}

// Links are never followed here, so a name of the tool's own needs no care of its own.
std::unique_ptr<SafeOutput> SafeOutput::open(const std::string& path, std::string& error, int& status, Name) {
    std::unique_ptr<SafeOutput> out(new SafeOutput());
    out->name_ = path == "-" ? "standard output" : "'" + path + "'";
    status = exitFailure;
    const auto refuseConsole = [&](int fd) {
        if (!isConsole(fd)) return false;
        error = "will not write binary data to a terminal (" + out->name_ +
                "); give a file, or redirect standard output";
        status = exitUsage;
        return true;
    };
    if (path.empty()) {
        error = "the output path is empty";
        status = exitUsage;
        return nullptr;
    }
    if (path == "-") {
        if (refuseConsole(1)) return nullptr;
        _setmode(1, _O_BINARY);
        out->fd_ = 1;
        return out;
    }

    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = out->failure("it is a directory");
        return nullptr;
    }
    // A pipe or a device: written as it is, never replaced.
    const HANDLE existing = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        if (GetFileType(existing) != FILE_TYPE_DISK) {
            out->fd_ = _open_osfhandle(reinterpret_cast<std::intptr_t>(existing), 0);
            out->closeWhenDone_ = true;
            if (refuseConsole(out->fd_)) return nullptr;
            return out;
        }
        CloseHandle(existing);
    }
    out->target_ = path;

    // A short temporary name beside the target, unused until now.
    SlotsLocked locked;
    for (int i = 0; i < slotCount && out->slot_ < 0; ++i)
        if (!slotUsed[i]) out->slot_ = i;
    if (out->slot_ < 0) {
        error = out->failure("too many outputs open at once");
        return nullptr;
    }
    const std::string prefix = directoryPrefixOf(path) + ".tarnwick-";
    if (prefix.size() + 9 > MAX_PATH) {
        error = out->failure("the path is too long");
        out->slot_ = -1;
        return nullptr;
    }
    char* temporary = temporaryPaths[out->slot_];
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 12);
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        seed = seed * 1664525u + 1013904223u;
        std::snprintf(temporary, MAX_PATH, "%s%06lx", prefix.c_str(), static_cast<unsigned long>(seed >> 8) & 0xFFFFFF);
        file = CreateFileA(temporary, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = out->failure("cannot create a file in its directory: " + systemError());
        out->slot_ = -1;
        return nullptr;
    }
    out->fd_ = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), 0);
    slotUsed[out->slot_] = true;
    out->closeWhenDone_ = true;
    return out;
}

SafeOutput::~SafeOutput() { discard(); }

std::string SafeOutput::failure(const std::string& why) const { return "cannot write " + name_ + ": " + why; }

void SafeOutput::discard() {
    if (closeWhenDone_ && fd_ >= 0) _close(fd_);
    fd_ = -1;
    if (slot_ >= 0) {
        SlotsLocked locked;
        DeleteFileA(temporaryPaths[slot_]);
        slotUsed[slot_] = false;
        slot_ = -1;
    }
}

bool SafeOutput::write(const void* data, std::size_t size, std::string& error) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const unsigned int part = size < (1u << 30) ? static_cast<unsigned int>(size) : 1u << 30;
        const int n = _write(fd_, bytes, part);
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
    if (slot_ < 0) {
        const bool closed = !closeWhenDone_ || _close(fd_) == 0;
        fd_ = -1;
        if (!closed) error = failure(std::strerror(errno));
        return closed;
    }
    if (_commit(fd_) != 0 || _close(fd_) != 0) {
        fd_ = -1;
        error = failure(std::strerror(errno));
        discard();
        return false;
    }
    fd_ = -1;
    SlotsLocked locked;
    if (!MoveFileExA(temporaryPaths[slot_], target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = failure(systemError());
        DeleteFileA(temporaryPaths[slot_]);
        slotUsed[slot_] = false;
        slot_ = -1;
        return false;
    }
    slotUsed[slot_] = false;
    slot_ = -1;
    return true;
}

}  // namespace tools
