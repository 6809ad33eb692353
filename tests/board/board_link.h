#pragma once

// Plays the PC's side of the line for the board's tests: every byte takes one
// character time at 28800 baud 8N1 to arrive, and the next byte leaves only
// after the whole answer has come back (plus a short turnaround).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

    Bytes send(std::uint8_t byte) {
        now_ += kCharNs;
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
        for (std::uint8_t ping : {0x81, 0x82, 0x83, 0x84}) EXPECT_EQ(send(ping), Bytes{ping});
        EXPECT_EQ(send(0x00), (Bytes{0x00, board::kStatusReady}));
    }

    // The length word and the packet, checked; the frame's 1024 bytes.
    Bytes transfer(const Words& packet) {
        std::uint16_t n = std::uint16_t(packet.size());
        Bytes answer = send_word(n);
        EXPECT_GE(answer.size(), 2u);
        EXPECT_EQ(answer[0], 0xAA | (n >> 8));
        EXPECT_EQ(answer[1], std::uint8_t(n));
        answer.erase(answer.begin(), answer.begin() + 2);
        for (std::uint16_t word : packet) {
            EXPECT_TRUE(answer.empty()) << "frame before the end of the packet";
            answer = send_word(word);
            EXPECT_GE(answer.size(), 2u);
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

    static Frame words_of(const Bytes& bytes) {
        EXPECT_EQ(bytes.size(), 2u * board::kFrameWords);
        Frame frame;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            frame.push_back(std::int16_t(std::uint16_t(bytes[i] << 8 | bytes[i + 1])));
        return frame;
    }

private:
    board::Board& board_;
    std::int64_t now_;
};

// The PC's tone packet for `hz` at `level`.
inline Words tone_packet(double hz, std::uint16_t level) {
    double w = 6.283185307179586 * hz / 32000.0;
    auto word = [](double v) { return std::uint16_t(std::int32_t(v)); };
    return {board::kCmdTone, 0, word(std::sin(w) * 16368.0), word(std::cos(w) * 32768.0), level};
}

inline Words command(std::uint16_t code, std::uint16_t value) { return {code, value}; }

}  // namespace board_test
