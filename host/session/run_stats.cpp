/*
 * Measures one run on two scales: the frame rate in virtual time, and the wall and CPU time spent
 * from construction to summary().
 */
#include "host/session/run_stats.h"

#include <cstdio>

namespace host {

RunStats::RunStats() : wall_start_(std::chrono::steady_clock::now()), cpu_start_(std::clock()) {}

void RunStats::frame_displayed(pc::Time now) {
    if (frames_++ == 0) first_frame_ = now;
    last_frame_ = now;
}

std::string RunStats::summary(pc::Time now) const {
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
    double cpu = double(std::clock() - cpu_start_) / CLOCKS_PER_SEC;
    double virtual_s = double(now) / 1e9;
    // From the first displayed frame to the last: the steady rate, without start-up.
    double span = double(last_frame_ - first_frame_) / 1e9;
    // N frames bound N - 1 intervals: 11 frames over 2 s give 5 frames/s, not 5.5. With fewer than
    // two frames, or no time between them, the rate is 0 instead of a division by zero.
    double fps = frames_ > 1 && span > 0 ? double(frames_ - 1) / span : 0.0;
    char text[400];
    std::snprintf(text, sizeof text,
                  "%llu frames, %.2f frames/s (%.1f%% of the %.3f frames/s the line allows); "
                  "%.3f s virtual in %.3f s wall (%.1f times real time); CPU %.3f s (%.1f%% of one core)",
                  (unsigned long long)frames_, fps, 100.0 * fps / kLineLimitFps, kLineLimitFps, virtual_s, wall,
                  wall > 0 ? virtual_s / wall : 0.0, cpu, wall > 0 ? 100.0 * cpu / wall : 0.0);
    return text;
}

}  // namespace host
