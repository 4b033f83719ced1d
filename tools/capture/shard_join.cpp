// The join of a span's shards (see shard_join.h).
#include "shard_join.h"

#include <strings.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <vector>

#include "child_pipe.h"
#include "encoder.h"
#include "progress.h"
#include "exit_status.h"
#include "safe_output.h"
#include "shard.h"
#include "span_capture.h"

namespace capture {

namespace {

// The identity tag of a shard's file, read back through ffmpeg's metadata
// listing (which escapes '=', ';', '#', '\' and newlines with a backslash).
// Empty when the file has none or cannot be read.
std::string identityOf(const std::string& program, const std::string& path) {
    std::string error;
    // ffmpeg writes the file's metadata as an ffmetadata listing to its stdout. A failure to start
    // or a failed finish yields "", which checkShards reports as "not a shard".
    auto child = startChild({program, "-v", "quiet", "-i", "file:" + path, "-f", "ffmetadata", "pipe:1"},
                            error);
    if (!child) return "";
    std::string listing;
    char buffer[4096];
    std::size_t n;
    while ((n = readFully(*child, buffer, sizeof buffer)) > 0) listing.append(buffer, n);
    if (!finishChild(*child, "ffmpeg", error)) return "";
    const std::string key = std::string(shardTagKey) + "=";
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        // The key is matched without regard to case, and only the first matching line is used.
        if (line.size() < key.size() || strcasecmp(line.substr(0, key.size()).c_str(), key.c_str()) != 0) continue;
        std::string value;
        for (std::size_t i = key.size(); i < line.size(); ++i) {
            // A backslash makes the next character literal. A backslash at the very end of a line
            // is kept as it is.
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        return value;
    }
    return "";
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Every shard there and of this capture, or one line naming those that are not.
bool checkShards(const std::string& program, const Options& options, std::string& error) {
    std::vector<std::string> missing, foreign;
    // Every shard from 1 to N is checked before any output is opened, so all the missing and
    // foreign shards are named in one message and nothing is written.
    for (std::uint32_t k = 1; k <= options.shardCount; ++k) {
        const Shard shard{k, options.shardCount};
        const std::string path = options.shardDirectory + "/" + shardFileName(shard);
        struct stat info;
        if (stat(path.c_str(), &info) != 0) {
            missing.push_back(std::to_string(k));
            continue;
        }
        const std::string found = identityOf(program, path);
        // The tag must equal the identity rebuilt from this run's span, size and shard, so a shard
        // cut for another N or size fails here too.
        if (found == shardIdentity(options.span, options.size, shard)) continue;
        foreign.push_back(shardFileName(shard) + (found.empty() ? " (not a shard)" : " (" + captureOfIdentity(found) + ")"));
    }
    if (missing.empty() && foreign.empty()) return true;
    const std::string of = " of " + std::to_string(options.shardCount);
    error = "cannot join the shards in '" + options.shardDirectory + "' into " +
            captureOfIdentity(shardIdentity(options.span, options.size, {})) + ":";
    // For example: " missing shards 2, 4 of 4".
    if (!missing.empty()) error += " missing shard" + std::string(missing.size() > 1 ? "s " : " ") + joined(missing) + of;
    if (!missing.empty() && !foreign.empty()) error += ";";
    if (!foreign.empty()) error += " of another span, size or rate: " + joined(foreign);
    error += "; nothing written";
    return false;
}

}  // namespace

bool joinShards(const Options& options, std::string& error, int& status) {
    // Failure is set first so that every early false return reports it.
    status = process::exitFailure;
    const auto program = findFfmpeg();
    if (!program) {
        error = "cannot join: no ffmpeg on PATH; install the Debian package ffmpeg (apt-get install ffmpeg)";
        return false;
    }
    if (!checkShards(*program, options, error)) return false;
    std::signal(SIGPIPE, SIG_IGN);  // a write to a gone ffmpeg fails, and ffmpeg says why

    // The copy is switched to video mode so that openSpanOutput opens the video the joined frames
    // go into.
    Options video = options;
    video.mode = Mode::video;
    SongRender song;  // the video's sound waits for it
    auto output = openSpanOutput(video, error, status);
    if (!output || !output->begin(error)) return false;
    std::fprintf(stderr, "tarnwick-capture: joining %u shards of %u frames into %s\n", options.shardCount,
                 options.span.frameCount, output->name().c_str());

    const auto start = std::chrono::steady_clock::now();
    // One rgb24 frame of width * height * 3 bytes, reused for every frame. The width is widened to
    // size_t before multiplying.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(options.size.width) * options.size.height * 3);
    // Frame numbers run on across shards: with 20 frames in 4 shards, shard 2's frames are written
    // as 5 to 9.
    std::uint32_t frame = 0;
    for (std::uint32_t k = 1; k <= options.shardCount; ++k) {
        const Shard shard{k, options.shardCount};
        const std::string path = options.shardDirectory + "/" + shardFileName(shard);
        // The shard's first video stream is decoded as raw rgb24 frames to the pipe. Their size is
        // the one named in the tag already checked.
        auto child = startChild({*program, "-v", "error", "-i", "file:" + path, "-map", "0:v:0", "-f", "rawvideo",
                                 "-pix_fmt", "rgb24", "pipe:1"},
                                error);
        if (!child) return false;
        const std::uint32_t frames = shardSpan(options.span, shard).frameCount;
        std::uint32_t read = 0;
        // Stops at the tag's count or at the first short read.
        while (read < frames && readFully(*child, rgb.data(), rgb.size()) == rgb.size()) {
            if (!output->writeFrame(frame, rgb, error)) return false;
            ++read;
            ++frame;
        }
        // A byte left over means the file holds more frames than its tag names.
        const bool moreFrames = readFully(*child, rgb.data(), 1) > 0;
        // The child is finished before the count check. A wrong count then replaces ffmpeg's
        // message in error.
        const bool decoded = finishChild(*child, "ffmpeg reading " + shardFileName(shard), error);
        if (read < frames || moreFrames) {
            error = shardFileName(shard) + " does not hold the " + std::to_string(frames) + " frames its tag names";
            return false;
        }
        if (!decoded) return false;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // After each shard, progress is shown for all frames written so far against the whole
        // span, with elapsed seconds.
        std::fprintf(stderr, "%s\n", progressLine(frame, options.span.frameCount, seconds).c_str());
    }
    // The total passed is every frame written, which equals the span's frameCount once all shards
    // have passed the checks.
    return output->finish(frame, error);
}

}  // namespace capture
