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
// Binary data never goes to a terminal. On Windows the same holds with the
// system's means: Ctrl+C, Ctrl+Break and a closed console instead of the
// signals, no links followed, and everything written in binary mode.
//
// safe_output.cpp holds what every platform does alike (the name, the
// refusals, the write loop, discarding and committing); safe_output_posix.cpp
// and safe_output_win32.cpp how a target is opened, synced and moved into
// place there, and the record of temporary files that the clean-up reads.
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

namespace process {

// On SIGINT, SIGTERM, SIGHUP and SIGQUIT (each one the program does not
// ignore): the temporary files of open outputs removed, then the program
// ended by the same signal (signals.h); on Windows, the console's events.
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
    // `status` (exitUsage for a terminal, exitFailure otherwise; see
    // exit_status.h).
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

    // The platform's part. Opens a path (not "-") as the header says: sets
    // fd_, closeWhenDone_ and, for a file written under a temporary name,
    // target_ and slot_. False with one line in `error`.
    bool openPath(const std::string& path, Name name, std::string& error);
    // Standard output, ready for binary data.
    void openStandardOutput();
    bool isTerminal() const;
    // Writes some of `bytes`, waiting until the target takes any: how many,
    // 0 when it takes no more, below 0 with errno set.
    long writeSome(const unsigned char* bytes, std::size_t size);
    static bool closeDescriptor(int fd);
    // Flushes the temporary file to the disk and closes it; errno on failure.
    bool syncAndClose();
    // Removes the temporary file and frees its record.
    void removeTemporary();
    // Renames the temporary file over target_ and frees its record; the
    // system's reason in `why` when it cannot (the file then stays recorded).
    bool moveIntoPlace(std::string& why);

    std::string name_;        // as given and quoted, or "standard output"
    std::string target_;      // the file that is replaced, symlinks followed
    int fd_ = -1;
    int slot_ = -1;           // the signal-safe record of the temporary file
    bool closeWhenDone_ = false;
};

}  // namespace process
