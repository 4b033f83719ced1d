#include "options.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "command_line.h"

namespace {
char optionMessage[480];
char usageText[1400];
}  // namespace

const char* parsePieceOptions(int argc, const char* const* argv, PieceOptions& options, bool ignoreOperands) {
    options = {};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--window") == 0) {
            options.window = true;
        } else if (std::strcmp(arg, "--exact") == 0) {
            options.exact = true;
        } else if (std::strcmp(arg, "--stats") == 0) {
            options.stats = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            options.help = true;
        } else if (ignoreOperands && arg[0] != '-') {
            continue;
        } else {
            // Its first 100 bytes: the message fits its buffer whatever the argument.
            const std::string shown = process::quoted(std::string(std::string_view(arg).substr(0, 100)));
            std::snprintf(optionMessage, sizeof optionMessage, "%s %s (see --help)",
                          arg[0] == '-' ? "unknown option" : "unexpected argument", shown.c_str());
            return optionMessage;
        }
    }
    return nullptr;
}

const char* pieceUsage(const char* programName, int screenWidth, int screenHeight) {
    std::snprintf(usageText, sizeof usageText,
                  "Usage: %s [--window] [--exact] [--stats]\n"
                  "\n"
                  "Plays the piece full screen at %dx%d: the picture follows the song as the\n"
                  "audio device plays it, and the program ends with the song or on Escape.\n"
                  "Where the graphics card cannot draw every pixel of a frame in time, the\n"
                  "picture is drawn smaller (down to an eighth per side) and stretched to the\n"
                  "screen, so that it keeps near 60 frames a second.\n"
                  "  --window  draw in a %dx%d window, leaving the display mode alone\n"
                  "  --exact   draw every frame at %dx%d, however slowly\n"
                  "  --stats   at exit print one line: frames drawn, frames per second, the\n"
                  "            smallest and largest clock step between frames, frames whose\n"
                  "            clock went back, the scales drawn at and the share of frames\n"
                  "            at each\n"
                  "  --help    show this text\n",
                  programName, screenWidth, screenHeight, screenWidth, screenHeight, screenWidth, screenHeight);
    return usageText;
}
