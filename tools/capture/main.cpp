// tarnwick-capture: a still of any moment of the piece as a PNG, or a span of
// it as a video with the song as its sound track or as numbered PNG files, a
// shard of a span, or the join of a span's shards, drawn by the scene shader
// through the headless renderer with the clock and the uniforms of the
// full-screen programs. Run with --help for its use.
//
// Order of work: read the request, make the sink (so that an unwritable path
// or a missing ffmpeg fails before the slow part), make the source (open the
// GL, check the size against the driver and build the shader; or check the
// shards), then run the pipeline (pipeline.h) and say how it ended. Any
// failure removes the temporary files (see safe_output.h); a span, a shard or
// a join stops at a signal after the current frame.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "command_line.h"
#include "drawing.h"
#include "exit_status.h"
#include "pipeline.h"
#include "program_name.h"
#include "progress.h"
#include "request.h"
#include "safe_output.h"
#include "signals.h"
#include "sinks.h"
#include "sources.h"
#include "standard_streams.h"
#include "time_left.h"

namespace capture {

namespace {

// One line on standard error, after the program's name.
void say(const std::string& line) { std::fprintf(stderr, "%s: %s\n", process::programName(), line.c_str()); }

int fail(int status, const std::string& message) {
    say(message);
    return status;
}

// Before the scene shader's build, which can take a minute.
void sayBuilding(const std::string& driver) { say("building the scene shader (" + driver + ")"); }

// A sink's word on a fault that costs only a report (sinks.h).
void sayNote(const std::string& note) { say("note: " + note); }

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "0:24.000 to 0:40.000": the moments of a span's first `frames` frames.
std::string spanText(const Span& span, std::uint32_t frames) {
    return formatPosition(framePosition(span, 0)) + " to " + formatPosition(framePosition(span, frames));
}

// The exit status of a run that did not complete: a stop's, or a failure's.
int statusOf(Outcome outcome) {
    const bool stopped = outcome == Outcome::stopped || outcome == Outcome::refused || outcome == Outcome::aborted;
    return stopped && process::signalSeen ? process::exitStoppedBy(process::signalSeen) : process::exitFailure;
}

int captureStill(const Request& request, const StillRequest& still) {
    std::string error;
    int status = 0;
    auto sink = openPngFile(still.output, request.size, error, status);
    if (!sink) return fail(status, error);
    const auto start = std::chrono::steady_clock::now();
    auto drawing = openDrawing(request.size, error, status, sayBuilding);
    if (!drawing) return fail(status, error);
    const std::uint32_t position = framePosition(still.span, 0);
    std::fprintf(stderr, "%s: rendering %s (position %u, pattern time %.6f) at %dx%d\n", process::programName(),
                 formatPosition(position).c_str(), position, static_cast<double>(timing::patternTime(position)),
                 request.size.width, request.size.height);
    // A still keeps nothing of a stop: a signal ends it at once, leaving no file.
    double drawSeconds = 0;
    const RunResult result = runPipeline(*drawnFrames(*drawing, still.span), *sink,
                                         [&](std::uint32_t, double seconds) { drawSeconds = seconds; }, error);
    if (result.outcome != Outcome::complete) return fail(statusOf(result.outcome), error);
    std::fprintf(stderr, "%s: wrote %s (%dx%d; frame %.2f s, total %.2f s)\n", process::programName(),
                 sink->name().c_str(), request.size.width, request.size.height, drawSeconds, secondsSince(start));
    return process::exitSuccess;
}

// A span, or a shard of one: the frames drawn, the progress shown, and a stop
// keeping what its sink keeps.
int captureDrawnSpan(const Request& request, const Span& span, std::unique_ptr<FrameSink> sink) {
    std::string error;
    int status = 0;
    auto drawing = openDrawing(request.size, error, status, sayBuilding);
    if (!drawing) return fail(status, error);
    stopOnSignals();
    std::fprintf(stderr, "%s: drawing %u frames at %dx%d, %s fps, %s, into %s\n", process::programName(),
                 span.frameCount, request.size.width, request.size.height, pointText(span.fps).c_str(),
                 spanText(span, span.frameCount).c_str(), sink->name().c_str());
    const auto start = std::chrono::steady_clock::now();
    // The time left weighs each frame by the scene's cost at its moment (the
    // join's frames are decoded, and take the pace so far).
    TimeLeft timeLeft = timeLeftOf(span);
    const auto secondsLeftNow = [&](std::uint32_t done, double seconds) { return secondsLeft(timeLeft, done, seconds); };
    const RunResult result =
        runPipeline(*drawnFrames(*drawing, span), *sink, progressOnStandardError(span.frameCount, secondsLeftNow), error);
    finishProgress();
    const std::uint32_t written = result.framesWritten;
    if (result.outcome == Outcome::stopped) {
        std::fprintf(stderr, "%s: stopped by %s after %u of %u frames; wrote %s with those (%s)\n",
                     process::programName(), process::signalSeen == SIGINT ? "SIGINT" : "SIGTERM", written,
                     span.frameCount, sink->name().c_str(), spanText(span, written).c_str());
        return process::exitStoppedBy(process::signalSeen);
    }
    if (result.outcome != Outcome::complete) return fail(statusOf(result.outcome), error);
    const double seconds = secondsSince(start);
    std::fprintf(stderr, "%s: wrote %s (%u frames, %s, in %s: %.2f frames per second)\n", process::programName(),
                 sink->name().c_str(), written, spanText(span, written).c_str(), formatDuration(seconds).c_str(),
                 written / seconds);
    return process::exitSuccess;
}

int captureSpan(const Request& request, const SpanRequest& asked) {
    std::string error;
    int status = 0;
    auto sink = asked.into == SpanRequest::Into::video
                    ? openVideoFile({.path = asked.output, .container = asked.container, .size = request.size,
                                     .span = asked.span},
                                    error, status)
                    : openNumberedPngs(asked.output, asked.span.frameCount, request.size, error, status);
    if (!sink) return fail(status, error);
    return captureDrawnSpan(request, asked.span, std::move(sink));
}

int captureShard(const Request& request, const ShardRequest& asked) {
    std::string error;
    int status = 0;
    auto sink = openShardFile(asked.folder, asked.span, asked.shard, request.size, sayNote, error, status);
    if (!sink) return fail(status, error);
    return captureDrawnSpan(request, shardSpan(asked.span, asked.shard), std::move(sink));
}

int joinShards(const Request& request, const JoinRequest& asked) {
    std::string error;
    int status = 0;
    auto sink = openVideoFile({.path = asked.output, .container = asked.container, .size = request.size,
                               .span = asked.span, .wholeOnly = true},
                              error, status);
    if (!sink) return fail(status, error);
    auto source = openShardFrames(asked.folder, asked.shardCount, asked.span, request.size, error, status);
    if (!source) return fail(status, error);
    stopOnSignals();
    std::fprintf(stderr, "%s: joining %u shards of %u frames into %s\n", process::programName(), asked.shardCount,
                 asked.span.frameCount, sink->name().c_str());
    const RunResult result =
        runPipeline(*source, *sink, progressOnStandardError(asked.span.frameCount), error);
    finishProgress();
    if (result.outcome != Outcome::complete) return fail(statusOf(result.outcome), error);
    std::fprintf(stderr, "%s: wrote %s (%u frames from %u shards)\n", process::programName(), sink->name().c_str(),
                 result.framesWritten, asked.shardCount);
    return process::exitSuccess;
}

}  // namespace

}  // namespace capture

int main(int argc, char** argv) {
    using namespace capture;
    process::setProgramName("tarnwick-capture");
    process::openStandardDescriptors();
    process::removeTemporaryFilesOnSignals();
    std::string error;
    const auto request = parseRequest({argv + 1, argv + argc}, error);
    if (!request) return fail(process::exitUsage, error);
    if (std::holds_alternative<HelpRequest>(request->mode))
        return process::writeHelp(process::programName(), usage().c_str());
    const int width = request->size.width;
    const int height = request->size.height;
    if (static_cast<long long>(width) * 9 != static_cast<long long>(height) * 16)
        std::fprintf(stderr,
                     "%s: note: %dx%d is not 16:9; the piece is framed for 16:9, so the "
                     "framing of this image differs from the piece's\n",
                     process::programName(), width, height);
    return std::visit(
        [&](const auto& mode) -> int {
            using Mode = std::decay_t<decltype(mode)>;
            if constexpr (std::is_same_v<Mode, StillRequest>) return captureStill(*request, mode);
            if constexpr (std::is_same_v<Mode, SpanRequest>) return captureSpan(*request, mode);
            if constexpr (std::is_same_v<Mode, ShardRequest>) return captureShard(*request, mode);
            if constexpr (std::is_same_v<Mode, JoinRequest>) return joinShards(*request, mode);
            return process::exitSuccess;  // help, answered above
        },
        request->mode);
}
