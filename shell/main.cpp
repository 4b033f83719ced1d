// The entry of tarnwick-1080 and tarnwick-720: the build's resolution comes
// from the compile definitions TARNWICK_SCREEN_WIDTH and TARNWICK_SCREEN_HEIGHT,
// the only thing in which the two programs differ.
#include <cstdio>

#include "command_line.h"
#include "exit_status.h"
#include "options.h"
#include "piece.h"
#include "platform.h"
#include "program_name.h"
#include "standard_streams.h"

#define TARNWICK_TEXT(x) #x
#define TARNWICK_NAME(height) "tarnwick-" TARNWICK_TEXT(height)

constexpr int screenWidth = TARNWICK_SCREEN_WIDTH;
constexpr int screenHeight = TARNWICK_SCREEN_HEIGHT;

int main(int argc, char** argv) {
    platformOpenStandardStreams();
    process::openStandardDescriptors();
    process::setProgramName(TARNWICK_NAME(TARNWICK_SCREEN_HEIGHT));
    const PieceBuild build{process::programName(), screenWidth, screenHeight};
    PieceOptions options{};
    if (const char* bad = parsePieceOptions(argc, argv, options)) {
        std::fprintf(stderr, "%s: %s\n", build.programName, bad);
        platformEndProcess(process::exitUsage);
    }
    if (options.help)
        platformEndProcess(process::writeHelp(build.programName, pieceUsage(build.programName, screenWidth, screenHeight)));
    platformEndProcess(runPiece(build, options));
}
