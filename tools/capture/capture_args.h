// Command line of tarnwick-capture: a still of one moment, or a span of the
// piece as a video or as numbered PNG files. Moments (seconds or mm:ss.s)
// become the playback positions the piece would have reached, computed
// exactly from the decimal text; a span's frame i shows the moment
// from + i / fps. And positions back as clock readings for messages. Pure
// parsing and arithmetic, no GL and no files, so the tests can drive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "timing.h"

namespace capture {

// A non-negative decimal number, exactly: numerator / 10^digits.
struct Decimal {
    unsigned __int128 numerator = 0;
    int digits = 0;
};

// Seconds from "SECONDS" ("12", "12.5", ".5") or "M:SS.S" ("1:03.5", seconds
// below 60), not checked against the song. Empty with a reason in `error`.
std::optional<Decimal> parseSeconds(const std::string& text, std::string& error);

// The playback position at a moment: floor(seconds * sampleRate). Empty with a
// reason in `error` for bad text, and for a moment at or past the song's end.
std::optional<std::uint32_t> parseMoment(const std::string& text, std::string& error);

// A position as minutes, seconds and milliseconds, "M:SS.mmm", rounded down so
// that a reading never shows 60 seconds or a moment not yet reached.
std::string formatPosition(std::uint32_t position);

struct Size {
    int width = 0;
    int height = 0;
};

// "WxH" with positive whole numbers. The driver's limit is checked later.
std::optional<Size> parseSize(const std::string& text, std::string& error);

// Frames per second, a positive decimal up to 1000 with at most 3 decimals:
// numerator / 10^digits.
std::optional<Decimal> parseFrameRate(const std::string& text, std::string& error);

// The frames of a span: frame i shows from + i / fps, for every i whose moment
// lies before the span's end. A shard of a span (shard.h) is a span whose
// frame i is the whole span's frame firstFrame + i.
struct Span {
    Decimal from;
    Decimal fps{60, 0};
    std::uint32_t frameCount = 0;
    std::uint32_t firstFrame = 0;
};

// floor((from + (firstFrame + frame) / fps) * sampleRate): the position frame `frame` shows,
// or for frame == frameCount, where the span's sound ends (it may pass the
// song's end, where the sound is silence).
std::uint32_t framePosition(const Span& span, std::uint32_t frame);

// The span from `fromText` (empty: the start) to `toText` (empty: the song's
// end) at `fpsText` (empty: 60). Empty with one line in `error` for bad text,
// a moment outside the song, or a span with no frame.
std::optional<Span> parseSpan(const std::string& fromText, const std::string& toText, const std::string& fpsText,
                              std::string& error);

// shard: one shard of a span for a later join; join: the shards into a video.
enum class Mode { still, video, frames, shard, join };
enum class Container { mp4, mkv };  // H.264 and AAC; lossless FFV1 and FLAC

struct Options {
    bool help = false;
    Mode mode = Mode::still;
    std::uint32_t position = 0;  // the still's moment
    Span span;                   // the video's or the frames' moments
    Container container = Container::mp4;
    Size size{1280, 720};
    std::string output;          // the PNG, the video file, the frames' or the shard's directory
    std::uint32_t shardIndex = 1;  // a shard's K of N
    std::uint32_t shardCount = 1;  // a shard's or a join's N
    std::string shardDirectory;    // the folder of the shards a join reads
};

// The whole command line (without the program name), in the tools' common
// form (see command_line.h). Empty with one line in `error` for an unknown
// option, a missing value, a bad value or options that do not go together.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error);

std::string usage();

}  // namespace capture
