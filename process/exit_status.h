// How the programs and the tools end: the exit statuses they share.
//
//   return process::exitUsage;    // after one line on stderr naming what is wrong
#pragma once

namespace process {

constexpr int exitSuccess = 0;  // done: the piece played, the file written
constexpr int exitFailure = 1;  // the work could not be done (a display, the GL, a file, a write)
constexpr int exitUsage = 2;    // the command line is wrong, or asks for binary data on a terminal

// A run that a signal stopped early, and that ended in order: 128 + the signal,
// as a shell reports a program that the signal ended.
constexpr int exitStoppedBy(int signal) { return 128 + signal; }

}  // namespace process
