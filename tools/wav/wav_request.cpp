// What a run of tarnwick-wav is asked to do (see wav_request.h).
#include "wav_request.h"

#include "command_line.h"

namespace {

constexpr process::OptionSpec optionSpecs[] = {
    {"--pcm16", nullptr, false},
    {"--output", "-o", true},
};

}  // namespace

std::optional<WavRequest> parseWavRequest(const std::vector<std::string>& args, std::string& error) {
    const auto arguments = process::scanArguments(args, optionSpecs, error);
    if (!arguments) return std::nullopt;
    WavRequest request;
    // Help counts only as the first scanned argument, and then the rest, including any output, is
    // not checked.
    if (!arguments->empty() && arguments->front().name == "--help") {
        request.help = true;
        return request;
    }
    // Giving --pcm16 more than once still sets it just once.
    for (const process::Argument& argument : *arguments) request.pcm16 |= argument.name == "--pcm16";
    const auto path = process::outputOf(*arguments, "OUT.wav", error);
    // Any error here comes from outputOf, which has already filled in the error text.
    if (!path) return std::nullopt;
    request.output = *path;
    return request;
}
