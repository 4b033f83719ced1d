// What a run of tarnwick-wav is asked to do, from its command line: the help
// text, or the song into one output in one sample format. Pure parsing, so
// the tests (and the fuzzer) can drive it.
//
//   std::string error;
//   const auto request = parseWavRequest({argv + 1, argv + argc}, error);
//   if (!request) { report error; exit 2; }
#pragma once

#include <optional>
#include <string>
#include <vector>

struct WavRequest {
    bool help = false;
    bool pcm16 = false;   // 16-bit PCM instead of 32-bit float
    std::string output{};  // a path, or "-" for standard output; empty with help
};

// The whole command line (without the program name), in the tools' common
// form (see command_line.h). Empty with one line in `error` for an unknown
// option, a missing or empty output, or more than one output.
std::optional<WavRequest> parseWavRequest(const std::vector<std::string>& args, std::string& error);
