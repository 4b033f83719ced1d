// The command line of the full-screen programs. None of it is needed to watch
// the piece: --window draws in a window of the build's size with no mode
// change, --stats prints one line about the frames at exit, --help the usage.
//
//   PieceOptions options{};
//   if (const char* bad = parsePieceOptions(argc, argv, options)) { report bad; exit 2; }
#pragma once

struct PieceOptions {
    bool window;
    bool stats;
    bool help;
};

// Null when every argument was understood, else one line naming the first
// argument that was not (kept until the next call).
const char* parsePieceOptions(int argc, const char* const* argv, PieceOptions& options);

// The usage text for `programName`, ending in a newline.
const char* pieceUsage(const char* programName, int screenWidth, int screenHeight);
