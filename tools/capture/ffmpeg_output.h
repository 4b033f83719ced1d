// What tarnwick-capture reads of ffmpeg's text output: its error lines, made
// readable, and the tag in its metadata listing. Pure reading of text, apart
// from running ffmpeg (ffmpeg.h), so that it is tested and fuzzed alone.
//
//     error = "ffmpeg failed: " + readableLine(firstLine, "'out.mp4'");
//     const std::string from = tagInListing(listing, "tarnwick_shard");
#pragma once

#include <string>

namespace capture {

// Where the encoder's ffmpeg writes the container, in its own descriptors.
inline constexpr int encoderOutputFd = 5;

// One of ffmpeg's error lines as a person should read it: without the
// address of the part that speaks, and with the output's own name for the
// descriptor the encoder gave it.
std::string readableLine(std::string line, const std::string& outputName);

// The value of the file's own tag `key` (in any case) in ffmpeg's metadata
// listing (-f ffmetadata), unescaped. Empty when it has none.
std::string tagInListing(const std::string& listing, const std::string& key);

}  // namespace capture
