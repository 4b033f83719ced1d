// The full-screen programs' command line: any arguments are understood
// whole (each a known option, or an operand passed over where operands are)
// or give one line naming the first that is not, within its buffer; an
// audio delay taken is a number within its range.
#include <cmath>
#include <cstring>

#include "fuzz_check.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool ignoreOperands = data[0] & 1;
    const std::vector<std::string> args = argumentsOf(data + 1, size - 1);
    std::vector<const char*> argv = {"tarnwick-720"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    PieceOptions options{};
    const char* bad = parsePieceOptions(static_cast<int>(argv.size()), argv.data(), options, ignoreOperands);
    bool allKnown = true, valuesJudged = false, window = false, stats = false, exact = false, help = false,
         readPosition = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // --audio-delay's value (the next argument, or after '='): whether
        // it is a number in range is the parser's to judge, in strtod's forms.
        if (arg == "--audio-delay" || arg.rfind("--audio-delay=", 0) == 0) {
            i += arg == "--audio-delay";
            valuesJudged = true;
            continue;
        }
        window |= arg == "--window";
        stats |= arg == "--stats";
        exact |= arg == "--exact";
        readPosition |= arg == "--read-position";
        help |= arg == "--help" || arg == "-h";
        const bool known = arg == "--window" || arg == "--stats" || arg == "--exact" || arg == "--read-position" ||
                           arg == "--help" || arg == "-h" ||
                           (ignoreOperands && (arg.empty() || arg[0] != '-'));
        allKnown = allKnown && known;
    }
    if (!allKnown) FUZZ_CHECK(bad != nullptr);
    if (!valuesJudged) FUZZ_CHECK((bad == nullptr) == allKnown);
    if (bad) {
        FUZZ_CHECK(isOneLine(bad) && std::strlen(bad) < 480);
        return 0;
    }
    FUZZ_CHECK(options.window == window && options.stats == stats && options.exact == exact && options.help == help &&
               options.readPosition == readPosition);
    FUZZ_CHECK(std::isfinite(options.audioDelayMs) && std::fabs(options.audioDelayMs) <= 1000);
    return 0;
}
