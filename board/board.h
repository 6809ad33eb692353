#pragma once

// The DSP measurement board at the far end of the serial line. It knows
// nothing of the PC: it takes the bytes it receives, with the time they
// arrived, and answers with the bytes it sends back.
//
// The exchanges on the line are board::Protocol's (protocol.h); the board
// acts on the commands and makes the frames.
//
// Measurement. The converter takes kSampleRate samples a second since power
// on (the arrival of the first byte; the board then already holds a history
// of silence). It is 16 bits wide, clips at full scale, and adds a little
// deterministic noise (about 2 LSB rms, from BoardConfig::seed). The samples
// of a frame are those digitised before the packet's last byte arrived:
// commands change the signal from that moment on, so the frame that follows a
// tone packet still shows the old tone, while the frame format (display mode,
// decimation, delay) applies to it already.
//   Generator modes: 0 tone into the system under test (the power-on mode:
//   the PC starts in loopback but sends its mode only when the operator
//   changes it, and its first tone must reach the converter); 1 loopback: the
//   converter reads the external test signal and the generator output repeats
//   it; 2 swept sine: as 0, with the frame's first sample sys_delay samples
//   (at 32 kHz) after the latest sample at which the generator's sine began a
//   period, the latest one that leaves room for the whole frame.
//   The generator starts silent; its phase runs on continuously across tone
//   changes. The system under test runs continuously too.
//
// Frames by display mode, over D = decimation (every D-th sample, unfiltered;
// in generator modes 0 and 1 the kept samples are those whose count since
// power on is a multiple of D):
//   0 scope      512 consecutive kept samples, the most recent.
//   1 spectrum   bins 0..511 (31.25 / D Hz each) of a 1024-point Hann-windowed
//                transform of the most recent 1024 kept samples, as
//                32767 + 936.2 * dB, dB relative to a full-scale sine,
//                rounded and clamped to -32768..32767 (10 dB = 9362 counts).
//   2 split      words 0..255 are spectrum bins 0..255 as in mode 1 and words
//                256..511 the first 256 of the same 1024 samples. The spectrum
//                comes first so that the PC's peak search (lowest index wins a
//                tie) reads the tone's frequency from the bins.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/protocol.h"

namespace board {

constexpr int kSampleRate = 32000;

// What sits between the generator's output and the converter's input, as
// digital filters at 32 kHz:
//   Wire      the direct connection (the default);
//   LowPass   second-order Butterworth low-pass, corner 1000 Hz;
//   BandPass  resonant band-pass, centre 3000 Hz, Q 5, 0 dB at the centre.
enum class SystemUnderTest { Wire, LowPass, BandPass };

struct BoardConfig {
    SystemUnderTest system = SystemUnderTest::Wire;
    std::uint64_t seed = 1;
    // The external test signal that loopback mode (generator mode 1) passes on.
    double external_freq = 1000.0;
    double external_level = 0.5;  // of full scale; above 1 it clips
};

class Board {
public:
    explicit Board(const BoardConfig& config = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // A byte from the PC whose stop bit ended at `now_ns` (any monotonic
    // origin; the first byte powers the board on). Returns the bytes the
    // board sends in answer, in order, to be sent back to back at the line
    // rate (see Protocol::receive), valid until the next byte is received.
    const std::vector<std::uint8_t>& receive(std::uint8_t byte, std::int64_t now_ns);

private:
    struct State;
    std::unique_ptr<State> state_;
    Protocol protocol_;
};

// Parses a preset name ("wire", "lowpass", "bandpass"); false if unknown.
bool parse_system_under_test(const std::string& name, SystemUnderTest& out);
const char* system_under_test_name(SystemUnderTest system);

}  // namespace board
