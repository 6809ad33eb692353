// The exchanges of the board protocol, one table of cases run through the
// protocol with each frame source: the board model and a playback.

#include "board/protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/playback.h"
#include "tests/board/board_link.h"

namespace {

using namespace board_test;
using board::Command;

// --- Reading a packet's command ---

TEST(ReadCommand, ActsOnlyOnWholePacketsWithValuesInRange) {
    struct Case {
        Words packet;
        std::optional<Command> command;
    };
    const Case cases[] = {
        {{1, 0, 3193, 32138, 16384}, Command{board::kCmdTone, 16384, 3193, 32138}},
        {{1, 7, 321, 0x8007, 0}, Command{board::kCmdTone, 0, 321, -32761}},  // the second word is not looked at
        {{1, 0, 0, 0, 0x4000}, std::nullopt},                                // no frequency
        {{1, 0, 1412, 32645, 0x8000}, std::nullopt},                         // a negative level
        {{1, 0, 1412, 32645}, std::nullopt},                                 // too short
        {{1, 0, 1412, 32645, 0x4000, 0}, std::nullopt},                      // too long
        {{2, 1}, Command{board::kCmdDecim, 1}},
        {{2, 100}, Command{board::kCmdDecim, 100}},
        {{2, 0}, std::nullopt},
        {{2, 101}, std::nullopt},
        {{2, 0xFFFF}, std::nullopt},
        {{3, 0}, Command{board::kCmdGenMode, 0}},
        {{3, 2}, Command{board::kCmdGenMode, 2}},
        {{3, 3}, std::nullopt},
        {{4, 2}, Command{board::kCmdDispMode, 2}},
        {{4, 0xFFFF}, std::nullopt},
        {{4}, std::nullopt},
        {{4, 1, 0}, std::nullopt},
        {{5, 0}, Command{board::kCmdDelay, 0}},
        {{5, 1023}, Command{board::kCmdDelay, 1023}},
        {{5, 1024}, std::nullopt},
        {{}, std::nullopt},
        {{0}, std::nullopt},
        {{6, 1}, std::nullopt},
        {{0xFFFF, 3, 4}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.packet));
        EXPECT_EQ(board::read_command(c.packet), c.command);
    }
}

// --- The exchanges, with either frame source ---

// When a byte reaches the board: after the answer to the byte before has
// come back (and a turnaround), as the PC sends; or counted from the
// arrival of the byte before, whatever the board is doing.
enum class After { Answer, Byte };

struct Step {
    std::uint8_t byte = 0;
    Bytes told;          // the answer up to the frame
    bool frame = false;  // a frame follows
    double wait_ms = 0;  // more time before the byte
    After after = After::Answer;
};
using Steps = std::vector<Step>;

// The byte, answered by `told` and the frame when `frame`, after the answer before.
Step say(std::uint8_t byte, Bytes told = {}, bool frame = false) {
    return {byte, std::move(told), frame, 0, After::Answer};
}
// The same `ms` later.
Step later(double ms, Step step) {
    step.wait_ms = ms;
    return step;
}
// The same `ms` after the byte before arrived.
Step after_byte(double ms, Step step) {
    step.wait_ms = ms;
    step.after = After::Byte;
    return step;
}

Steps operator+(Steps a, const Steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Steps pings() {
    Steps steps;
    for (std::uint8_t ping : std::to_array<std::uint8_t>({0x81, 0x82, 0x83, 0x84})) steps.push_back(say(ping, {ping}));
    steps.push_back(say(0x00, {0x00, board::kStatusReady}));
    return steps;
}

// The length word, acknowledged, and the words, each echoed; the frame
// behind the last answer. `gap_ms` comes before every byte.
Steps packet(const Words& words, double gap_ms = 0) {
    const auto n = std::uint16_t(words.size());
    const auto ack = std::uint16_t(board::kPacketAck | n);
    Steps steps = {later(gap_ms, say(std::uint8_t(n >> 8))),
                   later(gap_ms, say(std::uint8_t(n), {std::uint8_t(ack >> 8), std::uint8_t(ack)}, words.empty()))};
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint16_t w = words[i];
        steps.push_back(later(gap_ms, say(std::uint8_t(w >> 8))));
        steps.push_back(later(gap_ms, say(std::uint8_t(w), {std::uint8_t(w >> 8), std::uint8_t(w)}, i + 1 == words.size())));
    }
    return steps;
}

// The restart's first ping after `ms` of quiet.
Steps quiet(double ms) { return {later(ms, say(0x81, {0x81}))}; }

const Words kTone = {board::kCmdTone, 0, 3193, 32138, 16384};

struct Case {
    const char* name;
    Steps steps;
};

std::vector<Case> cases() {
    Words long_packet(20);
    for (std::size_t i = 0; i < long_packet.size(); ++i) long_packet[i] = std::uint16_t(0x1111 * i);
    return {
        {"every byte is echoed while idle; the echo of 0x00 is followed by the status byte",
         Steps{say(0x55, {0x55}), say(0xFF, {0xFF}), say(0x01, {0x01}), say(0xAA, {0xAA})} + pings()},
        {"an empty packet is acknowledged with 0xAA00 and the frame follows; then pings again",
         pings() + packet({}) + pings() + packet({})},
        {"packet words are echoed one by one, the frame behind the last echo", pings() + packet(kTone)},
        {"commands make no difference to the exchange", pings() + packet({4, 1}) + pings() + packet({2, 7})},
        {"a length above 15 is acknowledged and echoed all the same", pings() + packet(long_packet)},
        {"pauses of up to 50 ms inside a packet are the PC's own", pings() + packet(kTone, 45)},
        {"after more than 50 ms of quiet inside a packet the byte is a ping",
         pings() + Steps{say(0x00)} + quiet(60) +                                            // in the length
             pings() + Steps{say(0x00), say(0x02, {0xAA, 0x02})} + quiet(60) +               // before a word
             pings() + Steps{say(0x00), say(0x02, {0xAA, 0x02}), say(0x00)} + quiet(60) +  // in a word
             pings() + packet({})},
        {"the length word may come long after the status byte",
         pings() + Steps{later(5000, say(0x00)), say(0x00, {0xAA, 0x00}, true)}},
        {"a byte of 0x80 or more where the length begins is the restart's first ping", pings() + pings() + packet({})},
        {"bytes that arrive while the board is still sending are lost",
         // 1026 bytes take 356 ms at 28800 baud
         pings() + Steps{say(0x00), say(0x00, {0xAA, 0x00}, true), after_byte(100, say(0x81)), after_byte(250, say(0x81)),
                         after_byte(10, say(0x81, {0x81}))} +
             pings() + packet({})},
        {"a byte stamped before the one before it counts as arriving with it",
         pings() + Steps{say(0x00), after_byte(-5, say(0x00, {0xAA, 0x00}, true))}},
        {"the PC restarts after giving up in the length word", pings() + Steps{say(0x00)} + quiet(120) + pings() + packet(kTone)},
        {"the PC restarts after giving up in a word",
         pings() + Steps{say(0x00), say(0x05, {0xAA, 0x05}), say(0x00)} + quiet(120) + pings() + packet(kTone)},
        {"the PC restarts after giving up between words",
         pings() + Steps{say(0x00), say(0x05, {0xAA, 0x05}), say(0x00), say(0x01, {0x00, 0x01})} + quiet(120) + pings() +
             packet(kTone)},
    };
}

// The protocol with one of the frame sources.
class FarEnd {
public:
    virtual ~FarEnd() = default;
    virtual Bytes receive(std::uint8_t byte, std::int64_t now_ns) = 0;
    // The bytes of the k-th frame, where the source says what they are.
    virtual std::optional<Bytes> frame(std::size_t k) const = 0;
};

class BoardEnd : public FarEnd {
public:
    Bytes receive(std::uint8_t byte, std::int64_t now_ns) override { return board_.receive(byte, now_ns); }
    std::optional<Bytes> frame(std::size_t) const override { return std::nullopt; }

private:
    board::Board board_;
};

class PlaybackEnd : public FarEnd {
public:
    Bytes receive(std::uint8_t byte, std::int64_t now_ns) override { return protocol_.receive(byte, now_ns); }
    std::optional<Bytes> frame(std::size_t k) const override {
        Bytes bytes;
        for (std::int16_t word : frames_[k % frames_.size()]) {
            bytes.push_back(std::uint8_t(std::uint16_t(word) >> 8));
            bytes.push_back(std::uint8_t(word));
        }
        return bytes;
    }

private:
    static std::vector<board::Frame> frames() {
        std::vector<board::Frame> frames(2);
        for (std::size_t i = 0; i < board::kFrameWords; ++i) {
            frames[0][i] = std::int16_t(i * 129 - 30000);
            frames[1][i] = std::int16_t(20000 - i * 77);
        }
        return frames;
    }

    const std::vector<board::Frame> frames_ = frames();
    board::Playback playback_{frames_};
    board::Protocol protocol_{playback_};
};

void run(const Case& c, FarEnd& end) {
    std::int64_t now = 1000 * kMs, last_arrival = now;
    std::size_t frames = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        const std::int64_t wait = std::int64_t(step.wait_ms * double(kMs));
        now = step.after == After::Answer ? now + wait + kCharNs : last_arrival + wait;
        last_arrival = now;
        Bytes answer = end.receive(step.byte, now);
        now += std::int64_t(answer.size()) * kCharNs + kTurnaroundNs;

        const std::size_t frame_size = step.frame ? 2u * board::kFrameWords : 0u;
        ASSERT_EQ(answer.size(), step.told.size() + frame_size);
        EXPECT_EQ(Bytes(answer.begin(), answer.begin() + std::ptrdiff_t(step.told.size())), step.told);
        if (!step.frame) continue;
        if (std::optional<Bytes> expected = end.frame(frames)) {
            EXPECT_EQ(Bytes(answer.begin() + std::ptrdiff_t(step.told.size()), answer.end()), *expected);
        }
        ++frames;
    }
}

TEST(BoardProtocol, ExchangesAreTheSameWithEveryFrameSource) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("the board");
            BoardEnd end;
            run(c, end);
        }
        {
            SCOPED_TRACE("a playback");
            PlaybackEnd end;
            run(c, end);
        }
    }
}

TEST(Playback, SendsItsFramesInTurnWhateverTheCommands) {
    std::vector<board::Frame> frames(3);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i].fill(std::int16_t(i + 1));
    board::Playback playback(frames);
    playback.act(Command{board::kCmdDispMode, 1}, 0);
    board::Frame frame{};
    for (std::size_t k = 0; k < 7; ++k) {
        playback.next_frame(std::int64_t(k), frame);
        EXPECT_EQ(frame, frames[k % 3]) << k;
        EXPECT_EQ(playback.sent(), k + 1);
    }
}

}  // namespace
