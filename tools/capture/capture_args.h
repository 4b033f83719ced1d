// Command line of tarnwick-capture: the moment (seconds or mm:ss.s) turned
// into the playback position the piece would have reached, the image size and
// the output path; and the position back as a clock reading for messages.
// Pure parsing, no GL and no files, so the tests can drive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "timing.h"

namespace capture {

// The playback position at a moment: floor(seconds * sampleRate), computed exactly
// from the decimal text. Accepts "SECONDS" ("12", "12.5", ".5") and "M:SS.S"
// ("1:03.5", seconds below 60). Empty with a reason in `error` for anything
// else, and for a moment at or past the song's end.
std::optional<std::uint32_t> parseMoment(const std::string& text, std::string& error);

// A position as minutes, seconds and milliseconds, "M:SS.mmm", rounded down so
// that a reading never shows 60 seconds or a moment not yet reached.
std::string formatPosition(std::uint32_t position);

struct Size {
    int width = 0;
    int height = 0;
};

// "WxH" with positive whole numbers. The driver's limit is checked later.
std::optional<Size> parseSize(const std::string& text, std::string& error);

struct Options {
    bool help = false;
    std::uint32_t position = 0;
    Size size{1280, 720};
    std::string output;
};

// The whole command line (without the program name), in the tools' common
// form (see command_line.h). Empty with one line in `error` for an unknown
// option, a missing value or a bad value.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error);

std::string usage();

}  // namespace capture
