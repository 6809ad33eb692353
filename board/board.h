#pragma once

// The DSP measurement board at the far end of the serial line. It knows
// nothing of the PC: it takes the bytes it receives, with the time they
// arrived, and answers with the bytes it sends back.

#include <cstdint>
#include <string>
#include <vector>

namespace board {

// What sits between the generator's output and the converter's input.
enum class SystemUnderTest { Wire, LowPass, BandPass };

struct BoardConfig {
    SystemUnderTest system = SystemUnderTest::Wire;
    std::uint64_t seed = 1;
    // The external test signal that loopback mode (generator mode 1) passes on.
    double external_freq = 1000.0;
    double external_level = 0.5;  // of full scale
};

class Board {
public:
    explicit Board(const BoardConfig& config = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // A byte from the PC whose stop bit ended at `now_ns` (any monotonic
    // origin). Returns the bytes the board sends in answer, in order, to be
    // sent back to back at the line rate.
    std::vector<std::uint8_t> receive(std::uint8_t byte, std::int64_t now_ns);

private:
    struct State;
    State* state_;
};

// Parses a preset name ("wire", "lowpass", "bandpass"); false if unknown.
bool parse_system_under_test(const std::string& name, SystemUnderTest& out);
const char* system_under_test_name(SystemUnderTest system);

}  // namespace board
