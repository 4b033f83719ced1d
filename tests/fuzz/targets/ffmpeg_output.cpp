// The readings of ffmpeg's text output, given any text: the tag reader finds
// a tag's value back from any listing that holds it as ffmpeg escapes it,
// and reads any other listing without fault; an error line made readable
// ends, and grows by the output's name only where it named the descriptor.
#include <fuzzer/FuzzedDataProvider.h>

#include "ffmpeg_output.h"
#include "fuzz_check.h"

namespace {

// A value as ffmpeg's metadata listing writes it.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string before = input.ConsumeRandomLengthString(4096);
    const std::string value = input.ConsumeRandomLengthString(4096);
    const std::string after = input.ConsumeRemainingBytesAsString();
    const std::string key = "TARNWICK_SHARD";

    // Any listing: read without fault.
    (void)capture::tagInListing(before + value + after, key);

    // A listing that holds the key, after lines of other keys and comments,
    // and before a stream's section that holds it again: its own value back.
    std::string lines;
    for (std::size_t i = 0; i < before.size(); i += 8) {
        const std::string piece = before.substr(i, 8);
        const bool comment = piece[0] == ';' && piece.find_first_of("\n\\") == std::string::npos;
        lines += (comment ? ";" + piece : "other" + escaped(piece) + "=" + escaped(piece)) + "\n";
    }
    const std::string listing = ";FFMETADATA1\n" + lines + "tarnwick_shard=" + escaped(value) + "\n[STREAM]\n" + key +
                                "=" + escaped(after) + "\n";
    FUZZ_CHECK(capture::tagInListing(listing, key) == value);

    // A line made readable ends, whatever the output's name: one that holds
    // the descriptor's path (a file named after it) among them. Each path
    // gives way to the name once, so the line grows by the name at most that often.
    for (const std::string& name : {value, value + "/dev/fd/5"}) {
        const std::string line = capture::readableLine(before, name);
        std::size_t paths = 0;
        for (std::size_t at = 0; (at = before.find("/dev/fd/5", at)) != std::string::npos; at += 9) ++paths;
        FUZZ_CHECK(line.size() <= before.size() + paths * name.size());
    }
    return 0;
}
