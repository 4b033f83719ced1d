// tarnwick-wav's command line: any arguments give the help, or one output
// (a path or "-") with the sample format asked for, or one line of error.
#include "fuzz_check.h"
#include "wav_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> args = argumentsOf(data, size);
    std::string error;
    const auto request = parseWavRequest(args, error);
    if (!request) {
        FUZZ_CHECK(isOneLine(error));
        return 0;
    }
    if (request->help) return 0;
    FUZZ_CHECK(!request->output.empty());
    // The output is one of the arguments, as given.
    bool named = false, pcm16 = false;
    for (const std::string& arg : args) {
        named |= arg == request->output || arg == "--output=" + request->output;
        pcm16 |= arg == "--pcm16";
    }
    FUZZ_CHECK(named);
    if (request->pcm16) FUZZ_CHECK(pcm16);
    return 0;
}
