// The command line of the full-screen programs. None of it is needed to watch
// the piece: --window draws in a window of the build's size with no mode
// change, --exact draws every frame at the build's size (not at the scale
// that holds the frame rate) at the position the clock reads (not the one
// heard when the frame is shown), --read-position only the latter,
// --audio-delay MS moves the picture back by what the sound is late beyond
// what the output reports, --stats prints one line about the frames at exit,
// --help the usage.
//
//   PieceOptions options{};
//   if (const char* bad = parsePieceOptions(argc, argv, options)) { report bad; exit 2; }
#pragma once

struct PieceOptions {
    bool window;
    bool exact;
    bool stats;
    bool help;
    bool readPosition;   // draw the position read, as --exact does
    double audioDelayMs;  // positive: the sound is late
};

// The range --audio-delay takes, in milliseconds.
constexpr double audioDelayMostMs = 1000;

// Windows hands a program the files dropped on it, or opened with it, as
// arguments: the piece reads no file, so there an argument that is not an
// option is passed over and the piece plays.
#if defined(_WIN32)
constexpr bool pieceIgnoresOperands = true;
#else
constexpr bool pieceIgnoresOperands = false;
#endif

// Null when every argument was understood, else one line naming the first
// argument that was not (kept until the next call). With ignoreOperands an
// argument that does not begin with a dash is passed over.
const char* parsePieceOptions(int argc, const char* const* argv, PieceOptions& options,
                              bool ignoreOperands = pieceIgnoresOperands);

// The usage text for `programName`, ending in a newline.
const char* pieceUsage(const char* programName, int screenWidth, int screenHeight);
