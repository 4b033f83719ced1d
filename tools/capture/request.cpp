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

const char* momentForms = "give seconds (12.5) or minutes:seconds (1:03.5)";

constexpr process::OptionSpec optionSpecs[] = {
    {"--at", nullptr, true},     {"--size", nullptr, true}, {"--output", "-o", true},
    {"--video", nullptr, true},  {"--frames", nullptr, true}, {"--fps", nullptr, true},
    {"--from", nullptr, true},   {"--to", nullptr, true},
    {"--shard", nullptr, true},  {"--join", nullptr, true}, {"--shards", nullptr, true},
};

std::string outsideTheSong(const std::string& text) {
    return "the moment " + process::quoted(text) + " is outside the song, which runs from 0 to " + songEndText() +
           "; its last position is " + std::to_string(songFrames - 1);
}

// Every shard has a frame at least.
bool fitsShards(const Span& span, std::uint32_t shards, std::string& error) {
    if (shards <= span.frameCount) return true;
    error = "cannot split " + std::to_string(span.frameCount) + " frames into " + std::to_string(shards) +
            " shards: give at most " + std::to_string(span.frameCount);
    return false;
}

// A whole number of up to 6 digits, above 0.
std::optional<std::uint32_t> positiveCount(const std::string& text) {
    if (text.empty() || text.size() > 6) return std::nullopt;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const auto value = static_cast<std::uint32_t>(std::stoul(text));
    if (value == 0) return std::nullopt;
    return value;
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
    const std::string secondsText = text.substr(colon + 1);
    bool minutesOk = !minutesText.empty() && minutesText.size() <= 9;
    for (char c : minutesText) minutesOk = minutesOk && std::isdigit(static_cast<unsigned char>(c));
    auto seconds = parseDecimal(secondsText, 2);
    if (!minutesOk || !seconds) {
        error = "bad moment " + process::quoted(text) + ": " + momentForms;
        return std::nullopt;
    }
    if (seconds->numerator >= 60 * powerOfTen(seconds->digits)) {
        error = "bad moment " + process::quoted(text) + ": the seconds after the colon must be below 60";
        return std::nullopt;
    }
    const Wide minutes = std::stoull(minutesText);
    seconds->numerator += minutes * 60 * powerOfTen(seconds->digits);
    return seconds;
}

std::optional<std::uint32_t> parseMoment(const std::string& text, std::string& error) {
    const auto seconds = parseSeconds(text, error);
    if (!seconds) return std::nullopt;
    const Wide position = positionOf(*seconds);
    if (position >= songFrames) {
        error = outsideTheSong(text);
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(position);
}

std::optional<Decimal> parseFrameRate(const std::string& text, std::string& error) {
    auto rate = parseDecimal(text, 4);
    if (!rate || rate->digits > 3 || rate->numerator == 0 || rate->numerator > 1000 * powerOfTen(rate->digits)) {
        error = "bad frame rate " + process::quoted(text) + ": give frames per second above 0 and up to 1000, like 30 or 29.97";
        return std::nullopt;
    }
    return rate;
}

std::optional<Span> parseSpan(const std::string& fromText, const std::string& toText, const std::string& fpsText,
                              std::string& error) {
    Decimal fps{60, 0}, from;
    if (!fpsText.empty()) {
        const auto rate = parseFrameRate(fpsText, error);
        if (!rate) return std::nullopt;
        fps = *rate;
    }
    if (!fromText.empty()) {
        const auto seconds = parseSeconds(fromText, error);
        if (!seconds) return std::nullopt;
        if (positionOf(*seconds) >= songFrames) {
            error = outsideTheSong(fromText);
            return std::nullopt;
        }
        from = *seconds;
    }
    Span span = spanUntil(from, fps, songFrames, sampleRate);
    if (!toText.empty()) {
        const auto to = parseSeconds(toText, error);
        if (!to) return std::nullopt;
        if (to->numerator * sampleRate > Wide{songFrames} * powerOfTen(to->digits)) {
            error = "the moment " + process::quoted(toText) + " is past the song's end, " + songEndText() +
                    "; leave out --to to go to the end";
            return std::nullopt;
        }
        const Wide toScaled = to->numerator * powerOfTen(span.from.digits);
        const Wide fromScaled = span.from.numerator * powerOfTen(to->digits);
        if (toScaled <= fromScaled) {
            error = "the span from " + process::quoted(fromText.empty() ? std::string("0") : fromText) + " to " +
                    process::quoted(toText) + " is empty: --to must come after --from";
            return std::nullopt;
        }
        span.frameCount = std::min(span.frameCount, spanUntil(from, fps, to->numerator, powerOfTen(to->digits)).frameCount);
    }
    return span;
}

std::optional<Size> parseSize(const std::string& text, std::string& error) {
    const std::size_t x = text.find_first_of("xX");
    auto number = [](const std::string& s) -> std::optional<long> {
        if (s.empty() || s.size() > 9) return std::nullopt;
        for (char c : s)
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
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
    if (*w <= 0 || *h <= 0) {
        error = "bad size " + process::quoted(text) + ": width and height must be positive";
        return std::nullopt;
    }
    return Size{static_cast<int>(*w), static_cast<int>(*h)};
}

std::optional<Shard> parseShard(const std::string& text, std::string& error) {
    const std::size_t slash = text.find('/');
    const auto index = positiveCount(text.substr(0, slash));
    const auto count = slash == std::string::npos ? std::nullopt : positiveCount(text.substr(slash + 1));
    if (!index || !count) {
        error = "bad shard " + process::quoted(text) + ": give K/N, the K-th of N shards, like 2/4 (K from 1 to N)";
        return std::nullopt;
    }
    if (*index > *count) {
        error = "bad shard " + process::quoted(text) + ": K must be from 1 to N, so at most " + std::to_string(*count);
        return std::nullopt;
    }
    return Shard{*index, *count};
}

std::optional<Request> parseRequest(const std::vector<std::string>& args, std::string& error) {
    const auto arguments = process::scanArguments(args, optionSpecs, error);
    if (!arguments) return std::nullopt;
    Request request;
    std::optional<std::string> at, video, frames, shard, join, shards;
    std::string from, to, fps;
    for (const process::Argument& argument : *arguments) {
        const std::string& name = argument.name;
        if (name == "--help") return request;
        if (name == "--size") {
            auto size = parseSize(argument.value, error);
            if (!size) return std::nullopt;
            request.size = *size;
        }
        if (name == "--at") at = argument.value;
        if (name == "--video") video = argument.value;
        if (name == "--frames") frames = argument.value;
        if (name == "--from") from = argument.value;
        if (name == "--to") to = argument.value;
        if (name == "--fps") fps = argument.value;
        if (name == "--shard") shard = argument.value;
        if (name == "--join") join = argument.value;
        if (name == "--shards") shards = argument.value;
    }
    if (shard) {
        if (at || video || frames || join || shards) {
            error = "--shard K/N draws one shard into a folder; a join takes --join FOLDER --shards N --video OUT";
            return std::nullopt;
        }
        const auto part = parseShard(*shard, error);
        if (!part) return std::nullopt;
        const auto folder = process::outputOf(*arguments, "FOLDER", error);
        if (!folder) return std::nullopt;
        if (*folder == "-") {
            error = "a shard goes into a folder, not to standard output";
            return std::nullopt;
        }
        const auto span = parseSpan(from, to, fps, error);
        if (!span || !fitsShards(*span, part->count, error)) return std::nullopt;
        request.mode = ShardRequest{.span = *span, .shard = *part, .folder = *folder};
        return request;
    }
    if ((join || shards) && (!join || !shards || !video)) {
        error = "a join takes --join FOLDER, --shards N and --video OUT.mkv|OUT.mp4";
        return std::nullopt;
    }
    if (video && frames) {
        error = "give --video or --frames, not both";
        return std::nullopt;
    }
    if (!video && !frames) {
        if (!from.empty() || !to.empty() || !fps.empty()) {
            error = "--from, --to and --fps go with --video or --frames; a still takes --at (see --help)";
            return std::nullopt;
        }
        if (!at) {
            error = "which moment? give --at SECONDS, or --video OUT.mp4 for a span (see --help)";
            return std::nullopt;
        }
        if (!parseMoment(*at, error)) return std::nullopt;
        const auto output = process::outputOf(*arguments, "OUT.png", error);
        if (!output) return std::nullopt;
        // One frame at the moment itself: floor(moment * sampleRate).
        const Span still{.from = *parseSeconds(*at, error), .fps = {1, 0}, .frameCount = 1};
        request.mode = StillRequest{.span = still, .output = *output};
        return request;
    }

    const std::string& output = video ? *video : *frames;
    const char* option = video ? "--video" : "--frames";
    if (at) {
        error = std::string("--at draws one still; ") + option + " takes --from and --to";
        return std::nullopt;
    }
    for (const process::Argument& argument : *arguments) {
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
    if (video) {
        const auto named = containerOf(*video);
        if (!named) {
            error = "cannot encode " + process::quoted(*video) +
                    ": give a name ending in .mp4 (H.264 and AAC) or .mkv (lossless FFV1 and FLAC)";
            return std::nullopt;
        }
        container = *named;
        if (!fitsContainer(request.size, container, error)) return std::nullopt;
    }
    auto span = parseSpan(from, to, fps, error);
    if (!span) return std::nullopt;
    if (join) {
        const auto count = parseShard("1/" + *shards, error);
        if (!count) {
            error = "bad shard count " + process::quoted(*shards) + ": give the number of shards, like 4";
            return std::nullopt;
        }
        if (!fitsShards(*span, count->count, error)) return std::nullopt;
        // An empty name would put the shards' paths at the root ("/shard-1-of-4.mkv").
        if (join->empty()) {
            error = "the shards' folder is empty: give --join FOLDER";
            return std::nullopt;
        }
        request.mode = JoinRequest{
            .span = *span, .shardCount = count->count, .folder = *join, .container = container, .output = output};
        return request;
    }
    request.mode = SpanRequest{.into = video ? SpanRequest::Into::video : SpanRequest::Into::frames,
                               .span = *span, .container = container, .output = output};
    return request;
}

std::string usage() {
    const std::string rate = std::to_string(sampleRate);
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
           std::to_string(patternTimeUnit) + ").\n"
           "                 The song runs from 0 to " + songEndText() + ";\n"
           "                 its last position is " + std::to_string(songFrames - 1) + ".\n"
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
