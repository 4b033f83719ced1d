// Time per frame of the scene shader through the headless renderer, against
// the reference text it was made faster from, in one run: at 640x360 one
// moment in each shot range, and three moments at 1280x720. At each moment the
// reference is timed, then the scene text, each for a few repetitions whose
// median is reported. A frame is timed from the draw call to the end of
// glFinish; both texts are built and their first (compiling) frame drawn
// before any timing.
//
// At the end a table per size: each moment's median wall time for both texts,
// their ratio, and the median of the ratios; also the process CPU time per
// frame, which counts the rasteriser's threads and suffers less from other
// work on the machine.
//
//   build/benchmarks/shader/shader-benchmark [--benchmark_filter=640x360]
//       [--benchmark_enable_random_interleaving=true]
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "headless.h"
#include "reference_scene_shader.h"
#include "scene_moments.h"
#include "scene_shader.h"

namespace {

struct Size {
    const char* name;
    int width, height;
};
constexpr Size smallSize = {"640x360", 640, 360};
constexpr Size largeSize = {"1280x720", 1280, 720};

constexpr shadertest::BenchmarkMoment largeMoments[] = {
    {"shots00-02_following/T=6", 6.0f}, {"shot05_wipe/T=22", 22.0f}, {"shots08-09_dissolve/T=34", 34.0f}};

struct Text {
    const char* name;
    unsigned program;
};
Text texts[2] = {{"reference", 0}, {"scene", 0}};

std::unique_ptr<headless::Renderer> renderer;
std::string targetSize;  // the size the target has now

struct Times {
    std::vector<double> wall, cpu;  // milliseconds per frame
};
// (size, moment) -> times of the reference and of the scene text.
std::map<std::pair<std::string, std::string>, std::array<Times, 2>> results;
std::vector<std::pair<std::string, std::string>> order;

double processCpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void drawFrame(benchmark::State& state, Size size, shadertest::BenchmarkMoment moment, int text) {
    std::string error;
    if (targetSize != size.name) {
        if (!renderer->setTarget(size.width, size.height, headless::TargetFormat::rgba8, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        targetSize = size.name;
    }
    Times& times = results[{size.name, moment.name}][text];
    for (auto _ : state) {
        const double cpuStart = processCpuMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        renderer->draw(texts[text].program, moment.patternTime);  // waits for glFinish
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        times.wall.push_back(wall * 1e3);
        times.cpu.push_back(processCpuMilliseconds() - cpuStart);
    }
}

void registerMoment(Size size, shadertest::BenchmarkMoment moment) {
    order.emplace_back(size.name, moment.name);
    for (int text = 0; text < 2; ++text) {
        const std::string name = std::string("frame") + size.name + "/" + moment.name + "/" + texts[text].name;
        benchmark::RegisterBenchmark(name.c_str(), drawFrame, size, moment, text)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

void printTables() {
    for (const Size& size : {smallSize, largeSize}) {
        std::vector<double> wallRatios, cpuRatios;
        for (const auto& key : order) {
            if (key.first != size.name) continue;
            const auto& times = results[key];
            if (times[0].wall.empty() || times[1].wall.empty()) continue;
            if (wallRatios.empty())
                std::printf("\n%s: median ms per frame\n%-34s %10s %10s %7s   %10s %10s %7s\n", size.name, "moment",
                            "reference", "scene", "ratio", "ref cpu", "scene cpu", "ratio");
            const double refWall = median(times[0].wall), wall = median(times[1].wall);
            const double refCpu = median(times[0].cpu), cpu = median(times[1].cpu);
            wallRatios.push_back(refWall / wall);
            cpuRatios.push_back(refCpu / cpu);
            std::printf("%-34s %10.0f %10.0f %7.2f   %10.0f %10.0f %7.2f\n", key.second.c_str(), refWall, wall,
                        refWall / wall, refCpu, cpu, refCpu / cpu);
        }
        if (!wallRatios.empty())
            std::printf("%-34s %10s %10s %7.2f   %10s %10s %7.2f\n", "median ratio", "", "", median(wallRatios), "",
                        "", median(cpuRatios));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    renderer = headless::Renderer::open(error);
    if (!renderer) {
        std::fprintf(stderr, "shader-benchmark: %s\n", error.c_str());
        return 1;
    }
    texts[0].program = renderer->buildProgram(referenceSceneShaderText, error);
    texts[1].program = texts[0].program ? renderer->buildProgram(sceneShaderText, error) : 0;
    if (!texts[0].program || !texts[1].program) {
        std::fprintf(stderr, "shader-benchmark: the %s text does not build:\n%s\n",
                     texts[0].program ? "scene" : "reference", error.c_str());
        return 1;
    }
    // The first frame of a program compiles it for the target's format.
    if (!renderer->setTarget(16, 16, headless::TargetFormat::rgba8, error)) {
        std::fprintf(stderr, "shader-benchmark: %s\n", error.c_str());
        return 1;
    }
    for (const Text& text : texts) renderer->draw(text.program, 6.0f);
    std::fprintf(stderr, "shader-benchmark: %s\n", renderer->driverDescription().c_str());

    for (const auto& moment : shadertest::benchmarkMoments) registerMoment(smallSize, moment);
    for (const auto& moment : largeMoments) registerMoment(largeSize, moment);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTables();
    renderer.reset();
    return 0;
}
