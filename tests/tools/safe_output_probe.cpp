// A stand-in for a tool, for the safe output's tests: opens the output the
// way the tools do, says so on stderr (a log line that must never land in the
// output), writes the probe's payload and commits it. With --hold it stops
// halfway, says "holding" and waits for a signal; with --own it takes PATH as
// a name of its own making, as the tools do for numbered frames.
//
//   safe-output-probe [--hold] [--own] PATH
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "exit_status.h"
#include "probe_payload.h"
#include "safe_output.h"
#include "standard_streams.h"

int main(int argc, char** argv) {
    process::openStandardDescriptors();
    process::removeTemporaryFilesOnSignals();
    bool hold = false, own = false;
    for (int i = 1; i < argc - 1; ++i) {
        hold |= std::strcmp(argv[i], "--hold") == 0;
        own |= std::strcmp(argv[i], "--own") == 0;
    }
    if (argc < 2 || argc - 2 != int{hold} + int{own}) return process::exitUsage;
    std::string error;
    int status = 0;
    auto out = process::SafeOutput::open(argv[argc - 1], error, status, own ? process::Name::own : process::Name::given);
    if (!out) {
        std::fprintf(stderr, "safe-output-probe: %s\n", error.c_str());
        return status;
    }
    std::fprintf(stderr, "safe-output-probe: writing %s\n", out->name().c_str());
    const std::string payload = tooltest::probePayload();
    const std::size_t half = payload.size() / 2;
    bool written = out->write(payload.data(), half, error);
    if (written && hold) {
        std::fprintf(stderr, "holding\n");
        pause();
    }
    written = written && out->write(payload.data() + half, payload.size() - half, error);
    if (!written || !out->commit(error)) {
        std::fprintf(stderr, "safe-output-probe: %s\n", error.c_str());
        return process::exitFailure;
    }
    return 0;
}
