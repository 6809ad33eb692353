#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

#include "pc/time.h"

namespace host {

// Figures of one run for --stats: the frame rate in virtual time against
// what the line allows, and how fast and how cheaply the host ran it.
class RunStats {
public:
    // The bytes of one exchange without a packet: five pings and their
    // echoes, the status byte, the length word and its acknowledgement, and
    // the 512-word frame, one after another on a 28800 baud 8N1 line.
    static constexpr int kExchangeBytes = 5 * 2 + 1 + 2 * 2 + 1024;
    static constexpr double kLineLimitFps = 28800.0 / 10 / kExchangeBytes;

    RunStats();
    void frame_displayed(pc::Time now);
    // The summary line, once the run has ended at virtual time `now`.
    std::string summary(pc::Time now) const;

private:
    std::chrono::steady_clock::time_point wall_start_;
    std::clock_t cpu_start_;
    std::uint64_t frames_ = 0;
    pc::Time first_frame_ = 0;
    pc::Time last_frame_ = 0;
};

}  // namespace host
