// Renders the whole song per iteration, as renderSong does on the render
// thread, and reports frames per second and the real-time factor (seconds of
// song per second of rendering; the piece needs more than 1).
#include <benchmark/benchmark.h>

#include <chrono>

#include "render_parts.h"

using namespace synth;

static void BM_RenderSong(benchmark::State& state) {
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        resetSynth();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        renderSong(soundBuffer);
        benchmark::DoNotOptimize(soundBuffer);
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double songSeconds = static_cast<double>(timing::songFrames) / timing::sampleRate;
    const double perSong = seconds / static_cast<double>(state.iterations());
    state.counters["frames_per_second"] = static_cast<double>(timing::songFrames) / perSong;
    state.counters["real_time_factor"] = songSeconds / perSong;
}
BENCHMARK(BM_RenderSong)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
