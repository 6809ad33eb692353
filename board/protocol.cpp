/*
 * Runs the board's half of the serial exchange as a state machine fed one byte at a time. Each
 * byte is first checked against the clock, which may drop it or abandon a partial packet, and then
 * moves rx_ on and fills the answer. When the last byte of an exchange arrives, a valid command
 * goes to the FrameSource before the frame is requested, so the frame can already follow it.
 */
#include "board/protocol.h"

#include <algorithm>

namespace board {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kBitsPerByte = 10;  // 8N1

// An empty packet's answer is 2 + 1024 bytes: 10260 bits at 28800 baud, or 356.25 ms.
std::int64_t send_time_ns(std::size_t bytes) {
    return std::int64_t(bytes) * kBitsPerByte * kNsPerSecond / kLineBaud;
}

}  // namespace

std::optional<Command> read_command(std::span<const std::uint16_t> packet) {
    // Each command counts only at its own length, so an empty packet never does.
    auto value = [&](std::size_t i) { return int(std::int16_t(packet[i])); };
    // Words are read as signed, so 0xFFFF is -1 and fails the lower bound.
    auto setting = [&](CommandCode code, int lo, int hi) -> std::optional<Command> {
        if (packet.size() != 2 || value(1) < lo || value(1) > hi) return std::nullopt;
        return Command{code, value(1)};
    };
    if (packet.empty()) return std::nullopt;
    switch (packet[0]) {
    case kCmdTone: {
        if (packet.size() != 5) return std::nullopt;
        // The level is word 4 of the packet but the second member of Command, so it is passed
        // before the sine and cosine.
        Command tone{kCmdTone, value(4), value(2), value(3)};
        if (tone.value < 0 || (tone.tone_sin == 0 && tone.tone_cos == 0)) return std::nullopt;
        return tone;
    }
    case kCmdDecim: return setting(kCmdDecim, 1, 100);
    case kCmdGenMode: return setting(kCmdGenMode, 0, 2);
    case kCmdDispMode: return setting(kCmdDispMode, 0, 2);
    case kCmdDelay: return setting(kCmdDelay, 0, 1023);
    default: return std::nullopt;
    }
}

void Protocol::append_frame(std::vector<std::uint8_t>& out, std::int64_t now_ns) {
    Frame frame{};
    source_.next_frame(now_ns, frame);
    const std::size_t at = out.size();
    out.resize(at + 2 * frame.size());
    std::uint8_t* bytes = out.data() + at;
    for (std::int16_t word : frame) {
        *bytes++ = std::uint8_t(std::uint16_t(word) >> 8);
        *bytes++ = std::uint8_t(word);
    }
}

const std::vector<std::uint8_t>& Protocol::receive(std::uint8_t byte, std::int64_t now_ns) {
    std::vector<std::uint8_t>& out = answer_;
    out.clear();
    if (!started_) {
        started_ = true;
        last_byte_ns_ = now_ns;
    }
    now_ns = std::max(now_ns, last_byte_ns_);  // time never runs backwards here

    // Busy sending: the byte is lost, but it still counts as line activity.
    if (now_ns < sending_until_ns_) {
        last_byte_ns_ = now_ns;
        return out;
    }
    // Quiet starts at the later of the last byte received and the end of the last answer, so a
    // long answer does not count as a pause.
    const std::int64_t quiet_ns = now_ns - std::max(last_byte_ns_, sending_until_ns_);
    last_byte_ns_ = now_ns;
    const bool inside_packet = rx_ == Rx::LengthLo || rx_ == Rx::WordHi || rx_ == Rx::WordLo;
    if (inside_packet && quiet_ns > kResyncGapNs) rx_ = Rx::Idle;
    // Going idle before the switch lets this same byte be echoed as a ping.
    if (rx_ == Rx::LengthHi && byte >= 0x80) rx_ = Rx::Idle;

    switch (rx_) {
    case Rx::Idle:
        out.push_back(byte);
        if (byte == 0x00) {
            out.push_back(kStatusReady);
            rx_ = Rx::LengthHi;
        }
        break;
    case Rx::LengthHi:
        high_ = byte;
        rx_ = Rx::LengthLo;
        break;
    case Rx::LengthLo: {
        length_ = std::uint16_t(high_ << 8 | byte);
        // A length of 5 is answered by 0xAA05, sent as 0xAA then 0x05.
        const std::uint16_t ack = kPacketAck | length_;
        out.push_back(std::uint8_t(ack >> 8));
        out.push_back(std::uint8_t(ack));
        received_ = 0;
        if (length_ == 0) {
            append_frame(out, now_ns);
            rx_ = Rx::Idle;
        } else {
            rx_ = Rx::WordHi;
        }
        break;
    }
    case Rx::WordHi:
        high_ = byte;
        rx_ = Rx::WordLo;
        break;
    case Rx::WordLo:
        out.push_back(high_);
        out.push_back(byte);
        // Words beyond the array are echoed and counted but not stored, so an overlong packet
        // still ends at its announced length.
        if (received_ < kMaxPacketWords) words_[received_] = std::uint16_t(high_ << 8 | byte);
        ++received_;
        if (received_ < length_) {
            rx_ = Rx::WordHi;
            break;
        }
        // A packet longer than the board holds is no command.
        if (length_ <= kMaxPacketWords) {
            if (auto command = read_command(std::span(words_).first(length_))) source_.act(*command, now_ns);
        }
        append_frame(out, now_ns);
        rx_ = Rx::Idle;
        break;
    }
    // Bytes that get no answer, such as a word's high byte, leave the line free for the next one.
    if (!out.empty()) sending_until_ns_ = now_ns + send_time_ns(out.size());
    return out;
}

}  // namespace board
