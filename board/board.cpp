#include "board/board.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "board/acquisition.h"
#include "board/spectrum.h"

namespace board {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kNsPerSample = kNsPerSecond / kSampleRate;  // 31250, exact
constexpr std::int64_t kBitsPerByte = 10;                          // 8N1

std::int64_t send_time_ns(std::size_t bytes) {
    return std::int64_t(bytes) * kBitsPerByte * kNsPerSecond / kLineBaud;
}

// Where the board is in an exchange.
enum class Rx {
    Idle,      // echoing pings
    LengthHi,  // after the status byte: the length word's high byte
    LengthLo,
    WordHi,  // the packet's words
    WordLo,
};

}  // namespace

struct Board::State {
    explicit State(const BoardConfig& config) : acquisition(config) {}

    Acquisition acquisition;
    Spectrum spectrum;

    Rx rx = Rx::Idle;
    std::uint8_t high = 0;
    std::uint16_t length = 0;
    std::uint16_t received = 0;
    std::array<std::uint16_t, kMaxPacketWords> words{};

    bool powered = false;
    std::int64_t power_on_ns = 0;
    std::int64_t last_byte_ns = 0;
    std::int64_t sending_until_ns = std::numeric_limits<std::int64_t>::min();

    int decim = 1;
    int gen_mode = 0;
    int disp_mode = 0;
    int sys_delay = 0;

    std::int64_t sample_at(std::int64_t ns) const {
        return (ns - power_on_ns) / kNsPerSample;
    }

    void act(std::int64_t now_ns);
    void append_frame(std::vector<std::uint8_t>& out, std::int64_t now_ns);
};

Board::Board(const BoardConfig& config) : state_(std::make_unique<State>(config)) {}

Board::~Board() = default;

void Board::State::act(std::int64_t now_ns) {
    // Each command acts only at its own length, so an empty packet, or one
    // longer than the board holds, never does.
    auto value = [&](int i) { return std::int16_t(words[std::size_t(i)]); };
    auto one_in = [&](int lo, int hi) { return length == 2 && value(1) >= lo && value(1) <= hi; };
    switch (words[0]) {
    case kCmdTone: {
        if (length != 5) return;
        int tone_sin = value(2), tone_cos = value(3), level = value(4);
        if (level < 0 || (tone_sin == 0 && tone_cos == 0)) return;
        // The change starts with the first sample after the packet.
        acquisition.run_to(sample_at(now_ns));
        acquisition.set_tone(std::atan2(tone_sin / 16368.0, tone_cos / 32768.0), level / 32767.0);
        break;
    }
    case kCmdDecim:
        if (one_in(1, 100)) decim = value(1);
        break;
    case kCmdGenMode:
        if (one_in(0, 2)) {
            acquisition.run_to(sample_at(now_ns));
            gen_mode = value(1);
            acquisition.set_loopback(gen_mode == 1);
        }
        break;
    case kCmdDispMode:
        if (one_in(0, 2)) disp_mode = value(1);
        break;
    case kCmdDelay:
        if (one_in(0, 1023)) sys_delay = value(1);
        break;
    default:
        break;
    }
}

void Board::State::append_frame(std::vector<std::uint8_t>& out, std::int64_t now_ns) {
    std::int64_t newest = sample_at(now_ns);
    acquisition.run_to(newest);

    int block = disp_mode == 0 ? kFrameWords : Spectrum::kPoints;
    std::int64_t span = std::int64_t(block - 1) * decim;
    std::int64_t start;
    if (gen_mode == 2) {
        // Trigger on the generator: the latest start of a period that leaves
        // room for the delay and the whole block, else the latest block.
        std::int64_t latest = newest - span - sys_delay;
        std::int64_t reference = latest;
        for (std::int64_t n = latest; n >= acquisition.oldest(); --n) {
            if (acquisition.period_start(n)) {
                reference = n;
                break;
            }
        }
        start = reference + sys_delay;
    } else {
        start = newest / decim * decim - span;
    }

    std::array<std::int16_t, Spectrum::kPoints> samples{};
    for (int i = 0; i < block; ++i) samples[std::size_t(i)] = acquisition.sample(start + std::int64_t(i) * decim);

    std::array<std::int16_t, kFrameWords> frame{};
    switch (disp_mode) {
    case 0:
        std::copy_n(samples.begin(), kFrameWords, frame.begin());
        break;
    case 1:
        spectrum.analyse(samples.data(), frame.data(), kFrameWords);
        break;
    default:
        spectrum.analyse(samples.data(), frame.data(), kFrameWords / 2);
        std::copy_n(samples.begin(), kFrameWords / 2, frame.begin() + kFrameWords / 2);
        break;
    }
    for (std::int16_t word : frame) {
        out.push_back(std::uint8_t(std::uint16_t(word) >> 8));
        out.push_back(std::uint8_t(word));
    }
}

std::vector<std::uint8_t> Board::receive(std::uint8_t byte, std::int64_t now_ns) {
    State& s = *state_;
    std::vector<std::uint8_t> out;
    if (!s.powered) {
        s.powered = true;
        s.power_on_ns = now_ns;
        s.last_byte_ns = now_ns;
    }
    now_ns = std::max(now_ns, s.last_byte_ns);  // time never runs backwards here

    // Busy sending: the byte is lost, but it still counts as line activity.
    if (now_ns < s.sending_until_ns) {
        s.last_byte_ns = now_ns;
        return out;
    }
    std::int64_t quiet_ns = now_ns - std::max(s.last_byte_ns, s.sending_until_ns);
    s.last_byte_ns = now_ns;
    bool inside_packet = s.rx == Rx::LengthLo || s.rx == Rx::WordHi || s.rx == Rx::WordLo;
    if (inside_packet && quiet_ns > kResyncGapNs) s.rx = Rx::Idle;
    if (s.rx == Rx::LengthHi && byte >= 0x80) s.rx = Rx::Idle;

    switch (s.rx) {
    case Rx::Idle:
        out.push_back(byte);
        if (byte == 0x00) {
            out.push_back(kStatusReady);
            s.rx = Rx::LengthHi;
        }
        break;
    case Rx::LengthHi:
        s.high = byte;
        s.rx = Rx::LengthLo;
        break;
    case Rx::LengthLo: {
        s.length = std::uint16_t(s.high << 8 | byte);
        std::uint16_t ack = kPacketAck | s.length;
        out.push_back(std::uint8_t(ack >> 8));
        out.push_back(std::uint8_t(ack));
        s.received = 0;
        if (s.length == 0) {
            s.append_frame(out, now_ns);
            s.rx = Rx::Idle;
        } else {
            s.rx = Rx::WordHi;
        }
        break;
    }
    case Rx::WordHi:
        s.high = byte;
        s.rx = Rx::WordLo;
        break;
    case Rx::WordLo: {
        std::uint16_t word = std::uint16_t(s.high << 8 | byte);
        out.push_back(s.high);
        out.push_back(byte);
        if (s.received < kMaxPacketWords) s.words[s.received] = word;
        ++s.received;
        if (s.received == s.length) {
            s.act(now_ns);
            s.append_frame(out, now_ns);
            s.rx = Rx::Idle;
        } else {
            s.rx = Rx::WordHi;
        }
        break;
    }
    }
    if (!out.empty()) s.sending_until_ns = now_ns + send_time_ns(out.size());
    return out;
}

}  // namespace board
