// Renders the whole song per iteration and reports frames per second and the
// real-time factor (seconds of song per second of rendering) as counters.
#include <benchmark/benchmark.h>

#include "render.h"

static void BM_RenderSong(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        resetSynth();
        state.ResumeTiming();
        renderSong(soundBuffer);
        benchmark::DoNotOptimize(soundBuffer);
        benchmark::ClobberMemory();
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(songFrames, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["real_time_factor"] = benchmark::Counter(
        static_cast<double>(songFrames) / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RenderSong)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
