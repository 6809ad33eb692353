// How the board acts on the packets of its exchanges (the exchanges
// themselves are tested in protocol_test.cpp).

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/board/board_link.h"

namespace {

using namespace board_test;
using board::Board;

TEST(BoardCommands, FrameWordsGoHighByteFirst) {
    // In spectrum mode a silent input leaves every bin at the floor, 0x8000.
    Board board;
    Link link(board);
    link.exchange(command(board::kCmdDispMode, 1));
    link.wait_ms(10);
    link.handshake();
    Bytes frame = link.transfer({});
    ASSERT_EQ(frame.size(), 1024u);
    for (std::size_t i = 0; i < frame.size(); i += 2) {
        EXPECT_EQ(frame[i], 0x80) << i;
        EXPECT_EQ(frame[i + 1], 0x00) << i;
    }
}

// How long after its start an exchange of `packet` hands its last byte to a
// board: the same on every board.
std::int64_t last_byte_after(const Words& packet) {
    Board board;
    Link link(board);
    link.exchange(packet);
    return link.last_arrival();
}

// A board that gets `packet` and one that gets an empty packet ending at the
// same moment (where the swept sine restarts) must send the same frames
// afterwards. Both run the swept sine with a delay through the low-pass, so
// that a change of any setting would show.
void expect_ignored(const Words& packet) {
    board::BoardConfig config;
    config.system = board::SystemUnderTest::LowPass;
    Board tested(config), reference(config);
    Link a(tested), b(reference);
    for (const Words& setup : {tone_packet(1000, 0x4000), command(board::kCmdGenMode, 2), command(board::kCmdDelay, 5)}) {
        a.exchange(setup);
        b.exchange(setup);
    }
    a.exchange(packet);
    b.wait_ns(last_byte_after(packet) - last_byte_after({}));
    b.exchange({});
    ASSERT_EQ(a.last_arrival(), b.last_arrival());
    ASSERT_EQ(a.now(), b.now());
    for (int i = 0; i < 3; ++i) {
        a.wait_ms(20);
        b.wait_ms(20);
        EXPECT_EQ(a.exchange(), b.exchange()) << "frame " << i;
    }
}

TEST(BoardCommands, PacketsThatMakeNoSenseAreAnsweredAndIgnored) {
    std::vector<Words> nonsense = {
        {0},                                   // no such command
        {6, 1},                                // no such command
        {0xFFFF, 3, 4},                        // no such command
        {board::kCmdDispMode, 1, 0},           // too long
        {board::kCmdDispMode},                 // too short
        {board::kCmdTone, 0, 1412, 32645},     // too short
        {board::kCmdDecim, 0},                 // out of range
        {board::kCmdDecim, 101},               // out of range
        {board::kCmdGenMode, 3},               // out of range
        {board::kCmdDispMode, 0xFFFF},         // out of range
        {board::kCmdDelay, 1024},              // out of range
        {board::kCmdTone, 0, 1412, 32645, 0x8000},  // negative level
        {board::kCmdTone, 0, 0, 0, 0x4000},    // no frequency
    };
    // A length above 15, even if it begins like a sensible command.
    Words long_packet(16, 0);
    long_packet[0] = board::kCmdDispMode;
    long_packet[1] = 1;
    nonsense.push_back(long_packet);
    for (const Words& packet : nonsense) {
        SCOPED_TRACE(::testing::PrintToString(packet));
        expect_ignored(packet);
    }
}

// Where the PC gives up in the middle of an exchange.
enum class BreakAt { AfterLengthHigh, AfterLength, MidWord, AfterSomeWords };

TEST(BoardCommands, RecoversWhenThePcRestartsAfterABrokenExchange) {
    for (BreakAt at : {BreakAt::AfterLengthHigh, BreakAt::AfterLength, BreakAt::MidWord, BreakAt::AfterSomeWords}) {
        SCOPED_TRACE(int(at));
        Board board;
        Link link(board);
        link.handshake();
        link.send(0x00);
        if (at != BreakAt::AfterLengthHigh) {
            EXPECT_EQ(link.send(0x05), (Bytes{0xAA, 0x05}));
            if (at == BreakAt::MidWord) link.send(0x00);
            if (at == BreakAt::AfterSomeWords) {
                link.send_word(board::kCmdTone);
                link.send_word(0);
            }
        }
        // The PC's echo timeout passes, it flushes and restarts with pings.
        link.wait_ms(120);
        link.exchange(tone_packet(1000, 0x4000));
        // The tone packet of the new exchange was acted on.
        Frame frame = link.exchange();
        EXPECT_GT(*std::max_element(frame.begin(), frame.end()), 15000);
    }
}

TEST(BoardCommands, ThePartialPacketOfABrokenExchangeIsNotActedOn) {
    // A tone packet cut short before its level word, after a whole one: a
    // board acting on it would switch to 3000 Hz.
    Board tested, reference;
    Link a(tested), b(reference);
    a.exchange(tone_packet(1000, 0x4000));
    b.exchange(tone_packet(1000, 0x4000));
    a.handshake();
    a.send_word(5);
    Words cut = tone_packet(3000, 0x4000);
    for (int i = 0; i < 4; ++i) a.send_word(cut[std::size_t(i)]);
    a.wait_ms(120);
    b.wait_ms(double(a.now() - b.now()) / double(kMs));
    for (int i = 0; i < 2; ++i) {
        Frame frame = a.exchange();
        EXPECT_EQ(frame, b.exchange());
        EXPECT_NEAR(crossing_frequency(frame), 1000, 5);
    }
}

TEST(BoardCommands, TimeNeverRunsBackwards) {
    // A byte stamped earlier than the one before counts as arriving with it.
    Board tested, reference;
    Link a(tested, 1000 * kMs), b(reference, 1000 * kMs);
    a.handshake();
    b.handshake();
    a.send(0x00);
    b.send(0x00);
    std::int64_t high_byte_at = a.now() - kTurnaroundNs;
    EXPECT_EQ(tested.receive(0x00, 0), reference.receive(0x00, high_byte_at));
}

}  // namespace
