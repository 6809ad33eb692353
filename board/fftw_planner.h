#pragma once

#include <mutex>

namespace board {

// FFTW's planner is not thread-safe: every plan made or destroyed in the
// program, by the board model or by the host's own measurements, holds this.
std::mutex& fftw_planner_mutex();

}  // namespace board
