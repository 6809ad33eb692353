#pragma once

// ScriptedLine: a far end for a COM port's line that tests script byte by
// byte. Header-only; include it from any test program.
//
// Wiring:
//
//     pc::Machine machine;
//     test_support::ScriptedLine line(machine.clock());
//     machine.uart(1)->attach(&line);     // the UART hands itself to the line
//
// The line must stay alive while the machine runs with it attached (declare
// it after the machine, or detach it with attach(nullptr) first).
//
// A board acknowledging a packet of two words and echoing them, then silent:
//
//     line.expect(2, ScriptedLine::words({0xAA02}))   // the length word
//         .expect_echo(2)                             // word 0
//         .expect_echo(2);                            // word 1
//
// Recording: every character the UART finishes sending is kept in sent() with
// the virtual time its stop bit ended and the line format it was sent with;
// sent_bytes() and sent_words() give the bytes alone, heard() the bytes the
// far end could read. The UART's latest line format and modem control outputs
// (DTR, RTS) are kept as well.
//
// Answering: the far end listens at its own format, k28800_8N1
// (28800 baud, 8N1) unless another is given. A character sent in any other
// format is recorded but cannot be read there, so it triggers nothing. For
// each character it can read, the first of these that applies decides the
// answer:
//
//   1. respond(fn): fn(byte, time) returns the bytes to send back (maybe none).
//   2. The script of expect...() steps, taken in order: a step collects the
//      next n bytes and then answers them (fixed bytes, their echo, or nothing).
//   3. Rules added with on(): a rule fires when the bytes read so far end with
//      its trigger (matches never overlap the rule's previous match); the
//      first matching rule answers. A rule fires any number of times, or
//      `times` times.
//   4. echo(): every byte is sent back.
//   Otherwise the far end stays silent (the initial state; silence() returns
//   to it and drops answers not yet sent).
//
// Timing: an answer's first byte starts `delay` after the stop bit of the byte
// that triggered it (or after the previous answer's last byte, when answers
// are still going out), and each byte then takes one character time at the
// far end's format, as pc::LineTransmitter sends them. send() queues bytes at
// any time without a trigger.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "pc/scheduler.h"
#include "pc/serial_line.h"
#include "tests/support/line_format.h"

namespace test_support {

class ScriptedLine : public pc::SerialLine {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Responder = std::function<Bytes(std::uint8_t byte, pc::Time when)>;

    static constexpr int kAlways = -1;

    // One character the UART sent.
    struct Sent {
        std::uint8_t byte;
        pc::Time time;  // when its stop bit ended
        pc::LineFormat format;
    };

    explicit ScriptedLine(pc::Scheduler& clock, pc::LineFormat format = k28800_8N1)
        : clock_(clock), format_(format), transmitter_(clock, format) {}

    // The bytes of 16-bit words, high byte first, as the link sends them.
    static Bytes words(std::initializer_list<std::uint16_t> list) {
        Bytes bytes;
        for (std::uint16_t w : list) {
            bytes.push_back(std::uint8_t(w >> 8));
            bytes.push_back(std::uint8_t(w & 0xFF));
        }
        return bytes;
    }

    // --- Scripting ---

    ScriptedLine& respond(Responder responder) {
        responder_ = std::move(responder);
        return *this;
    }
    // After the next `count` bytes, send `reply`.
    ScriptedLine& expect(std::size_t count, Bytes reply, pc::Time delay = 0) {
        steps_.push_back({count, std::move(reply), false, delay});
        return *this;
    }
    // After the next `count` bytes, send them back.
    ScriptedLine& expect_echo(std::size_t count, pc::Time delay = 0) {
        steps_.push_back({count, {}, true, delay});
        return *this;
    }
    // Take the next `count` bytes without answering.
    ScriptedLine& expect_silence(std::size_t count) { return expect(count, {}); }
    // When the bytes read so far end with `trigger`, send `reply`.
    ScriptedLine& on(Bytes trigger, Bytes reply, pc::Time delay = 0, int times = kAlways) {
        rules_.push_back({std::move(trigger), std::move(reply), delay, times, 0});
        return *this;
    }
    ScriptedLine& echo(pc::Time delay = 0) {
        echo_ = true;
        echo_delay_ = delay;
        return *this;
    }
    // Forgets every way of answering and drops answers not yet sent.
    void silence() {
        responder_ = nullptr;
        steps_.clear();
        collected_.clear();
        rules_.clear();
        echo_ = false;
        transmitter_.clear();
    }
    // Sends `bytes` now, unprompted.
    void send(const Bytes& bytes, pc::Time delay = 0) { queue(bytes, delay); }

    // --- What happened ---

    const std::vector<Sent>& sent() const { return sent_; }
    Bytes sent_bytes() const {
        Bytes bytes;
        for (const Sent& s : sent_) bytes.push_back(s.byte);
        return bytes;
    }
    // Pairs of sent bytes as words, high byte first; an odd last byte is left out.
    std::vector<std::uint16_t> sent_words() const {
        std::vector<std::uint16_t> list;
        for (std::size_t i = 0; i + 1 < sent_.size(); i += 2)
            list.push_back(std::uint16_t(sent_[i].byte << 8 | sent_[i + 1].byte));
        return list;
    }
    void clear_sent() { sent_.clear(); }
    // Bytes the far end has read (sent in its format).
    const Bytes& heard() const { return heard_; }
    // True when every answer has gone out.
    bool idle() const { return transmitter_.idle(); }
    const pc::LineFormat& format() const { return format_; }
    // The UART's side as last reported.
    const pc::LineFormat& uart_format() const { return uart_format_; }
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }

    // --- pc::SerialLine ---

    void attach(pc::UartPins* uart) override { transmitter_.attach(uart); }

    void transmit(std::uint8_t byte, const pc::LineFormat& format) override {
        sent_.push_back({byte, clock_.now(), format});
        if (!(format == format_)) return;
        heard_.push_back(byte);
        answer(byte);
    }
    void format_changed(const pc::LineFormat& format) override { uart_format_ = format; }
    void modem_control_changed(bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
    }

private:
    struct Step {
        std::size_t count;
        Bytes reply;
        bool echo;
        pc::Time delay;
    };
    struct Rule {
        Bytes trigger;
        Bytes reply;
        pc::Time delay;
        int times;
        std::size_t matched_until;  // heard_ size after the last match
    };

    void answer(std::uint8_t byte) {
        if (responder_) {
            queue(responder_(byte, clock_.now()), 0);
            return;
        }
        if (!steps_.empty()) {
            collected_.push_back(byte);
            Step& step = steps_.front();
            if (collected_.size() >= step.count) {
                Bytes reply = step.echo ? collected_ : step.reply;
                pc::Time delay = step.delay;
                collected_.clear();
                steps_.erase(steps_.begin());
                queue(reply, delay);
            }
            return;
        }
        for (Rule& rule : rules_) {
            if (rule.times == 0 || !ends_with_trigger(rule)) continue;
            rule.matched_until = heard_.size();
            if (rule.times > 0) --rule.times;
            queue(rule.reply, rule.delay);
            return;
        }
        if (echo_) queue({byte}, echo_delay_);
    }

    bool ends_with_trigger(const Rule& rule) const {
        std::size_t n = rule.trigger.size();
        if (n == 0 || heard_.size() < n || heard_.size() - n < rule.matched_until) return false;
        return std::equal(rule.trigger.begin(), rule.trigger.end(), heard_.end() - std::ptrdiff_t(n));
    }

    void queue(const Bytes& bytes, pc::Time delay) {
        bool first = true;
        for (std::uint8_t b : bytes) {
            transmitter_.send(b, first ? delay : 0);
            first = false;
        }
    }

    pc::Scheduler& clock_;
    pc::LineFormat format_;
    pc::LineTransmitter transmitter_;
    std::vector<Sent> sent_;
    Bytes heard_;
    Responder responder_;
    std::vector<Step> steps_;
    Bytes collected_;
    std::vector<Rule> rules_;
    bool echo_ = false;
    pc::Time echo_delay_ = 0;
    pc::LineFormat uart_format_{};
    bool dtr_ = false;
    bool rts_ = false;
};

}  // namespace test_support
