#include <gtest/gtest.h>

#include <algorithm>

#include "tests/board/board_link.h"

namespace {

using namespace board_test;
using board::Board;

TEST(BoardProtocol, EchoesEveryByteWhileIdleAndSendsStatusAfterZero) {
    Board board;
    Link link(board);
    for (std::uint8_t byte : {0x81, 0x82, 0x83, 0x84, 0x55, 0xFF, 0x01, 0xAA})
        EXPECT_EQ(link.send(byte), Bytes{byte}) << int(byte);
    EXPECT_EQ(link.send(0x00), (Bytes{0x00, 0x5A}));
}

TEST(BoardProtocol, EmptyPacketIsAcknowledgedWithAA00AndAFrameFollows) {
    Board board;
    Link link(board);
    link.handshake();
    EXPECT_TRUE(link.send(0x00).empty());
    Bytes answer = link.send(0x00);
    ASSERT_EQ(answer.size(), 2u + 1024u);
    EXPECT_EQ(answer[0], 0xAA);
    EXPECT_EQ(answer[1], 0x00);
    // Back to pings after the frame.
    EXPECT_EQ(link.send(0x81), Bytes{0x81});
}

TEST(BoardProtocol, FivePacketWordsAreAcknowledgedAndEchoedOneByOne) {
    Board board;
    Link link(board);
    link.handshake();
    EXPECT_TRUE(link.send(0x00).empty());
    EXPECT_EQ(link.send(0x05), (Bytes{0xAA, 0x05}));
    Words packet = {1, 0, 3193, 32138, 16384};
    for (std::size_t i = 0; i < packet.size(); ++i) {
        EXPECT_TRUE(link.send(std::uint8_t(packet[i] >> 8)).empty());
        Bytes answer = link.send(std::uint8_t(packet[i]));
        ASSERT_EQ(answer.size(), i + 1 < packet.size() ? 2u : 2u + 1024u) << i;
        EXPECT_EQ(answer[0], packet[i] >> 8);
        EXPECT_EQ(answer[1], packet[i] & 0xFF);
    }
}

TEST(BoardProtocol, FrameWordsGoHighByteFirst) {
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

// A board that gets `packet` and one that gets an empty packet at the same
// moments must send the same frames afterwards. Both run the swept sine with
// a delay through the low-pass, so that a change of any setting would show.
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
    b.exchange({});
    b.wait_ms(double(a.now() - b.now()) / double(kMs));
    for (int i = 0; i < 3; ++i) {
        a.wait_ms(20);
        b.wait_ms(20);
        EXPECT_EQ(a.exchange(), b.exchange()) << "frame " << i;
    }
}

TEST(BoardProtocol, PacketsThatMakeNoSenseAreAnsweredAndIgnored) {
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

TEST(BoardProtocol, LengthAboveFifteenGetsItsAcknowledgementAndEchoes) {
    Board board;
    Link link(board);
    link.handshake();
    Words packet(20);
    for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = std::uint16_t(0x1111 * i);
    EXPECT_EQ(link.transfer(packet).size(), 1024u);  // checks the ack 0xAA14 and every echo
}

TEST(BoardProtocol, ByteGapsInsideAPacketBelowTheLimitAreTolerated) {
    for (double gap_ms : {0.0, 10.0, 45.0}) {
        Board board;
        Link link(board);
        link.handshake();
        EXPECT_TRUE(link.send(0x00).empty());
        link.wait_ms(gap_ms);
        EXPECT_EQ(link.send(0x02), (Bytes{0xAA, 0x02}));
        link.wait_ms(gap_ms);
        EXPECT_TRUE(link.send(0x00).empty());
        link.wait_ms(gap_ms);
        EXPECT_EQ(link.send(0x04), (Bytes{0x00, 0x04}));
        link.wait_ms(gap_ms);
        EXPECT_TRUE(link.send(0x00).empty());
        link.wait_ms(gap_ms);
        EXPECT_EQ(link.send(0x01).size(), 2u + 1024u) << gap_ms;
    }
}

TEST(BoardProtocol, AQuietLineInsideAPacketDropsItAndTheByteIsAPing) {
    Board board;
    Link link(board);
    link.handshake();
    link.send(0x00);
    EXPECT_EQ(link.send(0x02), (Bytes{0xAA, 0x02}));
    link.wait_ms(60);
    EXPECT_EQ(link.send(0x00), (Bytes{0x00, 0x5A}));
    EXPECT_EQ(link.transfer({}).size(), 1024u);
}

TEST(BoardProtocol, LengthWordMayComeLongAfterTheStatusByte) {
    // The PC may hold a prompt between the status byte and the length word.
    Board board;
    Link link(board);
    link.handshake();
    link.wait_ms(5000);
    EXPECT_EQ(link.transfer({}).size(), 1024u);
}

// Where the PC gives up in the middle of an exchange.
enum class BreakAt { AfterLengthHigh, AfterLength, MidWord, AfterSomeWords };

TEST(BoardProtocol, RecoversWhenThePcRestartsAfterABrokenExchange) {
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

TEST(BoardProtocol, ThePartialPacketOfABrokenExchangeIsNotActedOn) {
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

TEST(BoardProtocol, RestartPingWhileWaitingForTheLengthIsEchoed) {
    // The PC gave up on the status byte (a key was waiting) and restarts.
    Board board;
    Link link(board);
    link.handshake();
    EXPECT_EQ(link.send(0x81), Bytes{0x81});
    EXPECT_EQ(link.send(0x82), Bytes{0x82});
    EXPECT_EQ(link.send(0x83), Bytes{0x83});
    EXPECT_EQ(link.send(0x84), Bytes{0x84});
    EXPECT_EQ(link.send(0x00), (Bytes{0x00, 0x5A}));
    EXPECT_EQ(link.transfer({}).size(), 1024u);
}

TEST(BoardProtocol, BytesArrivingWhileAFrameIsSentAreDropped) {
    Board board;
    Link link(board);
    link.handshake();
    link.send(0x00);
    std::int64_t sent_at = link.now() + kCharNs;
    ASSERT_EQ(board.receive(0x00, sent_at).size(), 2u + 1024u);
    // 1026 bytes take about 356 ms at 28800 baud.
    EXPECT_TRUE(board.receive(0x81, sent_at + 100 * kMs).empty());
    EXPECT_TRUE(board.receive(0x81, sent_at + 350 * kMs).empty());
    EXPECT_EQ(board.receive(0x81, sent_at + 360 * kMs), Bytes{0x81});
}

TEST(BoardProtocol, TimeNeverRunsBackwards) {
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
