// Where the tools write their results, so that a failed or interrupted run
// leaves no partial file and harms nothing that was there.
//
// A regular file, or a name that does not exist yet, is written under a short
// temporary name in the same directory, synced and renamed over the target
// only when complete; the temporary file is removed on any failure and when
// SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the program. A symlink is written
// through (the file it leads to is replaced, the link stays), and an existing
// file keeps its mode. A target that is not a regular file (standard output
// given as "-", a FIFO, a device such as /dev/null) is written directly, and a
// failed write to it fails the run like any other. A name the tool makes up
// itself (Name::own, like a numbered frame) is never followed: whatever
// stands under it, a link or a FIFO included, is replaced by a new file.
// Binary data never goes to a terminal. On Windows (safe_output_win32.cpp)
// the same holds with the system's means: Ctrl+C, Ctrl+Break and a closed
// console instead of the signals, no links followed, and everything written
// in binary mode.
//
// Use, in main:
//   openStandardDescriptors();          // first (standard_streams.h)
//   removeTemporaryFilesOnSignals();
//   ... parse the command line ...
//   auto out = SafeOutput::open(path, error);   // before the long work
//   out->write(...) as the data comes; out->commit(error) at the end.
// Destroying an output that was not committed removes its temporary file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace tools {

// The tools' exit statuses.
constexpr int exitFailure = 1;  // the work could not be done (a file, the GL, a write)
constexpr int exitUsage = 2;    // the command line is wrong, or asks for binary on a terminal

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT (each one the
// program does not ignore) that remove the temporary files of open outputs
// and then end the program by the same signal.
void removeTemporaryFilesOnSignals();

// Removes the temporary files of open outputs; safe in a signal handler, for
// programs that handle a signal themselves.
void removeTemporaryFiles();

// Whose name the output is: one a person gave, or one the tool made up.
enum class Name { given, own };

class SafeOutput {
public:
    // Opens `path` for writing: "-" is standard output. On failure returns
    // null with one line in `error` and the exit status it calls for in
    // `status` (exitUsage for a terminal, exitFailure otherwise).
    static std::unique_ptr<SafeOutput> open(const std::string& path, std::string& error, int& status,
                                            Name name = Name::given);

    ~SafeOutput();
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;

    // Writes all of `data`, waiting where the target is not ready (a full
    // pipe, a non-blocking descriptor). False with one line in `error`.
    bool write(const void* data, std::size_t size, std::string& error);

    // The open descriptor, for another program to write the data through
    // instead of write(): never a name, which a signal may remove behind it.
    int descriptor() const { return fd_; }

    // Whether the data goes into a new regular file (which can be read back
    // before commit()), rather than straight into a pipe or a device.
    bool writesNewFile() const { return slot_ >= 0; }

    // Finishes the output: syncs and renames a temporary file into place, or
    // closes a directly written target. False with one line in `error`; the
    // temporary file is then removed.
    bool commit(std::string& error);

    // The target as the user named it, quoted, or "standard output": for messages.
    const std::string& name() const { return name_; }

private:
    SafeOutput() = default;
    std::string failure(const std::string& why) const;
    void discard();

    std::string name_;        // as given and quoted, or "standard output"
    std::string target_;      // the file that is replaced, symlinks followed
    int fd_ = -1;
    int slot_ = -1;           // the signal-safe record of the temporary file
    bool closeWhenDone_ = false;
};

}  // namespace tools
