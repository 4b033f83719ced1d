// Remeasures the scene's cost table (shader/scene_cost.h): the processor time
// (of every thread: llvmpipe draws on all cores) that a frame at 320x180 takes
// on the software rasteriser, six moments in each unit of pattern time,
// relative to the song's average, beside the table's value. Processor time,
// not the clock's, so that other work on the machine moves it little.
// Counters: the largest ratio of measured to tabled cost and of tabled to
// measured (1 is a perfect table); the whole measured table goes to stderr
// as C++ text to paste when the scene's cost has moved (by more than about 10%).
//
// --size WxH measures at another size. With --profile WxH FPS it draws every
// frame of the song at that size and rate instead and prints the processor
// seconds each unit of pattern time took per frame (a recorded profile, as
// tests/capture/time_left_test.cpp holds one), and what the capture's
// estimate of the time left said against it: when it first had one, and at
// 5, 10, 25, 50 and 90% of the way. The first frame there takes what the
// first frame drawn took, the driver building the shader's code in it, as it
// does in a capture.
//
//   build/benchmarks/capture/scene-cost-benchmark [--size WxH]
//   build/benchmarks/capture/scene-cost-benchmark --profile 480x270 15
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "drawing.h"
#include "request.h"
#include "scene_cost.h"
#include "time_left.h"
#include "timing.h"

namespace {

constexpr capture::Size tableSize{320, 180};
constexpr int momentsPerUnit = 6;

std::unique_ptr<capture::Drawing> drawing;

double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

double secondsToDraw(std::uint32_t position, std::vector<unsigned char>& rgb) {
    const double start = processorSeconds();
    capture::drawFrame(*drawing, position, rgb);
    return processorSeconds() - start;
}

void sceneCostTable(benchmark::State& state) {
    std::vector<unsigned char> rgb;
    std::vector<double> measured(scenecost::unitCount);
    for (auto _ : state) {
        secondsToDraw(timing::patternTimeUnit, rgb);  // the first frame pays for the driver's warm-up
        for (std::size_t unit = 0; unit < scenecost::unitCount; ++unit) {
            double seconds = 0;
            for (int moment = 0; moment < momentsPerUnit; ++moment)
                seconds += secondsToDraw(static_cast<std::uint32_t>((unit + (moment + 0.5) / momentsPerUnit) *
                                                                    timing::patternTimeUnit),
                                         rgb);
            measured[unit] = seconds / momentsPerUnit;
        }
    }
    double average = 0;
    for (double seconds : measured) average += seconds / measured.size();
    double over = 0, under = 0;
    std::fprintf(stderr, "inline constexpr float costPerUnit[%zu] = {  // measured; table in brackets\n",
                 scenecost::unitCount);
    for (std::size_t unit = 0; unit < scenecost::unitCount; ++unit) {
        const double relative = measured[unit] / average;
        const double tabled = scenecost::costPerUnit[unit];
        over = std::max(over, relative / tabled);
        under = std::max(under, tabled / relative);
        std::fprintf(stderr, "    %.2f,  // %zu (%.2f)\n", relative, unit, tabled);
    }
    std::fprintf(stderr, "};\n");
    state.counters["worst_over"] = over;
    state.counters["worst_under"] = under;
    state.counters["frame_ms_average"] = average * 1000;
}

// The estimate against the truth over frames [first, end) of a profile of
// seconds per frame, the span's first frame taking `firstFrameSeconds`.
void compareEstimate(const char* what, const capture::Span& whole, const std::vector<double>& frameSeconds,
                     double firstFrameSeconds, std::uint32_t first, std::uint32_t end) {
    capture::Span span = whole;
    span.firstFrame = first;
    span.frameCount = end - first;
    capture::TimeLeft left = capture::timeLeftOf(span);
    std::vector<double> elapsed{0}, estimate{capture::stillEstimating};
    for (std::uint32_t frame = first; frame < end; ++frame) {
        elapsed.push_back(elapsed.back() + (frame == first ? firstFrameSeconds : frameSeconds[frame]));
        estimate.push_back(capture::secondsLeft(left, frame - first + 1, elapsed.back()));
    }
    std::uint32_t shown = 1;
    while (shown < span.frameCount && estimate[shown] == capture::stillEstimating) ++shown;
    std::printf("%s (%u frames, %.0f s): estimating until frame %u (%.0f s);", what, span.frameCount, elapsed.back(),
                shown, elapsed[shown]);
    for (const double part : {0.05, 0.1, 0.25, 0.5, 0.9}) {
        const auto done = static_cast<std::uint32_t>(part * span.frameCount);
        const double truth = elapsed.back() - elapsed[done];
        if (estimate[done] == capture::stillEstimating)
            std::printf("  %.0f%%: estimating", part * 100);
        else
            std::printf("  %.0f%%: %.0f s for %.0f s (%+.0f%%)", part * 100, estimate[done], truth,
                        (estimate[done] / truth - 1) * 100);
    }
    std::printf("\n");
}

int profile(const capture::Size& size, int fps) {
    std::string error;
    const auto span = capture::parseSpan("", "", std::to_string(fps), error);
    if (!span) {
        std::fprintf(stderr, "scene-cost-benchmark: %s\n", error.c_str());
        return 2;
    }
    std::vector<unsigned char> rgb;
    const double firstFrameSeconds = secondsToDraw(timing::patternTimeUnit, rgb);
    std::vector<double> frameSeconds;
    std::vector<double> unitSeconds(scenecost::unitCount), unitFrames(scenecost::unitCount);
    for (std::uint32_t frame = 0; frame < span->frameCount; ++frame) {
        const std::uint32_t position = capture::framePosition(*span, frame);
        frameSeconds.push_back(secondsToDraw(position, rgb));
        const auto unit = std::min<std::size_t>(position / timing::patternTimeUnit, scenecost::unitCount - 1);
        unitSeconds[unit] += frameSeconds.back();
        unitFrames[unit] += 1;
        if (frame % 100 == 99) std::fprintf(stderr, "scene-cost-benchmark: %u of %u frames\n", frame + 1, span->frameCount);
    }
    std::printf("processor seconds per frame at %dx%d, by unit of pattern time:\n", size.width, size.height);
    for (std::size_t unit = 0; unit < scenecost::unitCount; ++unit)
        std::printf("%.4f,%s", unitSeconds[unit] / unitFrames[unit], unit % 8 == 7 ? "\n" : " ");
    std::printf("\n");
    std::printf("the first frame drawn, the shader's code built in it: %.2f s\n", firstFrameSeconds);
    compareEstimate("the whole song", *span, frameSeconds, firstFrameSeconds, 0, span->frameCount);
    const auto at = [&](double seconds) { return static_cast<std::uint32_t>(seconds * fps); };
    compareEstimate("0:40 to 1:20 (shots 5 to 9)", *span, frameSeconds, firstFrameSeconds, at(40), at(80));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    capture::Size size = tableSize;
    int fps = 0;
    if (argc >= 3 && (std::strcmp(argv[1], "--profile") == 0 || std::strcmp(argv[1], "--size") == 0)) {
        std::string error;
        const auto asked = capture::parseSize(argv[2], error);
        const bool profiling = std::strcmp(argv[1], "--profile") == 0;
        fps = profiling && argc == 4 ? std::atoi(argv[3]) : 0;
        if (!asked || (profiling && fps <= 0)) {
            std::fprintf(stderr, "scene-cost-benchmark: --profile WxH FPS, or --size WxH\n");
            return 2;
        }
        size = *asked;
        if (!profiling) {
            argv[2] = argv[0];
            argv += 2;
            argc -= 2;
        }
    }
    std::string error;
    int status = 0;
    drawing = capture::openDrawing(size, error, status);
    if (!drawing) {
        std::fprintf(stderr, "scene-cost-benchmark: %s\n", error.c_str());
        return 1;
    }
    if (fps) return profile(size, fps);
    benchmark::RegisterBenchmark(("scene_cost/" + std::to_string(size.width) + "x" + std::to_string(size.height)).c_str(),
                                 sceneCostTable)->Unit(benchmark::kSecond)->Iterations(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    drawing.reset();
    return 0;
}
