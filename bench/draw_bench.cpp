// One displayed frame of the trace display: the background copied into the
// work bitmap, a 512-point trace drawn as 511 segments, the result shown.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <cstdint>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/line.h"
#include "pc/machine.h"

namespace {

constexpr int kPoints = 512;
constexpr int kPlotLeft = 110;  // just inside the plot box
constexpr int kPlotTop = 1;
constexpr int kPlotRows = 192;

// A full-scale sine of `periods` periods across the plot.
std::vector<TracePoint> sine_trace(double periods) {
    std::vector<TracePoint> points(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        double y = (kPlotRows - 1) * 0.5 * (1.0 + std::sin(2.0 * std::numbers::pi * periods * i / kPoints));
        points[i] = {std::int16_t(kPlotLeft + i), std::int16_t(kPlotTop + int(y))};
    }
    return points;
}

// A jagged trace (a noise spectrum): every segment jumps far up or down.
std::vector<TracePoint> noise_trace() {
    std::vector<TracePoint> points(kPoints);
    std::uint32_t state = 12345;
    for (int i = 0; i < kPoints; ++i) {
        state = state * 1103515245u + 12345u;
        points[i] = {std::int16_t(kPlotLeft + i), std::int16_t(kPlotTop + int((state >> 16) % kPlotRows))};
    }
    return points;
}

void frame(benchmark::State& state, const std::vector<TracePoint>& trace) {
    pc::Machine machine;
    machine.run([&] {
        cga_build_rows(cga_rows);
        work_bmp = bitmap_alloc(scr_width, scr_height);
        RowBitmap back_bmp = bitmap_alloc(scr_width, scr_height);
        for (auto _ : state) {
            bitmap_copy(work_bmp, back_bmp);
            draw_polyline(kPoints, trace.data());
            bitmap_to_screen(work_bmp);
            benchmark::ClobberMemory();
        }
        return 0;
    });
    state.SetItemsProcessed(state.iterations() * (kPoints - 1));  // segments
}

// A smooth trace: a few periods.
void BM_FrameSineTrace(benchmark::State& state) { frame(state, sine_trace(7.0)); }
// A sweep's last steps: 15.9 kHz sampled at 32 kHz, segments of up to the full plot height.
void BM_FrameHighSineTrace(benchmark::State& state) { frame(state, sine_trace(512 * 15.9 / 32.0)); }
void BM_FrameNoiseTrace(benchmark::State& state) { frame(state, noise_trace()); }

}  // namespace

BENCHMARK(BM_FrameSineTrace);
BENCHMARK(BM_FrameHighSineTrace);
BENCHMARK(BM_FrameNoiseTrace);

BENCHMARK_MAIN();
