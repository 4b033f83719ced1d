// Frames per second of tarnwick-capture's video path at 640x360 over a span
// of each shot range: drawing, handing the frames to ffmpeg and encoding
// H.264 and AAC into an .mp4, with the threads overlapping as in the tool.
// One span per range (two seconds at 5 fps, starting at the moment the
// shader benchmark draws), timed from its first frame to the finished file; the
// shader is built once, before timing. llvmpipe takes seconds per frame, so
// each span runs once; compare runs made together.
//
//   build/benchmarks/capture/capture-benchmark [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "drawing.h"
#include "pipeline.h"
#include "request.h"
#include "sinks.h"
#include "sources.h"

namespace {

constexpr int width = 640;
constexpr int height = 360;

struct ShotRange {
    const char* name;
    const char* from;  // seconds; the span runs two seconds from here
    const char* to;
};

constexpr ShotRange ranges[] = {
    {"shots00-02_following/12s", "12", "14"},  {"shot03_side/28s", "28", "30"},
    {"shot04_wipe/36s", "36", "38"},           {"shot05_wipe/44s", "44", "46"},
    {"shots06-07_far/56s", "56", "58"},        {"shots08-09_dissolve/68s", "68", "70"},
    {"shots10-12_aerial/92s", "92", "94"},     {"shots13-16_falling_behind/120s", "120", "122"},
};

std::unique_ptr<capture::Drawing> drawing;
std::filesystem::path scratch;

void captureRange(benchmark::State& state, const ShotRange& range) {
    const std::string out = (scratch / "span.mp4").string();
    std::string error;
    const auto span = capture::parseSpan(range.from, range.to, "5", error);
    if (!span) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        int status = 0;
        auto sink = capture::openVideoFile(
            {.path = out, .container = capture::Container::mp4, .size = {width, height}, .span = *span}, error, status);
        const auto start = std::chrono::steady_clock::now();
        const auto quiet = [](std::uint32_t, double) {};
        const capture::RunResult result =
            sink ? capture::runPipeline(*capture::drawnFrames(*drawing, *span), *sink, quiet, error) : capture::RunResult{};
        sink.reset();  // the file's end, and the song's render where this run started it
        if (result.outcome != capture::Outcome::complete) {
            state.SkipWithError(error.c_str());
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["fps"] = result.framesWritten / seconds;
        state.counters["frames"] = result.framesWritten;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    int status = 0;
    drawing = capture::openDrawing({width, height}, error, status);
    if (!drawing) {
        std::fprintf(stderr, "capture-benchmark: %s\n", error.c_str());
        return 1;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-capture-benchmark.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "capture-benchmark: no scratch directory\n");
        return 1;
    }
    scratch = pattern;
    std::fprintf(stderr, "capture-benchmark: %dx%d on %s\n", width, height,
                 drawing->renderer->driverDescription().c_str());

    for (const ShotRange& range : ranges)
        benchmark::RegisterBenchmark((std::string("video640x360/") + range.name).c_str(), captureRange, range)
            ->UseManualTime()
            ->Unit(benchmark::kSecond)
            ->Iterations(1);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    drawing.reset();
    std::filesystem::remove_all(scratch);
    return 0;
}
