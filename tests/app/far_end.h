#pragma once

// A far end that speaks the board's side of an exchange (ping echoes, status
// byte, packet acknowledgement and echoes, a frame) with faults planned per
// exchange, on a scripted line.

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/scripted_line.h"
#include "pc/time.h"

namespace app_test {

struct ExchangePlan {
    std::vector<std::uint8_t> junk;  // sent before each ping's echo
    int status = 0x5A;               // -1: no status byte at all
    pc::Time status_delay = 0;
    bool bad_ack = false;
    int frame_words = 512;  // fewer cut the frame short
};

class FarEnd {
public:
    using Bytes = test_support::ScriptedLine::Bytes;

    explicit FarEnd(test_support::ScriptedLine& line) : line_(line) {
        line.respond([this](std::uint8_t byte, pc::Time) { return on_byte(byte); });
    }

    // Word i of the frame of exchange n (counted from 1): every frame differs.
    static std::int16_t frame_word(int exchange, int i) { return std::int16_t(exchange * 512 + i); }

    // Exchange n (from 1) follows plan[n - 1]; later ones go without faults.
    std::vector<ExchangePlan> plan;
    // The packets delivered: the exchange and the words.
    std::vector<std::pair<int, std::vector<std::int16_t>>> delivered;
    int exchanges = 0;

private:
    enum class Phase { ping, length_high, length_low, word_high, word_low };

    ExchangePlan current() const {
        return exchanges >= 1 && exchanges <= int(plan.size()) ? plan[std::size_t(exchanges - 1)] : ExchangePlan{};
    }

    Bytes on_byte(std::uint8_t byte) {
        ExchangePlan p = current();
        switch (phase_) {
        case Phase::ping: {
            if (byte == 0x81) {
                ++exchanges;
                p = current();
            }
            Bytes reply = p.junk;
            reply.push_back(byte);
            if (byte != 0x00) return reply;
            if (p.status < 0) return reply;
            if (p.status_delay > 0) {
                line_.send(reply);
                line_.send({std::uint8_t(p.status)}, p.status_delay);
                reply.clear();
            } else {
                reply.push_back(std::uint8_t(p.status));
            }
            phase_ = Phase::length_high;
            return reply;
        }
        case Phase::length_high:
            high_ = byte;
            phase_ = Phase::length_low;
            return {};
        case Phase::length_low: {
            int length = high_ << 8 | byte;
            std::uint16_t ack = std::uint16_t((p.bad_ack ? 0xAB00 : 0xAA00) | length);
            Bytes reply = test_support::ScriptedLine::words({ack});
            if (p.bad_ack) {
                phase_ = Phase::ping;
                return reply;
            }
            remaining_ = length;
            packet_.clear();
            if (remaining_ == 0) return finish(reply, p);
            phase_ = Phase::word_high;
            return reply;
        }
        case Phase::word_high:
            high_ = byte;
            phase_ = Phase::word_low;
            return {};
        case Phase::word_low: {
            std::uint16_t word = std::uint16_t(high_ << 8 | byte);
            packet_.push_back(std::int16_t(word));
            Bytes reply = test_support::ScriptedLine::words({word});
            if (--remaining_ > 0) {
                phase_ = Phase::word_high;
                return reply;
            }
            return finish(reply, p);
        }
        }
        return {};
    }

    // The packet is delivered; a ready board then sends its frame.
    Bytes finish(Bytes reply, const ExchangePlan& p) {
        delivered.emplace_back(exchanges, packet_);
        phase_ = Phase::ping;
        if (p.status != 0x5A) return reply;
        for (int i = 0; i < p.frame_words; ++i) {
            std::uint16_t w = std::uint16_t(frame_word(exchanges, i));
            reply.push_back(std::uint8_t(w >> 8));
            reply.push_back(std::uint8_t(w & 0xFF));
        }
        return reply;
    }

    test_support::ScriptedLine& line_;
    Phase phase_ = Phase::ping;
    int high_ = 0;
    int remaining_ = 0;
    std::vector<std::int16_t> packet_;
};

}  // namespace app_test
