// One redraw of the terminal frontend on a mode 6 screen with a trace and
// readouts: reading the screen (with and without its text rows), composing
// the braille grid, and the update from the previous frame.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "host/frontends/terminal_screen.h"
#include "pc/platform.h"
#include "pc/video_adapter.h"

namespace {

struct Screen {
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(1 << 20);
    pc::VideoAdapter video{memory.data()};

    Screen() {
        Regs r{};
        r.h.ah = 0x00;
        r.h.al = 6;
        video.bios(r);
    }

    // A sine of `periods` across the plot, one pixel a column, and the readouts over it.
    void draw(double periods) {
        std::uint8_t* cga = memory.data() + pc::VideoAdapter::kCgaAddress;
        std::fill(cga, cga + pc::VideoAdapter::kCgaSize, 0);
        for (int i = 0; i < 512; ++i) {
            int x = 109 + i;
            int y = 96 + int(90 * std::sin(2 * std::numbers::pi * periods * i / 512));
            cga[(y & 1) * pc::VideoAdapter::kOddBank + 80 * (y >> 1) + x / 8] |= std::uint8_t(0x80 >> (x % 8));
        }
        Regs r{};
        r.h.ah = 0x02;
        video.bios(r);
        for (char c : std::string(" 1414 Hz\r\n 4000 lvl\r\n  6.0 dB\r\n1234\r\n0\r\n")) video.teletype(std::uint8_t(c));
    }
};

void BM_ReadScreenPixels(benchmark::State& state) {
    Screen screen;
    screen.draw(7);
    for (auto _ : state) benchmark::DoNotOptimize(host::read_screen(screen.video, host::Colours::Readable, false));
}
BENCHMARK(BM_ReadScreenPixels);

void BM_ReadScreenWithText(benchmark::State& state) {
    Screen screen;
    screen.draw(7);
    for (auto _ : state) benchmark::DoNotOptimize(host::read_screen(screen.video, host::Colours::Readable, true));
}
BENCHMARK(BM_ReadScreenWithText);

void BM_ComposeAndUpdate(benchmark::State& state) {
    Screen screen;
    screen.draw(7);
    host::ScreenView before = host::read_screen(screen.video, host::Colours::Readable);
    screen.draw(7.5);
    host::ScreenView after = host::read_screen(screen.video, host::Colours::Readable);
    host::TerminalGrid shown = host::compose_screen(before, 330, 60, "");
    std::size_t bytes = 0;
    for (auto _ : state) {
        host::TerminalGrid grid = host::compose_screen(after, 330, 60, "");
        std::string update = host::terminal_update(&shown, grid);
        bytes = update.size();
        benchmark::DoNotOptimize(update);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ComposeAndUpdate);

}  // namespace

BENCHMARK_MAIN();
