// What a run of tarnwick-capture is asked to do, from its command line: help,
// a still (a span of one frame into a PNG file), a span (into a video or into
// numbered PNG files), one shard of a span, or the join of a span's shards
// into a video. Each request holds what its mode needs and nothing else; the
// picture's size is common to all. Moments are read exactly (timeline.h).
// Pure parsing, no GL and no files, so the tests can drive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "container.h"
#include "timeline.h"

namespace capture {

struct HelpRequest {};

// A still: the span of the one frame at the moment asked (--at).
struct StillRequest {
    Span span;
    std::string output;  // the PNG file, or "-"
};

// A span into a video (--video) or into numbered PNG files (--frames).
struct SpanRequest {
    enum class Into { video, frames };
    Into into = Into::video;
    Span span;
    Container container = Container::mp4;  // a video's
    std::string output;                    // the video file, or the frames' folder
};

// One shard of a span (--shard K/N), into a folder shared by all shards.
struct ShardRequest {
    Span span;  // the whole span: the shard is cut from it when drawn
    Shard shard;
    std::string folder;
};

// The join of a span's shards (--join FOLDER --shards N) into a video.
struct JoinRequest {
    Span span;
    std::uint32_t shardCount = 1;
    std::string folder;  // where the shards are
    Container container = Container::mp4;
    std::string output;
};

struct Request {
    Size size{1280, 720};
    std::variant<HelpRequest, StillRequest, SpanRequest, ShardRequest, JoinRequest> mode;
};

// Seconds from "SECONDS" ("12", "12.5", ".5") or "M:SS.S" ("1:03.5", seconds
// below 60), not checked against the song. Empty with a reason in `error`.
std::optional<Decimal> parseSeconds(const std::string& text, std::string& error);

// The playback position at a moment: floor(seconds * sampleRate). Empty with a
// reason in `error` for bad text, and for a moment at or past the song's end.
std::optional<std::uint32_t> parseMoment(const std::string& text, std::string& error);

// "WxH" with positive whole numbers. The driver's limit is checked later.
std::optional<Size> parseSize(const std::string& text, std::string& error);

// Frames per second, a positive decimal up to 1000 with at most 3 decimals.
std::optional<Decimal> parseFrameRate(const std::string& text, std::string& error);

// The span from `fromText` (empty: the start) to `toText` (empty: the song's
// end) at `fpsText` (empty: 60). Empty with one line in `error` for bad text,
// a moment outside the song, or a span with no frame.
std::optional<Span> parseSpan(const std::string& fromText, const std::string& toText, const std::string& fpsText,
                              std::string& error);

// "K/N". Empty with one line in `error`.
std::optional<Shard> parseShard(const std::string& text, std::string& error);

// The whole command line (without the program name), in the tools' common
// form (see command_line.h). Empty with one line in `error` for an unknown
// option, a missing value, a bad value or options that do not go together.
std::optional<Request> parseRequest(const std::vector<std::string>& args, std::string& error);

// The help text, its usage lines naming the program as process::programName()
// (program_name.h) does.
std::string usage();

}  // namespace capture
