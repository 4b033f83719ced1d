/*
 * Turns the full-screen programs' arguments into PieceOptions and writes their usage text. Both
 * results live in this file's static buffers, so each returned pointer holds only until the next
 * call of the same function. parsePieceOptions resets the options before reading, so every flag
 * starts false and the delay at zero, and it stops at the first argument it cannot use, leaving
 * the options read up to then.
 */
#include "options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "command_line.h"

namespace {
// One error line at a time; the argument is cut to 100 bytes before quoting, so the line does not
// grow with the argument's length.
char optionMessage[480];
// The usage text; snprintf cuts it at 2000 bytes should a long program name make it longer.
char usageText[2000];

// Its first 100 bytes, quoted: the message fits its buffer whatever the argument.
std::string shownArgument(const char* arg) {
    return process::quoted(std::string(std::string_view(arg).substr(0, 100)));
}

// Milliseconds within the range, else false.
bool parseDelay(const char* text, double& delayMs) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Rejects an empty text (nothing read), trailing characters, infinities and NaN, and
    // magnitudes above audioDelayMostMs: "-40" gives -40, "1e3" gives 1000 (the bound itself is
    // allowed), "250ms" fails at the 'm' and "1001" fails the range.
    if (end == text || *end != '\0' || !std::isfinite(value) || std::fabs(value) > audioDelayMostMs) return false;
    delayMs = value;
    return true;
}
}  // namespace

const char* parsePieceOptions(int argc, const char* const* argv, PieceOptions& options, bool ignoreOperands) {
    options = {};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--window") == 0) {
            options.window = true;
        } else if (std::strcmp(arg, "--exact") == 0) {
            options.exact = true;
        } else if (std::strcmp(arg, "--read-position") == 0) {
            options.readPosition = true;
        } else if (std::strcmp(arg, "--audio-delay") == 0 || std::strncmp(arg, "--audio-delay=", 14) == 0) {
            // The option name is 13 characters, so arg[13] is '=' only in the attached form, whose
            // value follows it, and the terminator in the bare form. The bare form takes the next
            // argument whatever it starts with, so "--audio-delay -40" works; with no argument
            // left, value stays null and the message says none was given.
            const char* value = arg[13] == '=' ? arg + 14 : i + 1 < argc ? argv[++i] : nullptr;
            // An attached but empty value, "--audio-delay=", reaches parseDelay as an empty text
            // and fails there.
            if (!value || !parseDelay(value, options.audioDelayMs)) {
                std::snprintf(optionMessage, sizeof optionMessage,
                              "--audio-delay takes milliseconds from %g to %g, %s%s (see --help)", -audioDelayMostMs,
                              audioDelayMostMs, value ? "not " : "none given",
                              value ? shownArgument(value).c_str() : "");
                return optionMessage;
            }
        } else if (std::strcmp(arg, "--stats") == 0) {
            options.stats = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            options.help = true;
        } else if (ignoreOperands && arg[0] != '-') {
            continue;
        } else {
            const std::string shown = shownArgument(arg);
            std::snprintf(optionMessage, sizeof optionMessage, "%s %s (see --help)",
                          arg[0] == '-' ? "unknown option" : "unexpected argument", shown.c_str());
            return optionMessage;
        }
    }
    return nullptr;
}

const char* pieceUsage(const char* programName, int screenWidth, int screenHeight) {
    // Placeholders in order: the program name, the build's size three times (full screen,
    // --window, --exact), then the delay range.
    std::snprintf(usageText, sizeof usageText,
                  "Usage: %s [--window] [--exact] [--read-position] [--audio-delay MS] [--stats]\n"
                  "\n"
                  "Plays the piece full screen at %dx%d: the picture follows the song as the\n"
                  "audio device plays it, and the program ends with the song or on Escape.\n"
                  "Where the graphics card cannot draw every pixel of a frame in time, the\n"
                  "picture is drawn smaller (down to an eighth per side) and stretched to the\n"
                  "screen, so that it keeps near 60 frames a second. Each frame shows the\n"
                  "song as it will be heard when the frame reaches the screen: the clock's\n"
                  "position plus the time the frames take to draw and the display to show\n"
                  "them (as the display reports it, else learned from the refresh).\n"
                  "  --window            draw in a %dx%d window, leaving the display mode alone\n"
                  "  --exact             the piece as it stands: every frame at %dx%d,\n"
                  "                      however slowly, showing the position the clock reads\n"
                  "                      as it is drawn\n"
                  "  --read-position     show the position the clock reads as the frame is\n"
                  "                      drawn, at the scale that holds the frame rate (to\n"
                  "                      compare with the default)\n"
                  "  --audio-delay MS    the sound is MS milliseconds later than the output\n"
                  "                      reports (a receiver's or a TV's own delay): the\n"
                  "                      picture follows it; negative: earlier; %g to %g\n"
                  "  --stats             at exit print one line: frames drawn, frames per\n"
                  "                      second, the smallest and largest clock step between\n"
                  "                      frames, frames whose clock went back, the scales\n"
                  "                      drawn at and the share of frames at each, the swap\n"
                  "                      interval granted, and how far ahead of the clock the\n"
                  "                      frames were drawn and how that was found\n"
                  "  --help              show this text\n",
                  programName, screenWidth, screenHeight, screenWidth, screenHeight, screenWidth, screenHeight,
                  -audioDelayMostMs, audioDelayMostMs);
    return usageText;
}
