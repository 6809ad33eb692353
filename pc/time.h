#pragma once

#include <cstdint>

namespace pc {

// Virtual time of the emulated PC, in nanoseconds since power-on.
using Time = std::int64_t;

constexpr Time kNever = INT64_MAX;

constexpr Time nanoseconds(std::int64_t n) { return n; }
constexpr Time microseconds(std::int64_t us) { return us * 1000; }
constexpr Time milliseconds(std::int64_t ms) { return ms * 1000 * 1000; }
constexpr Time seconds(std::int64_t s) { return s * 1000 * 1000 * 1000; }

}  // namespace pc
