#pragma once

#include <cstdint>

namespace host {

// Sets a terminal device's input and output rate to any number of baud,
// standard or not (28800 is not one of the B-constants). Returns 0 or an errno value.
int set_terminal_rate(int fd, std::uint32_t baud);
// Reads the rates back. Returns 0 or an errno value.
int get_terminal_rate(int fd, std::uint32_t& input, std::uint32_t& output);

}  // namespace host
