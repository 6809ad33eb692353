// What the host's analysis costs per frame: the figures of a scope frame (two
// transforms and a four-parameter sine fit; below 5 bins a search of that
// fit instead) and the fit of a sweep step.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "host/analysis/scope_figures.h"
#include "host/analysis/step_fit.h"

namespace {

// A tone at half scale with a little distortion and noise.
std::array<std::int16_t, 512> tone_frame(double hz = 1000.0) {
    std::array<std::int16_t, 512> frame{};
    for (int i = 0; i < 512; ++i) {
        double x = 2.0 * std::numbers::pi * hz * i / 32000.0;
        frame[std::size_t(i)] =
            std::int16_t(std::lround(16000.0 * std::sin(x) + 16.0 * std::sin(2.0 * x) + 3.0 * std::sin(37.0 * i)));
    }
    return frame;
}

void BM_ScopeFigures(benchmark::State& state) {
    analysis::ScopeMeter meter;
    const auto frame = tone_frame();
    for (auto _ : state) benchmark::DoNotOptimize(meter.measure(frame, 1));
}
BENCHMARK(BM_ScopeFigures);

void BM_ScopeFiguresLowTone(benchmark::State& state) {
    analysis::ScopeMeter meter;
    const auto frame = tone_frame(40.0);
    for (auto _ : state) benchmark::DoNotOptimize(meter.measure(frame, 1));
}
BENCHMARK(BM_ScopeFiguresLowTone);

void BM_StepFit(benchmark::State& state) {
    board::Settings settings;
    settings.gen_mode = 2;
    settings.tone_set = true;
    settings.tone_sin = 3193;
    settings.tone_cos = 32138;
    settings.level = 0x4000;
    const auto frame = tone_frame();
    for (auto _ : state) benchmark::DoNotOptimize(analysis::fit_step(frame, settings));
}
BENCHMARK(BM_StepFit);

}  // namespace

BENCHMARK_MAIN();
