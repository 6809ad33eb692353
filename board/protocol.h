#pragma once

// The board's side of the exchanges on the serial line, once for everything
// that plays or follows the board's part: the board model, the replay of a
// recording and the recorder. What the frames hold comes from a FrameSource.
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
// values in range (see read_command); anything else (an unknown code, a wrong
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

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace board {

constexpr std::int64_t kLineBaud = 28800;          // 8N1: 10 bits a byte
constexpr std::int64_t kResyncGapNs = 50'000'000;  // 50 ms
constexpr std::uint8_t kStatusReady = 0x5A;
constexpr std::uint16_t kPacketAck = 0xAA00;
constexpr int kMaxPacketWords = 15;
constexpr int kFrameWords = 512;

using Frame = std::array<std::int16_t, kFrameWords>;

// Command codes, word 0 of a packet, with the words that follow it.
enum CommandCode : std::uint16_t {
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

// A packet the board acts on.
struct Command {
    CommandCode code{};
    int value = 0;  // the setting; for kCmdTone the level
    int tone_sin = 0, tone_cos = 0;

    bool operator==(const Command&) const = default;
};

// The command a packet holds, read as the board reads it; nothing for a
// packet the board ignores.
std::optional<Command> read_command(std::span<const std::uint16_t> packet);

// What the frames hold: acts on the commands and makes each frame.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The packet whose last byte arrived at `now_ns` holds `command`.
    virtual void act(const Command& command, std::int64_t now_ns) = 0;
    // The frame to send now, the exchange's last byte having arrived at `now_ns`.
    virtual void next_frame(std::int64_t now_ns, Frame& frame) = 0;
};

class Protocol {
public:
    explicit Protocol(FrameSource& source) : source_(source) {}

    // A byte from the PC whose stop bit ended at `now_ns` (any monotonic
    // origin; a time before the previous byte's counts as that one). Returns
    // the bytes the board sends in answer, in order, to be sent back to back
    // at the line rate; they stay valid until the next byte is received.
    const std::vector<std::uint8_t>& receive(std::uint8_t byte, std::int64_t now_ns);

    // Between exchanges: the next byte is taken as a ping.
    bool idle() const { return rx_ == Rx::Idle; }

private:
    enum class Rx {
        Idle,      // echoing pings
        LengthHi,  // after the status byte: the length word's high byte
        LengthLo,
        WordHi,  // the packet's words
        WordLo,
    };

    void append_frame(std::vector<std::uint8_t>& out, std::int64_t now_ns);

    FrameSource& source_;
    Rx rx_ = Rx::Idle;
    std::uint8_t high_ = 0;
    std::uint16_t length_ = 0;
    std::uint16_t received_ = 0;
    std::array<std::uint16_t, kMaxPacketWords> words_{};
    bool started_ = false;
    std::int64_t last_byte_ns_ = 0;
    std::int64_t sending_until_ns_ = std::numeric_limits<std::int64_t>::min();
    std::vector<std::uint8_t> answer_;  // reused: no allocation per byte
};

}  // namespace board
