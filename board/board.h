#pragma once

// The DSP measurement board at the far end of the serial line. It knows
// nothing of the PC: it takes the bytes it receives, with the time they
// arrived, and answers with the bytes it sends back.
//
// Line protocol (words travel high byte first):
//   idle         every byte received is echoed; the echo of 0x00 is followed
//                by the status byte 0x5A ("ready"), and the board then waits
//                for the length word.
//   length word  n is answered by 0xAA00 | n. With n = 0 the frame follows at
//                once; otherwise n packet words follow, each echoed as soon as
//                its low byte has arrived, and the frame follows the last echo.
//   frame        512 words, sent right behind the last answer.
// A packet is acted on only when it has exactly its command's length and
// values in range (see Command); anything else (an unknown code, a wrong
// length, a length above kMaxPacketWords, an out-of-range value) still gets
// the acknowledgement, the echoes and the frame, and is otherwise ignored.
//
// Resynchronisation. The PC restarts an exchange with pings after any failure
// and may do so while the board is in the middle of a packet. So:
//   - A byte that arrives while the board is still sending its previous answer
//     (by its own count: the answer's length at kLineBaud, 10 bits a byte,
//     from the arrival of the byte it answered) is dropped: the board's
//     firmware is in its send loop. The PC only sends such bytes when it has
//     lost the exchange, and it repeats its first ping after every timeout
//     until one is echoed.
//   - Inside a length word or a packet (after the length's high byte) the PC
//     sends without pauses of its own. If the line was quiet (no byte either
//     way) for more than kResyncGapNs, the PC has given up: the partial packet
//     is dropped unacted and the byte is taken as a ping.
//   - While waiting for the length word there is no time limit (the PC may
//     hold a prompt on screen between the status byte and its length word),
//     but a first byte of 0x80 or more, which begins no length the PC can
//     send, is the restart's first ping (0x81): it is echoed and the board is
//     idle again.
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

namespace board {

constexpr int kSampleRate = 32000;
constexpr std::int64_t kLineBaud = 28800;                // 8N1: 10 bits a byte
constexpr std::int64_t kResyncGapNs = 50'000'000;        // 50 ms
constexpr std::uint8_t kStatusReady = 0x5A;
constexpr std::uint16_t kPacketAck = 0xAA00;
constexpr int kMaxPacketWords = 15;
constexpr int kFrameWords = 512;

// Command codes, word 0 of a packet, with the words that follow it.
enum Command : std::uint16_t {
    kCmdTone = 1,      // 0, tone_sin, tone_cos, level: length 5. The phase step
                       // is atan2(tone_sin / 16368, tone_cos / 32768); level
                       // 0..0x7FFF is the amplitude, 0x7FFF full scale. A
                       // negative level, or tone_sin and tone_cos both 0, is
                       // ignored. The second word is not looked at.
    kCmdDecim = 2,     // decimation 1..100: length 2
    kCmdGenMode = 3,   // generator mode 0..2: length 2
    kCmdDispMode = 4,  // display mode 0..2: length 2
    kCmdDelay = 5,     // swept-sine delay 0..1023 samples: length 2
};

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
    // origin). Returns the bytes the board sends in answer, in order, to be
    // sent back to back at the line rate.
    std::vector<std::uint8_t> receive(std::uint8_t byte, std::int64_t now_ns);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Parses a preset name ("wire", "lowpass", "bandpass"); false if unknown.
bool parse_system_under_test(const std::string& name, SystemUnderTest& out);
const char* system_under_test_name(SystemUnderTest system);

}  // namespace board
