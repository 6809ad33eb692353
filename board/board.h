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
// of silence) and keeps the most recent kRingSamples of them. It is 16 bits
// wide, clips at full scale, and adds a little deterministic noise (about
// 2 LSB rms, from BoardConfig::seed). Sample n (its count since power on) is
// taken n / kSampleRate after power on. An exchange takes effect at its last
// byte (the packet's, or the length word's when the length is 0): its frame
// holds samples taken by then, and its commands change the signal from the
// next sample on, so the frame of a tone packet still shows the old tone,
// while the frame format (display mode, decimation, delay) applies to it
// already. An exchange broken off sends no frame and does not count.
//   Generator modes: 0 tone into the system under test (the power-on mode:
//   the PC starts in loopback but sends its mode only when the operator
//   changes it, and its first tone must reach the converter); 1 loopback: the
//   converter reads the external test signal and the generator output repeats
//   it; 2 swept sine: as 0, and at every exchange, its commands acted on, the
//   generator restarts its sine at phase 0 on the next sample, at the tone
//   then in force, as a stepped-sine analyser does at each step. The system
//   under test keeps its state and rings with the jump; the delay is there to
//   let it settle.
//   The generator starts silent; between restarts its phase runs on
//   continuously, across tone and mode changes. The system under test runs
//   continuously too.
//
// Which samples a frame holds, over D = decimation (every D-th sample,
// unfiltered), whatever the display mode; a block is 512 samples in scope
// mode and 1024 in the others:
//   - in generator mode 2, when the exchange before restarted the generator
//     (it ended in mode 2 too), the block starts sys_delay samples after
//     that restart: sample i lies exactly sys_delay + i * D samples after
//     phase 0 of the tone then set. That needs the whole block taken by this
//     exchange's last byte and its first sample still kept. The PC's empty
//     exchanges come 365 to 373 ms apart (the frame takes 356 ms to send),
//     so at delay 0 a scope block fits up to D = 22 or 23, the others up to
//     D = 11;
//   - otherwise the most recent block of samples whose counts are multiples
//     of D. In mode 2 such a frame is stale: it bears no known relation to
//     the generator's phase.
// FrameTiming (frame_timing.h) follows this from the exchanges alone, as a
// host watching the line can.
//
// Frames by display mode:
//   0 scope      the block's 512 samples.
//   1 spectrum   bins 0..511 (31.25 / D Hz each) of a 1024-point Hann-windowed
//                transform of the block, as
//                32767 + 936.2 * dB, dB relative to a full-scale sine,
//                rounded and clamped to -32768..32767 (10 dB = 9362 counts).
//   2 split      words 0..255 are spectrum bins 0..255 as in mode 1 and words
//                256..511 the first 256 samples of the block. The spectrum
//                comes first so that the PC's peak search (lowest index wins a
//                tie) reads the tone's frequency from the bins.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/protocol.h"

namespace board {

constexpr int kSampleRate = 32000;
constexpr std::int64_t kRingSamples = std::int64_t(1) << 18;  // about 8 s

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
