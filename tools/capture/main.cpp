// tarnwick-capture: a still of any moment of the piece as a PNG, or a span of
// it as a video with the song as its sound track or as numbered PNG files,
// drawn by the scene shader through the headless renderer with the clock and
// the uniforms of the full-screen programs. Run with --help for its use.
//
// Order of work: parse the command line, open the output (so an unwritable
// path or a missing ffmpeg fails before the slow part), open the GL, check the
// size against the driver, build the shader, draw, and commit the output. Any
// failure removes the temporary file (see safe_output.h); a span stops at a
// signal after the current frame and keeps what was drawn.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "capture_args.h"
#include "command_line.h"
#include "drawing.h"
#include "png_writer.h"
#include "progress.h"
#include "safe_output.h"
#include "shard.h"
#include "shard_join.h"
#include "shard_output.h"
#include "span_capture.h"
#include "standard_streams.h"
#include "time_left.h"

namespace {

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "tarnwick-capture: %s\n", message.c_str());
    return status;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int captureStill(const capture::Options& options) {
    std::string error;
    int status = 0;
    auto out = tools::SafeOutput::open(options.output, error, status);
    if (!out) return fail(status, error);
    const auto start = std::chrono::steady_clock::now();
    auto drawing = capture::openDrawing(options.size, error, status);
    if (!drawing) return fail(status, error);

    std::fprintf(stderr, "tarnwick-capture: rendering %s (position %u, pattern time %.6f) at %dx%d\n",
                 capture::formatPosition(options.position).c_str(), options.position,
                 static_cast<double>(patternTime(options.position)), options.size.width, options.size.height);
    const auto drawStart = std::chrono::steady_clock::now();
    std::vector<unsigned char> rgb;
    capture::drawFrame(*drawing, options.position, rgb);
    const double drawSeconds = secondsSince(drawStart);
    const std::vector<unsigned char> png = capture::encodePng(rgb.data(), options.size.width, options.size.height, 3);
    if (png.empty()) return fail(tools::exitFailure, "could not encode the PNG");
    if (!out->write(png.data(), png.size(), error) || !out->commit(error)) return fail(tools::exitFailure, error);
    std::fprintf(stderr, "tarnwick-capture: wrote %s (%dx%d; frame %.2f s, total %.2f s)\n", out->name().c_str(),
                 options.size.width, options.size.height, drawSeconds, secondsSince(start));
    return 0;
}

// "29.97": a frame rate as a person writes it.
std::string decimalPointText(const capture::Decimal& value) {
    unsigned long long scale = 1;
    for (int i = 0; i < value.digits; ++i) scale *= 10;
    const auto number = static_cast<unsigned long long>(value.numerator);
    char text[48];
    if (value.digits == 0)
        std::snprintf(text, sizeof text, "%llu", number);
    else
        std::snprintf(text, sizeof text, "%llu.%0*llu", number / scale, value.digits, number % scale);
    return text;
}

// A span, or a shard of one (drawing only the shard's frames).
int captureSpan(const capture::Options& asked) {
    std::string error;
    int status = 0;
    const bool shard = asked.mode == capture::Mode::shard;
    capture::Options options = asked;
    if (shard) options.span = capture::shardSpan(asked.span, {asked.shardIndex, asked.shardCount});
    auto output = shard ? capture::openShardOutput(asked, error, status) : capture::openSpanOutput(options, error, status);
    if (!output) return fail(status, error);
    auto drawing = capture::openDrawing(options.size, error, status);
    if (!drawing) return fail(status, error);
    capture::stopOnSignals();

    const capture::Span& span = options.span;
    const std::string spanText = capture::formatPosition(capture::framePosition(span, 0)) + " to " +
                                 capture::formatPosition(capture::framePosition(span, span.frameCount));
    std::fprintf(stderr, "tarnwick-capture: drawing %u frames at %dx%d, %s fps, %s, into %s\n", span.frameCount,
                 options.size.width, options.size.height, decimalPointText(span.fps).c_str(), spanText.c_str(),
                 output->name().c_str());

    const bool terminal = isatty(STDERR_FILENO) == 1;
    double lastLine = 0;
    const capture::TimeLeft timeLeft = capture::timeLeftOf(span);
    const auto progress = [&](std::uint32_t done, double seconds) {
        const double left = capture::secondsLeft(timeLeft, done, seconds);
        if (terminal) {
            std::fprintf(stderr, "\r%s\033[K", capture::progressBar(done, span.frameCount, seconds, left).c_str());
        } else if (done == 1 || seconds - lastLine >= 10 || done == span.frameCount) {
            std::fprintf(stderr, "%s\n", capture::progressLine(done, span.frameCount, seconds, left).c_str());
            lastLine = seconds;
        }
    };
    const auto start = std::chrono::steady_clock::now();
    capture::SpanResult result;
    const bool ok = capture::captureSpan(*drawing, options, *output, progress, result, error);
    if (terminal) std::fputs("\n", stderr);
    const int stoppedBy = capture::stopSignal;
    if (!ok) {
        fail(tools::exitFailure, error);
        return (result.stopped || result.ended) && stoppedBy ? 128 + stoppedBy : tools::exitFailure;
    }
    const double seconds = secondsSince(start);
    const std::string drawnSpan = capture::formatPosition(capture::framePosition(span, 0)) + " to " +
                                  capture::formatPosition(capture::framePosition(span, result.framesWritten));
    if (result.stopped) {
        std::fprintf(stderr, "tarnwick-capture: stopped by %s after %u of %u frames; wrote %s with those (%s)\n",
                     stoppedBy == SIGINT ? "SIGINT" : "SIGTERM", result.framesWritten, span.frameCount,
                     output->name().c_str(), drawnSpan.c_str());
        return 128 + stoppedBy;
    }
    std::fprintf(stderr, "tarnwick-capture: wrote %s (%u frames, %s, in %s: %.2f frames per second)\n",
                 output->name().c_str(), result.framesWritten, drawnSpan.c_str(),
                 capture::formatDuration(seconds).c_str(), result.framesWritten / seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    openStandardDescriptors();
    tools::removeTemporaryFilesOnSignals();
    std::string error;
    auto options = capture::parseOptions({argv + 1, argv + argc}, error);
    if (!options) return fail(tools::exitUsage, error);
    if (options->help) return tools::writeHelp("tarnwick-capture", capture::usage());
    const int width = options->size.width;
    const int height = options->size.height;
    if (static_cast<long long>(width) * 9 != static_cast<long long>(height) * 16)
        std::fprintf(stderr,
                     "tarnwick-capture: note: %dx%d is not 16:9; the piece is framed for 16:9, so the "
                     "framing of this image differs from the piece's\n",
                     width, height);
    if (options->mode == capture::Mode::join) {
        std::string error;
        int status = 0;
        if (!capture::joinShards(*options, error, status)) return fail(status, error);
        std::fprintf(stderr, "tarnwick-capture: wrote '%s' (%u frames from %u shards)\n", options->output.c_str(),
                     options->span.frameCount, options->shardCount);
        return 0;
    }
    return options->mode == capture::Mode::still ? captureStill(*options) : captureSpan(*options);
}
