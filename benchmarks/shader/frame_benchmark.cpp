// Time per frame of the scene shader through the headless renderer at 640x360,
// at one fixed moment in each shot range, so that later changes can be
// compared. A frame is timed from the draw call to the end of glFinish; the
// shader is built once, before timing. Each moment runs a few repetitions and
// reports their median (llvmpipe takes seconds per frame).
//
//   build/benchmarks/shader/shader_benchmark [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "timing.h"
#include "headless.h"
#include "scene_shader.h"

namespace {

constexpr int width = 640;
constexpr int height = 360;

struct Moment {
    const char* name;
    double patternTime;
};

constexpr Moment moments[] = {
    {"shots00-02_following/T=6", 6.0},   {"shot03_side/T=14", 14.0},
    {"shot04_wipe/T=18", 18.0},          {"shot05_wipe/T=22", 22.0},
    {"shots06-07_far/T=28", 28.0},       {"shots08-09_dissolve/T=34", 34.0},
    {"shots10-12_aerial/T=46", 46.0},    {"shots13-16_falling_behind/T=60", 60.0},
};

std::unique_ptr<headless::Renderer> renderer;
unsigned program = 0;

void drawFrame(benchmark::State& state, double moment) {
    const float T = patternTime(static_cast<std::uint32_t>(moment * patternTimeUnit));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        renderer->draw(program, T);  // waits for glFinish
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    renderer = headless::Renderer::open(error);
    if (!renderer) {
        std::fprintf(stderr, "shader_benchmark: %s\n", error.c_str());
        return 1;
    }
    program = renderer->buildProgram(sceneShaderText, error);
    if (!program) {
        std::fprintf(stderr, "shader_benchmark: the scene shader does not build:\n%s\n", error.c_str());
        return 1;
    }
    if (!renderer->setTarget(width, height, headless::TargetFormat::rgba8, error)) {
        std::fprintf(stderr, "shader_benchmark: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "shader_benchmark: %dx%d on %s\n", width, height, renderer->driverDescription().c_str());

    for (const Moment& m : moments)
        benchmark::RegisterBenchmark((std::string("frame640x360/") + m.name).c_str(), drawFrame, m.patternTime)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    renderer.reset();
    return 0;
}
