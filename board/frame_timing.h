#pragma once

// Which samples each frame holds, and when the swept sine restarts the
// generator (the rules are in board.h). Both follow from the exchanges alone:
// the commands the board acted on and the times their exchanges' last bytes
// arrived. The board model goes by it, and a host that plays the board's
// part of the exchanges from the line (a board::Protocol with a FrameSource
// of its own) can keep one beside it, fed the same calls, and know for every
// frame where its samples lie and whether it is stale.

#include <cstdint>
#include <optional>

#include "board/board.h"
#include "board/settings.h"

namespace board {

// The samples first, first + stride, ... (count of them), as counts since
// power on.
struct FrameSamples {
    std::int64_t first = 0;
    int stride = 1;  // the decimation
    int count = 0;   // kFrameWords in scope mode, 1024 in the others
    // Swept sine: the sample at which the generator restarted at phase 0,
    // sys_delay samples before `first`. None for a stale frame and in the
    // other generator modes.
    std::optional<std::int64_t> restart;
};

class FrameTiming {
public:
    // The board powered on: the first byte it received (whatever became of
    // it) arrived at `now_ns`, on the clock of the exchange times.
    void power_on(std::int64_t now_ns) { power_on_ns_ = now_ns; }
    // The latest sample taken by `now_ns`.
    std::int64_t sample_at(std::int64_t now_ns) const;

    // A command the board acted on (a tone changes no timing).
    void act(const Command& command);
    // The frame of the exchange whose last byte arrived at `now_ns`, its
    // commands acted on. In generator mode 2 the exchange then restarts the
    // generator, on the sample after sample_at(now_ns).
    FrameSamples next_frame(std::int64_t now_ns);
    // Where the latest exchange restarted the generator, if it did.
    std::optional<std::int64_t> restart() const { return restart_; }

    int disp_mode() const { return settings_.disp_mode; }

private:
    std::int64_t power_on_ns_ = 0;
    Settings settings_;
    std::optional<std::int64_t> restart_;  // by the latest exchange
};

}  // namespace board
