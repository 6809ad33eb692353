/*
 * Registers the command-line options that write the system under test, the noise seed and the
 * external signal's frequency and level into the caller's BoardConfig.
 */
#include "host/lines/board_options.h"

namespace host {

void add_board_options(CommandLine& command_line, board::BoardConfig& config) {
    using board::SystemUnderTest;
    // Pairs each system with the word system_under_test_name gives it, so no second spelling is
    // kept here.
    auto named = [](SystemUnderTest system) { return std::pair(std::string(system_under_test_name(system)), system); };
    command_line.choice(
        "--sut", {named(SystemUnderTest::Wire), named(SystemUnderTest::LowPass), named(SystemUnderTest::BandPass)},
        config.system, "the board's system under test (default wire)");
    // The setter holds a reference to config, which must therefore still exist when the option is
    // parsed.
    command_line.number("--seed", "N", 0, UINT64_MAX, [&config](std::uint64_t seed) { config.seed = seed; },
                        "the board's noise seed (default 1)");
    command_line.real("--signal", "HZ", 0, 16000, config.external_freq,
                      "the external test signal in loopback mode (default 1000)");
    command_line.real("--signal-level", "X", 0, 1, config.external_level,
                      "its level, 0 to 1 of full scale (default 0.5)");
}

}  // namespace host
