// Where the programs and the tools write their results, on Windows (see
// safe_output.h): the same promises through the C runtime's descriptors,
// always in binary mode, and the Win32 file calls.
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

namespace process {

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
bool SafeOutput::openPath(const std::string& path, Name, std::string& error) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = failure("it is a directory");
        return false;
    }
    // A pipe or a device: written as it is, never replaced.
    const HANDLE existing = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        if (GetFileType(existing) != FILE_TYPE_DISK) {
            fd_ = _open_osfhandle(reinterpret_cast<std::intptr_t>(existing), 0);
            closeWhenDone_ = true;
            return true;  // a console is refused by open()
        }
        CloseHandle(existing);
    }
    target_ = path;

    // A short temporary name beside the target, unused until now.
    SlotsLocked locked;
    for (int i = 0; i < slotCount && slot_ < 0; ++i)
        if (!slotUsed[i]) slot_ = i;
    if (slot_ < 0) {
        error = failure("too many outputs open at once");
        return false;
    }
    const std::string prefix = directoryPrefixOf(path) + ".tarnwick-";
    if (prefix.size() + 9 > MAX_PATH) {
        error = failure("the path is too long");
        slot_ = -1;
        return false;
    }
    char* temporary = temporaryPaths[slot_];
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
        error = failure("cannot create a file in its directory: " + systemError());
        slot_ = -1;
        return false;
    }
    fd_ = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), 0);
    slotUsed[slot_] = true;
    closeWhenDone_ = true;
    return true;
}

// Binary mode, so that no byte of the data is taken for a line's end.
void SafeOutput::openStandardOutput() {
    _setmode(1, _O_BINARY);
    fd_ = 1;
}

bool SafeOutput::isTerminal() const {
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), &mode) != 0;
}

long SafeOutput::writeSome(const unsigned char* bytes, std::size_t size) {
    const unsigned int part = size < (1u << 30) ? static_cast<unsigned int>(size) : 1u << 30;
    return _write(fd_, bytes, part);
}

bool SafeOutput::closeDescriptor(int fd) { return _close(fd) == 0; }

bool SafeOutput::syncAndClose() { return _commit(fd_) == 0 && _close(fd_) == 0; }

void SafeOutput::removeTemporary() {
    SlotsLocked locked;
    DeleteFileA(temporaryPaths[slot_]);
    slotUsed[slot_] = false;
}

bool SafeOutput::moveIntoPlace(std::string& why) {
    SlotsLocked locked;
    if (!MoveFileExA(temporaryPaths[slot_], target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        why = systemError();
        return false;
    }
    slotUsed[slot_] = false;
    return true;
}

}  // namespace process
