// The standard streams as the programs and the tools use them: descriptors 0
// to 2 held open from the first line of main, and text to standard output
// that counts as written only once it reached the file.
//
//   int main(int argc, char** argv) {
//       process::openStandardDescriptors();  // before anything opens a file, a socket or a display
//       ...
//       if (!process::writeStandardOutput(helpText)) { one line on stderr; return 1; }
//
// A descriptor left closed by the caller (`>&-`, `2>&-`) would be taken by the
// next file or connection the program opens, and what the program prints
// would go into that: a display connection's stream, a file being written.
#pragma once

namespace process {

// Opens /dev/null (NUL on Windows) on each of descriptors 0 to 2 that is
// closed. Ends the process with exit code 1 where that cannot be done.
void openStandardDescriptors();

// Writes text to standard output and flushes it. False when either failed
// (a full disk, a closed pipe), with errno saying why.
bool writeStandardOutput(const char* text);

}  // namespace process
