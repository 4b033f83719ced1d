// Command line of tarnwick-capture (see capture_args.h).
#include "capture_args.h"

#include <cctype>
#include <cstdio>

#include "command_line.h"

namespace capture {

namespace {

using Wide = unsigned __int128;

constexpr int maxFractionDigits = 18;  // further digits cannot move the position

// A non-negative decimal "D+", "D+.D*" or ".D+" as numerator / 10^digits.
struct Decimal {
    // At most 9 whole digits and 18 kept fraction digits, so the numerator stays below 10^27, well
    // inside the 128 bits of Wide.
    Wide numerator = 0;
    // Counts only the fraction digits kept in the numerator; whole digits never add to it, so
    // "12.5" is 125 with digits 1.
    int digits = 0;
};

// Reads digits, an optional point and more digits, and rejects anything else: a sign, a space, an
// exponent or a second point leaves i short of the end. More than maxWholeDigits whole digits
// fails. Fraction digits past the eighteenth are read but dropped, so the value is truncated,
// never rounded.
std::optional<Decimal> parseDecimal(const std::string& text, int maxWholeDigits) {
    Decimal value;
    std::size_t i = 0;
    int whole = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (++whole > maxWholeDigits) return std::nullopt;
        value.numerator = value.numerator * 10 + static_cast<unsigned>(text[i] - '0');
        ++i;
    }
    // Counts every fraction digit, kept or dropped, so that ".5" alone still counts as having a
    // digit.
    int fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (fraction < maxFractionDigits) {
                value.numerator = value.numerator * 10 + static_cast<unsigned>(text[i] - '0');
                ++value.digits;
            }
            ++fraction;
            ++i;
        }
    }
    // Empty text or a lone "." has no digit on either side and fails; "12." passes as 12 with
    // digits 0.
    if (i != text.size() || whole + fraction == 0) return std::nullopt;
    return value;
}

// Called here with at most 18, the most digits a Decimal keeps.
Wide powerOfTen(int n) {
    Wide p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

const char* momentForms = "give seconds (12.5) or minutes:seconds (1:03.5)";

// The song's last moment as a clock reading and in seconds, for messages.
std::string songEnd() {
    // Worked: (5997056 - 1) x 1000 / 44100 floors to 135987 ms, so the text reads "2:15.987
    // (135.987 s)". The 64-bit product keeps the multiplication from overflowing 32 bits.
    const std::uint64_t milliseconds = std::uint64_t{songFrames - 1} * 1000 / sampleRate;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " (%u.%03u s)", static_cast<unsigned>(milliseconds / 1000),
                  static_cast<unsigned>(milliseconds % 1000));
    return formatPosition(songFrames - 1) + seconds;
}

constexpr tools::OptionSpec optionSpecs[] = {
    {"--at", nullptr, true},
    {"--size", nullptr, true},
    {"--output", "-o", true},
};

}  // namespace

// Both forms end as one decimal, numerator / 10^digits seconds, so the position comes from a
// single exact division with one floor.
std::optional<std::uint32_t> parseMoment(const std::string& text, std::string& error) {
    const std::size_t colon = text.find(':');
    Wide numerator = 0;
    int digits = 0;
    // Whole-number parts are capped at 9 digits: far past the song, and no overflow.
    if (colon == std::string::npos) {
        auto seconds = parseDecimal(text, 9);
        if (!seconds) {
            error = "bad moment '" + text + "': " + momentForms;
            return std::nullopt;
        }
        numerator = seconds->numerator;
        digits = seconds->digits;
    } else {
        const std::string minutesText = text.substr(0, colon);
        const std::string secondsText = text.substr(colon + 1);
        // The minutes must be 1 to 9 plain digits; a sign or a space fails here, before
        // std::stoull, which would accept leading whitespace or a minus, ever sees it.
        bool minutesOk = !minutesText.empty() && minutesText.size() <= 9;
        for (char c : minutesText) minutesOk = minutesOk && std::isdigit(static_cast<unsigned char>(c));
        // The seconds allow at most two whole digits, so "1:3.5" and "1:.5" pass and "1:100"
        // fails; values from 60 to 99 are caught by the check below.
        auto seconds = parseDecimal(secondsText, 2);
        if (!minutesOk || !seconds) {
            error = "bad moment '" + text + "': " + momentForms;
            return std::nullopt;
        }
        // Compares at the decimal's own scale: "59.999" is 59999 against 60000 and passes, "60" is
        // 60 against 60 and fails.
        if (seconds->numerator >= 60 * powerOfTen(seconds->digits)) {
            error = "bad moment '" + text + "': the seconds after the colon must be below 60";
            return std::nullopt;
        }
        const Wide minutes = std::stoull(minutesText);
        // Worked: "1:03.5" gives seconds 35 with digits 1, so 1 x 60 x 10 + 35 = 635 tenths of a
        // second.
        numerator = minutes * 60 * powerOfTen(seconds->digits) + seconds->numerator;
        digits = seconds->digits;
    }
    // Worked: 635 x 44100 / 10 = 2800350, the position for "1:03.5".
    const Wide position = numerator * sampleRate / powerOfTen(digits);  // floor: all terms non-negative
    // Positions run from 0 to songFrames - 1, so songFrames itself is already outside the song.
    if (position >= songFrames) {
        error = "the moment '" + text + "' is outside the song, which runs from 0 to " + songEnd() +
                "; its last position is " + std::to_string(songFrames - 1);
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(position);
}

// Splits at the first x or X. Text without one, an empty side, a non-digit (a sign, a space, a
// second x) or a side over 9 digits all get the same message. Nine digits keep each side below
// 10^9, inside int, so the casts at the end lose nothing.
std::optional<Size> parseSize(const std::string& text, std::string& error) {
    const std::size_t x = text.find_first_of("xX");
    auto number = [](const std::string& s) -> std::optional<long> {
        if (s.empty() || s.size() > 9) return std::nullopt;
        for (char c : s)
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        return std::stol(s);
    };
    std::optional<long> w, h;
    if (x != std::string::npos) {
        w = number(text.substr(0, x));
        h = number(text.substr(x + 1));
    }
    if (!w || !h) {
        error = "bad size '" + text + "': give width x height in pixels, like 1280x720";
        return std::nullopt;
    }
    // Zero is the only non-positive value that reaches this check, since no sign gets past
    // number().
    if (*w <= 0 || *h <= 0) {
        error = "bad size '" + text + "': width and height must be positive";
        return std::nullopt;
    }
    return Size{static_cast<int>(*w), static_cast<int>(*h)};
}

std::string formatPosition(std::uint32_t position) {
    // Floors at each step, as songEnd does: 44100 frames reads 0:01.000 and 44099 frames reads
    // 0:00.999. The 64-bit product keeps the multiplication from overflowing.
    const std::uint64_t milliseconds = std::uint64_t{position} * 1000 / sampleRate;
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u.%03u", static_cast<unsigned>(milliseconds / 60000),
                  static_cast<unsigned>(milliseconds / 1000 % 60), static_cast<unsigned>(milliseconds % 1000));
    return text;
}

// Arguments are handled in the order given. A bad --at or --size stops at once, even when --help
// comes later. --help returns before later values are read or a moment is demanded. When --at or
// --size is repeated, the last one read wins.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error) {
    const auto arguments = tools::scanArguments(args, optionSpecs, error);
    if (!arguments) return std::nullopt;
    Options options;
    bool haveMoment = false;
    for (const tools::Argument& argument : *arguments) {
        if (argument.name == "--help") {
            options.help = true;
            return options;
        }
        if (argument.name == "--at") {
            auto position = parseMoment(argument.value, error);
            if (!position) return std::nullopt;
            options.position = *position;
            haveMoment = true;
        } else if (argument.name == "--size") {
            auto size = parseSize(argument.value, error);
            if (!size) return std::nullopt;
            options.size = *size;
        }
    }
    if (!haveMoment) {
        error = "which moment? give --at SECONDS (see --help)";
        return std::nullopt;
    }
    // The output is asked for only after a moment is known, so a missing --at is reported before
    // any problem with the output.
    const auto output = tools::outputOf(*arguments, "OUT.png", error);
    if (!output) return std::nullopt;
    options.output = *output;
    return options;
}

// The sample rate, the pattern-time unit and the song's end in this text are built from timing's
// constants and songEnd(), so they follow any change there.
std::string usage() {
    return "usage: tarnwick-capture --at MOMENT [--size WxH] [-o] OUT.png\n"
           "\n"
           "Draws the frame that the piece shows at MOMENT into a PNG image, with no\n"
           "window and no GPU needed (OpenGL through EGL; Mesa's llvmpipe will do).\n"
           "\n"
           "  --at MOMENT    the moment in the song, as seconds (12, 63.5, .25) or as\n"
           "                 minutes:seconds (1:03.5). The picture is that of playback\n"
           "                 position floor(seconds x " + std::to_string(sampleRate) + "), turned into pattern time\n"
           "                 exactly as the full-screen programs do (position / " + std::to_string(patternTimeUnit) + ").\n"
           "                 The song runs from 0 to " + songEnd() + ";\n"
           "                 its last position is " + std::to_string(songFrames - 1) + ".\n"
           "  --size WxH     image size in pixels, default 1280x720. Sizes that are not\n"
           "                 16:9 are drawn too, with a note that the framing then\n"
           "                 differs from the piece's. The driver limits each side.\n"
           "  -o, --output OUT.png\n"
           "                 where to write the image; OUT.png alone does the same.\n"
           "                 - writes it to standard output, which must not be a\n"
           "                 terminal. A file is written beside OUT.png under a\n"
           "                 temporary name and renamed when complete, so a failed or\n"
           "                 interrupted run leaves no file behind; a symlink is\n"
           "                 written through, an existing file keeps its mode, and a\n"
           "                 FIFO or a device is written directly.\n"
           "  --             ends the options (for a name that begins with a dash)\n"
           "  -h, --help     this text.\n"
           "\n"
           "Options also take the form --at=12. Bad input gets one line on stderr.\n"
           "Exit status: 0 when written; 2 for a bad command line (an unknown option,\n"
           "a bad moment or size, a size beyond the driver's limit, binary data headed\n"
           "for a terminal); 1 when the output cannot be written, no GL context can\n"
           "be had or the shader does not build.\n"
           "The first run on a machine compiles the scene shader, which takes up to a\n"
           "minute on llvmpipe; Mesa caches it for later runs. A 1280x720 frame then\n"
           "takes several seconds on llvmpipe.\n";
}

}  // namespace capture
