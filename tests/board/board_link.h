#pragma once

// Plays the PC's side of the line for the board's tests: every byte takes one
// character time at 28800 baud 8N1 to arrive, and the next byte leaves only
// after the whole answer has come back (plus a short turnaround).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "board/board.h"

namespace board_test {

constexpr std::int64_t kCharNs = 347'222;  // 10 bits at 28800 baud
constexpr std::int64_t kTurnaroundNs = 50'000;
constexpr std::int64_t kMs = 1'000'000;

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;
using Frame = std::vector<std::int16_t>;

class Link {
public:
    explicit Link(board::Board& board, std::int64_t start_ns = 0) : board_(board), now_(start_ns) {}

    std::int64_t now() const { return now_; }
    void wait_ms(double ms) { now_ += std::int64_t(ms * double(kMs)); }
    void wait_ns(std::int64_t ns) { now_ += ns; }

    // When the last byte sent reached the board.
    std::int64_t last_arrival() const { return last_arrival_; }

    // Shows every byte sent, with its arrival, to `watch` too.
    void watch(std::function<void(std::uint8_t, std::int64_t)> watch) { watch_ = std::move(watch); }

    Bytes send(std::uint8_t byte) {
        now_ += kCharNs;
        last_arrival_ = now_;
        if (watch_) watch_(byte, now_);
        Bytes answer = board_.receive(byte, now_);
        now_ += std::int64_t(answer.size()) * kCharNs + kTurnaroundNs;
        return answer;
    }

    Bytes send_word(std::uint16_t word) {
        Bytes answer = send(std::uint8_t(word >> 8));
        EXPECT_TRUE(answer.empty()) << "answer to a word's high byte";
        return send(std::uint8_t(word));
    }

    // The five pings and the status byte, checked.
    void handshake() {
        for (std::uint8_t ping : std::to_array<std::uint8_t>({0x81, 0x82, 0x83, 0x84})) EXPECT_EQ(send(ping), Bytes{ping});
        EXPECT_EQ(send(0x00), (Bytes{0x00, board::kStatusReady}));
    }

    // The length word and the packet, checked; the frame's 1024 bytes.
    Bytes transfer(const Words& packet) {
        std::uint16_t n = std::uint16_t(packet.size());
        Bytes answer = send_word(n);
        if (answer.size() < 2) {
            ADD_FAILURE() << "no acknowledgement of the length " << n;
            return {};
        }
        EXPECT_EQ(answer[0], 0xAA | (n >> 8));
        EXPECT_EQ(answer[1], std::uint8_t(n));
        answer.erase(answer.begin(), answer.begin() + 2);
        for (std::uint16_t word : packet) {
            EXPECT_TRUE(answer.empty()) << "frame before the end of the packet";
            answer = send_word(word);
            if (answer.size() < 2) {
                ADD_FAILURE() << "no echo of " << word;
                return {};
            }
            EXPECT_EQ(answer[0], word >> 8);
            EXPECT_EQ(answer[1], word & 0xFF);
            answer.erase(answer.begin(), answer.begin() + 2);
        }
        return answer;
    }

    // One whole exchange; returns the frame's words.
    Frame exchange(const Words& packet = {}) {
        handshake();
        return words_of(transfer(packet));
    }

    // A frame of the wrong size comes back as 512 zero words.
    static Frame words_of(const Bytes& bytes) {
        if (bytes.size() != 2u * board::kFrameWords) {
            ADD_FAILURE() << "a frame of " << bytes.size() << " bytes";
            return Frame(board::kFrameWords);
        }
        Frame frame;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            frame.push_back(std::int16_t(std::uint16_t(bytes[i] << 8 | bytes[i + 1])));
        return frame;
    }

private:
    board::Board& board_;
    std::int64_t now_;
    std::int64_t last_arrival_ = 0;
    std::function<void(std::uint8_t, std::int64_t)> watch_;
};

// The PC's tone packet for `hz` at `level`.
inline Words tone_packet(double hz, std::uint16_t level) {
    double w = 6.283185307179586 * hz / 32000.0;
    auto word = [](double v) { return std::uint16_t(std::int32_t(v)); };
    return {board::kCmdTone, 0, word(std::sin(w) * 16368.0), word(std::cos(w) * 32768.0), level};
}

// The phase step the board takes from a tone packet.
inline double tone_step(const Words& tone) {
    return std::atan2(std::int16_t(tone[2]) / 16368.0, std::int16_t(tone[3]) / 32768.0);
}

inline Words command(std::uint16_t code, std::uint16_t value) { return {code, value}; }

// The frequency the PC reads from a scope frame: upward crossings of the
// frame's mean, counted from the first to the last.
inline double crossing_frequency(const Frame& frame, std::size_t first, std::size_t count, int decim) {
    std::int16_t mean = 0;
    for (std::size_t i = first; i < first + count; ++i) mean = std::int16_t(mean + frame[i] / std::int16_t(count));
    int crossings = -1;
    std::size_t first_up = 0, last_up = 0;
    for (std::size_t i = first + 1; i < first + count; ++i) {
        if (frame[i - 1] < mean && frame[i] >= mean) {
            if (crossings < 0) first_up = i;
            last_up = i;
            ++crossings;
        }
    }
    if (crossings <= 0 || last_up == first_up) return 0.0;
    return 32000.0 / double(last_up - first_up) * crossings / decim;
}

inline double crossing_frequency(const Frame& frame, int decim = 1) {
    return crossing_frequency(frame, 0, frame.size(), decim);
}

// Half the peak-to-peak span of words first..first+count-1.
inline double amplitude(const Frame& frame, std::size_t first = 0, std::size_t count = board::kFrameWords) {
    auto [lo, hi] = std::minmax_element(frame.begin() + std::ptrdiff_t(first),
                                        frame.begin() + std::ptrdiff_t(first + count));
    return (double(*hi) - double(*lo)) / 2.0;
}

// The frame value of a sine of `level` (0x7FFF full scale) on a bin centre.
inline double spectrum_value(double level) { return 32767.0 + 936.2 * 20.0 * std::log10(level / 32767.0); }

}  // namespace board_test
