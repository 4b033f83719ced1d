// What a run of tarnwick-capture is asked to do (see request.h).
#include "request.h"

#include <algorithm>
#include <cctype>

#include "command_line.h"
#include "program_name.h"
#include "stop_grace.h"

namespace capture {

namespace {

using Wide = unsigned __int128;

// The hint added to every error about a malformed moment in parseSeconds.
const char* momentForms = "give seconds (12.5) or minutes:seconds (1:03.5)";

// The options scanArguments accepts. --size is read at once in parseRequest; the rest are gathered
// into Given before any is checked.
constexpr process::OptionSpec optionSpecs[] = {
    {"--at", nullptr, true},     {"--size", nullptr, true}, {"--output", "-o", true},
    {"--video", nullptr, true},  {"--frames", nullptr, true}, {"--fps", nullptr, true},
    {"--from", nullptr, true},   {"--to", nullptr, true},
    {"--shard", nullptr, true},  {"--join", nullptr, true}, {"--shards", nullptr, true},
};

// The error for a moment at or past the end, naming both the song's end and its last position,
// songFrames - 1.
std::string outsideTheSong(const std::string& text) {
    return "the moment " + process::quoted(text) + " is outside the song, which runs from 0 to " + songEndText() +
           "; its last position is " + std::to_string(timing::songFrames - 1);
}

// Every shard has a frame at least.
bool fitsShards(const Span& span, std::uint32_t shards, std::string& error) {
    // With at least one frame needed per shard, 10 frames allow at most 10 shards, and 11 are
    // refused.
    if (shards <= span.frameCount) return true;
    error = "cannot split " + std::to_string(span.frameCount) + " frames into " + std::to_string(shards) +
            " shards: give at most " + std::to_string(span.frameCount);
    return false;
}

// One to `maxDigits` digits and nothing else: a whole number that std::stoul
// reads without overflow.
bool isDigits(const std::string& text, std::size_t maxDigits) {
    // The length cap keeps the value within what std::stoul can return. The character check
    // refuses signs, spaces and trailing text, which std::stoul would skip or stop at.
    if (text.empty() || text.size() > maxDigits) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A whole number of up to 6 digits, above 0.
std::optional<std::uint32_t> positiveCount(const std::string& text) {
    // Six digits cap the count at 999999, so the cast to 32 bits loses nothing; "0" reads as a
    // number but is refused next.
    if (!isDigits(text, 6)) return std::nullopt;
    const auto value = static_cast<std::uint32_t>(std::stoul(text));
    if (value == 0) return std::nullopt;
    return value;
}

// The moment as exact seconds, refused at or past the song's end.
std::optional<Decimal> secondsInSong(const std::string& text, std::string& error) {
    // When parseSeconds fails it has already set error, so only a readable moment reaches the
    // position check.
    auto seconds = parseSeconds(text, error);
    if (seconds && positionOf(*seconds) >= timing::songFrames) {
        error = outsideTheSong(text);
        return std::nullopt;
    }
    return seconds;
}

// The options' values as the command line gave them, before any is read.
struct Given {
    // The options whose presence picks the mode are optional. from, to and fps are plain strings,
    // and empty counts as not given, whether the option was missing or given an empty value.
    std::optional<std::string> at, video, frames, shard, join, shards;
    std::string from, to, fps;
};

std::optional<ShardRequest> shardRequestOf(const Given& given, const std::vector<process::Argument>& arguments,
                                           std::string& error) {
    // A shard takes none of the other modes' options; it reads only its own K/N, the output and
    // the span options.
    if (given.at || given.video || given.frames || given.join || given.shards) {
        error = "--shard K/N draws one shard into a folder; a join takes --join FOLDER --shards N --video OUT";
        return std::nullopt;
    }
    const auto part = parseShard(*given.shard, error);
    if (!part) return std::nullopt;
    // The folder is the command line's output, given alone or after -o; "-" (standard output)
    // cannot hold a shard's files.
    const auto folder = process::outputOf(arguments, "FOLDER", error);
    if (!folder) return std::nullopt;
    if (*folder == "-") {
        error = "a shard goes into a folder, not to standard output";
        return std::nullopt;
    }
    const auto span = parseSpan(given.from, given.to, given.fps, error);
    // The count is checked against the full span, since each shard is a part of that span.
    if (!span || !fitsShards(*span, part->count, error)) return std::nullopt;
    return ShardRequest{.span = *span, .shard = *part, .folder = *folder};
}

std::optional<StillRequest> stillRequestOf(const Given& given, const std::vector<process::Argument>& arguments,
                                           std::string& error) {
    // A still is one moment, so span options are refused instead of being ignored.
    if (!given.from.empty() || !given.to.empty() || !given.fps.empty()) {
        error = "--from, --to and --fps go with --video or --frames; a still takes --at (see --help)";
        return std::nullopt;
    }
    if (!given.at) {
        error = "which moment? give --at SECONDS, or --video OUT.mp4 for a span (see --help)";
        return std::nullopt;
    }
    const auto moment = secondsInSong(*given.at, error);
    if (!moment) return std::nullopt;
    const auto output = process::outputOf(arguments, "OUT.png", error);
    if (!output) return std::nullopt;
    // One frame at the moment itself: floor(moment * sampleRate).
    return StillRequest{.span = {.from = *moment, .fps = {1, 0}, .frameCount = 1}, .output = *output};
}

// What a span into --video or --frames and a join share: the output, its
// container and the span.
struct SpanOutput {
    std::string output;
    Container container = Container::mp4;
    Span span;
};

std::optional<SpanOutput> spanOutputOf(const Given& given, const std::vector<process::Argument>& arguments,
                                       Size size, std::string& error) {
    // Called only with --video or --frames given, so one of the two dereferences holds; the
    // option's name is used in the messages.
    const std::string& output = given.video ? *given.video : *given.frames;
    const char* option = given.video ? "--video" : "--frames";
    if (given.at) {
        error = std::string("--at draws one still; ") + option + " takes --from and --to";
        return std::nullopt;
    }
    // The output is the option's own value, so a plain argument (empty name) or -o/--output given
    // beside it is refused, quoting the extra value.
    for (const process::Argument& argument : arguments) {
        if (argument.name.empty() || argument.name == "--output") {
            error = std::string("give the output to ") + option + " alone, not also as " + process::quoted(argument.value);
            return std::nullopt;
        }
    }
    if (output.empty()) {
        error = "the output path is empty";
        return std::nullopt;
    }
    Container container = Container::mp4;
    // Only a video has a container, chosen by its name's ending, and its size is checked against
    // it before the span is read; --frames keeps the mp4 default.
    if (given.video) {
        const auto named = containerOf(*given.video);
        if (!named) {
            error = "cannot encode " + process::quoted(*given.video) +
                    ": give a name ending in .mp4 (H.264 and AAC) or .mkv (lossless FFV1 and FLAC)";
            return std::nullopt;
        }
        container = *named;
        if (!fitsContainer(size, container, error)) return std::nullopt;
    }
    // The span is read last, so errors about the output and the container are reported first.
    const auto span = parseSpan(given.from, given.to, given.fps, error);
    if (!span) return std::nullopt;
    return SpanOutput{.output = output, .container = container, .span = *span};
}

std::optional<SpanRequest> spanRequestOf(const Given& given, const std::vector<process::Argument>& arguments,
                                         Size size, std::string& error) {
    const auto spanOutput = spanOutputOf(given, arguments, size, error);
    if (!spanOutput) return std::nullopt;
    // Into records which of the two options named the output.
    return SpanRequest{.into = given.video ? SpanRequest::Into::video : SpanRequest::Into::frames,
                       .span = spanOutput->span,
                       .container = spanOutput->container,
                       .output = spanOutput->output};
}

// A join always has --video: parseRequest refuses one without.
std::optional<JoinRequest> joinRequestOf(const Given& given, const std::vector<process::Argument>& arguments,
                                         Size size, std::string& error) {
    // parseRequest reaches here only with --join and --shards given, so both dereferences below
    // hold.
    const auto spanOutput = spanOutputOf(given, arguments, size, error);
    if (!spanOutput) return std::nullopt;
    // The count follows the same rules as N in --shard: a whole number from 1 to 999999.
    const auto count = positiveCount(*given.shards);
    if (!count) {
        error = "bad shard count " + process::quoted(*given.shards) + ": give the number of shards, like 4";
        return std::nullopt;
    }
    // Checked against the full span, as each shard's own run is through fitsShards.
    if (!fitsShards(spanOutput->span, *count, error)) return std::nullopt;
    // An empty name would put the shards' paths at the root ("/shard-1-of-4.mkv").
    if (given.join->empty()) {
        error = "the shards' folder is empty: give --join FOLDER";
        return std::nullopt;
    }
    return JoinRequest{.span = spanOutput->span,
                       .shardCount = *count,
                       .folder = *given.join,
                       .container = spanOutput->container,
                       .output = spanOutput->output};
}

// Sets the mode on a request that already holds the size. A failed mode yields no request; the
// mode's function has already put the reason in error.
template <typename Mode>
std::optional<Request> withMode(Request request, std::optional<Mode> mode) {
    if (!mode) return std::nullopt;
    request.mode = std::move(*mode);
    return request;
}

}  // namespace

std::optional<Decimal> parseSeconds(const std::string& text, std::string& error) {
    const std::size_t colon = text.find(':');
    // Whole-number parts are capped at 9 digits: far past the song, and no overflow.
    if (colon == std::string::npos) {
        auto seconds = parseDecimal(text, 9);
        if (!seconds) error = "bad moment " + process::quoted(text) + ": " + momentForms;
        return seconds;
    }
    const std::string minutesText = text.substr(0, colon);
    // After a colon, the seconds' whole part may have at most 2 digits, so "1:075" is refused.
    auto seconds = parseDecimal(text.substr(colon + 1), 2);
    if (!isDigits(minutesText, 9) || !seconds) {
        error = "bad moment " + process::quoted(text) + ": " + momentForms;
        return std::nullopt;
    }
    // Compared as exact integers: with d decimals, 60 seconds is 60 * 10^d, so 59.99 (5999, d = 2)
    // passes and 60.0 (600, d = 1) is refused.
    if (seconds->numerator >= 60 * powerOfTen(seconds->digits)) {
        error = "bad moment " + process::quoted(text) + ": the seconds after the colon must be below 60";
        return std::nullopt;
    }
    const Wide minutes = std::stoull(minutesText);
    // For example, "1:03.5" reads the seconds as 35 with 1 decimal and the minutes as 1, so 35 + 1
    // * 60 * 10 = 635, that is 63.5 s. The 128-bit arithmetic leaves room for 9-digit minutes
    // scaled by 60 and a power of ten.
    seconds->numerator += minutes * 60 * powerOfTen(seconds->digits);
    return seconds;
}

std::optional<std::uint32_t> parseMoment(const std::string& text, std::string& error) {
    const auto seconds = secondsInSong(text, error);
    if (!seconds) return std::nullopt;
    // secondsInSong has refused positions at or past songFrames, so the position returned is below
    // it.
    return static_cast<std::uint32_t>(positionOf(*seconds));
}

std::optional<Decimal> parseFrameRate(const std::string& text, std::string& error) {
    auto rate = parseDecimal(text, 4);
    // More than 3 decimals, zero and rates above 1000 are refused, with the bound scaled like the
    // numerator: "29.97" is 2997 over 10^2, within 100000; "1000.5" is 10005 over 10, above 10000.
    if (!rate || rate->digits > 3 || rate->numerator == 0 || rate->numerator > 1000 * powerOfTen(rate->digits)) {
        error = "bad frame rate " + process::quoted(text) + ": give frames per second above 0 and up to 1000, like 30 or 29.97";
        return std::nullopt;
    }
    return rate;
}

std::optional<Span> parseSpan(const std::string& fromText, const std::string& toText, const std::string& fpsText,
                              std::string& error) {
    // Defaults: 60 frames per second, and from left at Decimal's default; each is replaced only by
    // a non-empty option.
    Decimal fps{60, 0}, from;
    if (!fpsText.empty()) {
        const auto rate = parseFrameRate(fpsText, error);
        if (!rate) return std::nullopt;
        fps = *rate;
    }
    if (!fromText.empty()) {
        const auto seconds = secondsInSong(fromText, error);
        if (!seconds) return std::nullopt;
        from = *seconds;
    }
    // The span from the start to the song's end, songFrames / sampleRate seconds, passed to
    // spanUntil as that fraction; --to can only shorten it.
    Span span = spanUntil(from, fps, timing::songFrames, timing::sampleRate);
    if (!toText.empty()) {
        const auto to = parseSeconds(toText, error);
        if (!to) return std::nullopt;
        // Past the end when to / 10^d exceeds songFrames / sampleRate, tested as to * sampleRate >
        // songFrames * 10^d with no division; a --to exactly at the end is accepted.
        if (to->numerator * timing::sampleRate > Wide{timing::songFrames} * powerOfTen(to->digits)) {
            error = "the moment " + process::quoted(toText) + " is past the song's end, " + songEndText() +
                    "; leave out --to to go to the end";
            return std::nullopt;
        }
        // Both moments are scaled to the same number of decimals. From 1.5 (15, d = 1) and to 2
        // (2, d = 0) compare 2 * 10 = 20 against 15 * 1 = 15, so the span is not empty.
        const Wide toScaled = to->numerator * powerOfTen(span.from.digits);
        const Wide fromScaled = span.from.numerator * powerOfTen(to->digits);
        if (toScaled <= fromScaled) {
            error = "the span from " + process::quoted(fromText.empty() ? std::string("0") : fromText) + " to " +
                    process::quoted(toText) + " is empty: --to must come after --from";
            return std::nullopt;
        }
        // The frames whose moments come before --to, with --to passed as its numerator over 10^d;
        // the min keeps the count within the song's end as well.
        span.frameCount = std::min(span.frameCount, spanUntil(from, fps, to->numerator, powerOfTen(to->digits)).frameCount);
    }
    return span;
}

std::optional<Size> parseSize(const std::string& text, std::string& error) {
    // Either case of x separates width from height; with no x, both stay empty and the general
    // size error follows.
    const std::size_t x = text.find_first_of("xX");
    auto number = [](const std::string& s) -> std::optional<long> {
        // Nine digits at most, so std::stol fits even in a 32-bit long and the later cast to int
        // keeps the value.
        if (!isDigits(s, 9)) return std::nullopt;
        return std::stol(s);
    };
    std::optional<long> w, h;
    if (x != std::string::npos) {
        w = number(text.substr(0, x));
        h = number(text.substr(x + 1));
    }
    if (!w || !h) {
        error = "bad size " + process::quoted(text) + ": give width x height in pixels, like 1280x720";
        return std::nullopt;
    }
    // "0x720" reads as two numbers but is refused here.
    if (*w <= 0 || *h <= 0) {
        error = "bad size " + process::quoted(text) + ": width and height must be positive";
        return std::nullopt;
    }
    return Size{static_cast<int>(*w), static_cast<int>(*h)};
}

std::optional<Shard> parseShard(const std::string& text, std::string& error) {
    const std::size_t slash = text.find('/');
    // With no slash, substr takes the whole text as K and N is missing, so "2" alone is refused;
    // "2/4" gives K = 2 and N = 4.
    const auto index = positiveCount(text.substr(0, slash));
    const auto count = slash == std::string::npos ? std::nullopt : positiveCount(text.substr(slash + 1));
    if (!index || !count) {
        error = "bad shard " + process::quoted(text) + ": give K/N, the K-th of N shards, like 2/4 (K from 1 to N)";
        return std::nullopt;
    }
    // "5/4" is refused here; a K of 0 never gets this far, since positiveCount refuses it.
    if (*index > *count) {
        error = "bad shard " + process::quoted(text) + ": K must be from 1 to N, so at most " + std::to_string(*count);
        return std::nullopt;
    }
    return Shard{*index, *count};
}

// Which mode the options ask for, the conflicts between modes refused here;
// each mode's own function reads its values.
std::optional<Request> parseRequest(const std::vector<std::string>& args, std::string& error) {
    const auto arguments = process::scanArguments(args, optionSpecs, error);
    if (!arguments) return std::nullopt;
    Request request;
    Given given;
    for (const process::Argument& argument : *arguments) {
        const std::string& name = argument.name;
        // Returns the request as it stands, with no mode set, before later options are read or any
        // mode is checked; a bad --size given before --help still fails.
        if (name == "--help") return request;
        // --size is the only value read during the scan, since the video and join checks need the
        // size.
        if (name == "--size") {
            auto size = parseSize(argument.value, error);
            if (!size) return std::nullopt;
            request.size = *size;
        }
        // A repeated option keeps its last value, as each assignment replaces the one before.
        if (name == "--at") given.at = argument.value;
        if (name == "--video") given.video = argument.value;
        if (name == "--frames") given.frames = argument.value;
        if (name == "--from") given.from = argument.value;
        if (name == "--to") given.to = argument.value;
        if (name == "--fps") given.fps = argument.value;
        if (name == "--shard") given.shard = argument.value;
        if (name == "--join") given.join = argument.value;
        if (name == "--shards") given.shards = argument.value;
    }
    // The order of these tests decides which error a mix of options gets: --shard first, with its
    // conflicts refused in shardRequestOf; then a join's three options; then --video against
    // --frames; with no output option, a still.
    if (given.shard) return withMode(request, shardRequestOf(given, *arguments, error));
    // --join or --shards alone, or either one without --video, is refused here, which
    // joinRequestOf relies on.
    if ((given.join || given.shards) && (!given.join || !given.shards || !given.video)) {
        error = "a join takes --join FOLDER, --shards N and --video OUT.mkv|OUT.mp4";
        return std::nullopt;
    }
    if (given.video && given.frames) {
        error = "give --video or --frames, not both";
        return std::nullopt;
    }
    if (!given.video && !given.frames) return withMode(request, stillRequestOf(given, *arguments, error));
    // The join is tested before a plain span, since both carry --video.
    if (given.join) return withMode(request, joinRequestOf(given, *arguments, request.size, error));
    return withMode(request, spanRequestOf(given, *arguments, request.size, error));
}

std::string usage() {
    // The text is built from the timing constants, the song's end and stopGraceSeconds, so the
    // numbers it shows follow them.
    const std::string rate = std::to_string(timing::sampleRate);
    const std::string name = process::programName();
    return "Usage: " + name + " --at MOMENT [--size WxH] [-o] OUT.png\n"
           "  or:  " + name + " --video OUT.mp4|OUT.mkv [--size WxH] [--fps N] [--from TIME] [--to TIME]\n"
           "  or:  " + name + " --frames DIR [--size WxH] [--fps N] [--from TIME] [--to TIME]\n"
           "  or:  " + name + " --shard K/N [-o] FOLDER [--size WxH] [--fps N] [--from TIME] [--to TIME]\n"
           "  or:  " + name + " --join FOLDER --shards N --video OUT.mp4|OUT.mkv [--size WxH] [--fps N] [--from TIME] [--to TIME]\n"
           "\n"
           "Draws what the piece shows, with no window and no GPU needed (OpenGL\n"
           "through EGL; Mesa's llvmpipe will do): the frame of one moment as a PNG\n"
           "image, or a span of the piece as a video with the song as its sound track,\n"
           "or as numbered PNG files.\n"
           "\n"
           "  --at MOMENT    the moment in the song, as seconds (12, 63.5, .25) or as\n"
           "                 minutes:seconds (1:03.5). The picture is that of playback\n"
           "                 position floor(seconds x " + rate + "), turned into pattern time\n"
           "                 exactly as the full-screen programs do (position / " +
           std::to_string(timing::patternTimeUnit) + ").\n"
           "                 The song runs from 0 to " + songEndText() + ";\n"
           "                 its last position is " + std::to_string(timing::songFrames - 1) + ".\n"
           "  --size WxH     image size in pixels, default 1280x720. Sizes that are not\n"
           "                 16:9 are drawn too, with a note that the framing then\n"
           "                 differs from the piece's. The driver limits each side.\n"
           "  -o, --output OUT.png\n"
           "                 where to write the still; OUT.png alone does the same.\n"
           "                 - writes it to standard output, which must not be a\n"
           "                 terminal.\n"
           "  --video OUT.mp4|OUT.mkv\n"
           "                 a video of the span through ffmpeg (Debian package ffmpeg):\n"
           "                 .mp4 holds H.264 (yuv420p, so an even width and height)\n"
           "                 and AAC; .mkv holds lossless FFV1 and FLAC, whose sound is\n"
           "                 the song in 24 bits (rounded, clipped). The sound track is\n"
           "                 the song's frames over the same span, as long as the video.\n"
           "  --frames DIR   the span as PNG files DIR/000000.png, DIR/000001.png, ...\n"
           "                 (DIR is made when missing; no sound). What stands under a\n"
           "                 frame's name, a symlink included, is replaced, never\n"
           "                 written through.\n"
           "  --fps N        frames per second of the span, default 60; up to 1000,\n"
           "                 at most 3 decimals (29.97).\n"
           "  --from TIME, --to TIME\n"
           "                 the span, as --at takes moments; default the whole song.\n"
           "                 Frame i shows the moment from + i/N exactly as --at shows\n"
           "                 it, for every i whose moment is before --to.\n"
           "  --shard K/N    one of N parts of the span, for machines that draw in\n"
           "                 parallel: the K-th of N runs of frames that differ in\n"
           "                 length by one at most, showing the moments they show in\n"
           "                 the whole span. Writes FOLDER/shard-K-of-N.mkv (lossless,\n"
           "                 no sound; whole or not at all, so a stopped or failed\n"
           "                 shard is simply missing) and keeps FOLDER/shard-K-of-N.progress\n"
           "                 up to date (\"drawing 3 of 5 (span: 20 frames)\",\n"
           "                 \"done 5 of 5 ...\", \"failed ...\", \"stopped ...\").\n"
           "  --join FOLDER --shards N\n"
           "                 the video of the span from the N shards in FOLDER, made\n"
           "                 with the same --size, --fps, --from and --to: the same\n"
           "                 file one --video run would write, the song's sound over\n"
           "                 the whole span. Missing shards, or shards of another span,\n"
           "                 size or rate, are named in one line and nothing is written;\n"
           "                 a join that is stopped writes nothing either.\n"
           "  --             ends the options (for a name that begins with a dash)\n"
           "  -h, --help     this text.\n"
           "\n"
           "Options also take the form --at=12. Files are written beside their target\n"
           "under a temporary name and renamed when complete, so a failed run leaves\n"
           "no partial file; a symlink is written through, an existing file keeps its\n"
           "mode, and a FIFO or a device is written directly.\n"
           "A span, a shard or a join shows its progress on standard error: a bar on a\n"
           "terminal, else a line now and then. Ctrl-C (SIGINT) or SIGTERM stops it\n"
           "after the current frame and finishes the video (or the frames) with what\n"
           "was drawn, sound as long as the picture (to within one of the codec's\n"
           "sound frames, 0.1 s at most); a shard or a join writes nothing then. A\n"
           "second Ctrl-C ends it at once, leaving no partial file. An ffmpeg that\n"
           "has not finished " + std::to_string(stopGraceSeconds) +
           " s after the stop is ended, and nothing is written. A\n"
           "video that ffmpeg did not write whole fails with the line in which ffmpeg\n"
           "gives the reason.\n"
           "\n"
           "Bad input gets one line on standard error. Exit status: 0 when written;\n"
           "2 for a bad command line (an unknown option, a bad moment, span, rate or\n"
           "size, a size beyond the driver's limit, an ending it cannot encode, binary\n"
           "data headed for a terminal); 1 when the output cannot be written, ffmpeg\n"
           "is missing or fails, no GL context can be had or the shader does not\n"
           "build; 130 (SIGINT) or 143 (SIGTERM) when stopped early, with what was\n"
           "drawn kept (a shard or a join keeps nothing).\n"
           "The first run on a machine compiles the scene shader, which takes up to a\n"
           "minute on llvmpipe; Mesa caches it for later runs. A 1280x720 frame then\n"
           "takes several seconds on llvmpipe.\n";
}

}  // namespace capture
