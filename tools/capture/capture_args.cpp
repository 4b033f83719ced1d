// Command line of tarnwick-capture (see capture_args.h).
#include "capture_args.h"

#include <cctype>

namespace capture {

namespace {

using Wide = unsigned __int128;

constexpr int maxFractionDigits = 18;  // further digits cannot move the position

// A non-negative decimal "D+", "D+.D*" or ".D+" as numerator / 10^digits.
struct Decimal {
    Wide numerator = 0;
    int digits = 0;
};

std::optional<Decimal> parseDecimal(const std::string& text, int maxWholeDigits) {
    Decimal value;
    std::size_t i = 0;
    int whole = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (++whole > maxWholeDigits) return std::nullopt;
        value.numerator = value.numerator * 10 + static_cast<unsigned>(text[i] - '0');
        ++i;
    }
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
    if (i != text.size() || whole + fraction == 0) return std::nullopt;
    return value;
}

Wide powerOfTen(int n) {
    Wide p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

const char* momentForms = "give seconds (12.5) or minutes:seconds (1:03.5)";

}  // namespace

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
        bool minutesOk = !minutesText.empty() && minutesText.size() <= 9;
        for (char c : minutesText) minutesOk = minutesOk && std::isdigit(static_cast<unsigned char>(c));
        auto seconds = parseDecimal(secondsText, 2);
        if (!minutesOk || !seconds) {
            error = "bad moment '" + text + "': " + momentForms;
            return std::nullopt;
        }
        if (seconds->numerator >= 60 * powerOfTen(seconds->digits)) {
            error = "bad moment '" + text + "': the seconds after the colon must be below 60";
            return std::nullopt;
        }
        const Wide minutes = std::stoull(minutesText);
        numerator = minutes * 60 * powerOfTen(seconds->digits) + seconds->numerator;
        digits = seconds->digits;
    }
    const Wide position = numerator * sampleRate / powerOfTen(digits);  // floor: all terms non-negative
    if (position >= songFrames) {
        error = "the moment '" + text +
                "' is outside the song, which runs from 0 to 135.98 s (2:15.98; last position " +
                std::to_string(songFrames - 1) + ")";
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(position);
}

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
    if (*w <= 0 || *h <= 0) {
        error = "bad size '" + text + "': width and height must be positive";
        return std::nullopt;
    }
    return Size{static_cast<int>(*w), static_cast<int>(*h)};
}

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error) {
    Options options;
    bool haveMoment = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (name.rfind("--", 0) == 0) {
            const std::size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
        }
        if (name == "--help" || name == "-h") {
            options.help = true;
            return options;
        }
        const bool known = name == "--at" || name == "--size" || name == "-o" || name == "--output";
        if (!known) {
            error = "unknown option '" + args[i] + "' (see --help)";
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value (see --help)";
                return std::nullopt;
            }
            value = args[++i];
        }
        if (name == "--at") {
            auto position = parseMoment(*value, error);
            if (!position) return std::nullopt;
            options.position = *position;
            options.momentText = *value;
            haveMoment = true;
        } else if (name == "--size") {
            auto size = parseSize(*value, error);
            if (!size) return std::nullopt;
            options.size = *size;
        } else {
            if (value->empty()) {
                error = "the output path is empty";
                return std::nullopt;
            }
            options.output = *value;
        }
    }
    if (!haveMoment) {
        error = "which moment? give --at SECONDS (see --help)";
        return std::nullopt;
    }
    if (options.output.empty()) {
        error = "where to? give -o OUT.png (see --help)";
        return std::nullopt;
    }
    return options;
}

std::string usage() {
    return "usage: tarnwick-capture --at MOMENT [--size WxH] -o OUT.png\n"
           "\n"
           "Draws the frame that the piece shows at MOMENT into a PNG image, with no\n"
           "window and no GPU needed (OpenGL through EGL; Mesa's llvmpipe will do).\n"
           "\n"
           "  --at MOMENT    the moment in the song, as seconds (12, 63.5, .25) or as\n"
           "                 minutes:seconds (1:03.5). The picture is that of playback\n"
           "                 position floor(seconds x 44100), turned into pattern time\n"
           "                 exactly as the full-screen programs do (position / 88200).\n"
           "                 The song runs from 0 to 135.98 s (2:15.98); its last\n"
           "                 position is 5997055.\n"
           "  --size WxH     image size in pixels, default 1280x720. Sizes that are not\n"
           "                 16:9 are drawn too, with a note that the framing then\n"
           "                 differs from the piece's. The driver limits each side.\n"
           "  -o, --output OUT.png\n"
           "                 where to write the image. It is written beside OUT.png\n"
           "                 under a temporary name and renamed when complete, so a\n"
           "                 failed run leaves no partial file.\n"
           "  -h, --help     this text.\n"
           "\n"
           "Options also take the form --at=12. On bad input (an unknown option, a bad\n"
           "moment or size, a size beyond the driver's limit, an output that cannot be\n"
           "written) the program prints one line to stderr and exits with status 2;\n"
           "when no GL context can be had or the shader does not build, it says why\n"
           "and exits with status 1.\n"
           "The first run on a machine compiles the scene shader, which takes up to a\n"
           "minute on llvmpipe; Mesa caches it for later runs. A 1280x720 frame then\n"
           "takes several seconds on llvmpipe.\n";
}

}  // namespace capture
