// What every fuzz target shares: a promise checked on each input, which on
// failure names itself and aborts (a finding, with the input kept by
// libFuzzer), and the input's arguments split at NUL bytes.
//
//   FUZZ_CHECK(error.find('\n') == std::string::npos);
//   const std::vector<std::string> args = argumentsOf(data, size);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define FUZZ_CHECK(promise)                                                                   \
    do {                                                                                      \
        if (!(promise)) {                                                                     \
            std::fprintf(stderr, "broken promise at %s:%d: %s\n", __FILE__, __LINE__, #promise); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

// A command line: the input's bytes as arguments separated by NUL bytes
// (a C string cannot hold one, so no argument of a real run does).
inline std::vector<std::string> argumentsOf(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    if (size == 0) args.clear();
    return args;
}

// A message for a person: one line, never empty.
inline bool isOneLine(const std::string& message) {
    return !message.empty() && message.find('\n') == std::string::npos && message.find('\r') == std::string::npos;
}
