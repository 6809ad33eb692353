// The acquisition cycle against a scripted far end: the handshake, the
// status byte, the packet transfer, the frame words and every failure.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app_fixture.h"
#include "far_end.h"

namespace {

using app_test::AppTest;
using app_test::ExchangePlan;
using app_test::FarEnd;
using app_test::tone_packet;

// An exchange with one fault set by `set`.
template <class Set>
ExchangePlan faulty(Set set) {
    ExchangePlan plan;
    set(plan);
    return plan;
}

// One BIOS timer tick: 65536 counts of the 1193182 Hz timer, about 54.9 ms.
constexpr pc::Time kTick = pc::Time(65536) * pc::seconds(1) / 1193182;

class AcquisitionTest : public AppTest {
protected:
    // `line` must stay declared before `far`, which is built on it; `machine` comes from the base
    // class.
    AcquisitionTest() : line(machine.clock()), far(line) { machine.uart(1)->attach(&line); }

    // Runs passes until `frames` frames have been shown, keeping a copy of
    // each shown frame.
    bool run_frames(int frames) {
        // The predicate stores at most one copy of the shared frame_buf per call, so it must run
        // between two frames. `frames` is a total that includes the empty frame shown before the
        // first exchange.
        return run_until([&] {
            if (st.frames_ok > int(shown.size()))
                shown.emplace_back(frame_buf, frame_buf + FRAME_LEN);
            return st.frames_ok >= frames;
        });
    }

    // The exchange a shown frame came from, or -1 when it mixes exchanges.
    static int exchange_of(const std::vector<std::int16_t>& frame) {
        // The first word picks the candidate, for example 1030 / 512 = 2; every word must then
        // match that exchange's pattern, so one stray word gives -1.
        int exchange = frame[0] / 512;
        for (int i = 0; i < FRAME_LEN; ++i)
            if (frame[std::size_t(i)] != FarEnd::frame_word(exchange, i)) return -1;
        return exchange;
    }

    test_support::ScriptedLine line;
    FarEnd far;
    std::vector<std::vector<std::int16_t>> shown;
};

TEST_F(AcquisitionTest, ToneStepWords) {
    struct Case {
        double freq;
        std::int16_t sin_word;
        std::int16_t cos_word;
    };
    // The cosine words agree with cos(2 pi f / 32000) x 32768 cut toward zero: 1000.0 gives
    // 0.980785 x 32768 = 32138.4, so 32138.
    const Case cases[] = {
        {1000.0, 3193, 32138}, {440.0, 1412, 32645}, {40.0, 128, 32766}, {15900.0, 321, -32761},
        {0.0, 0, -32768},  // cos 1.0 x 32768 keeps its low 16 bits
    };
    for (const Case& c : cases) {
        st.tone_freq = c.freq;
        st.level = 0x1234;
        in_machine([&] { tone_step(st); });
        EXPECT_EQ(pending_packet(), tone_packet(c.sin_word, c.cos_word, 0x1234)) << c.freq;
    }
}

TEST_F(AcquisitionTest, AnExchangeDeliversTheToneThenEmptyPacketsAndShowsEachFrame) {
    in_machine([&] {
        start();
        ASSERT_TRUE(run_frames(3));
    });
    // An ASSERT inside the lambda leaves only the lambda, so the count is checked here before the
    // entries are indexed. Three frames mean two exchanges, and the tone goes out once.
    ASSERT_EQ(far.delivered.size(), 2u);
    EXPECT_EQ(far.delivered[0], (std::pair<int, std::vector<std::int16_t>>{1, tone_packet(3193, 32138, 16384)}));
    EXPECT_EQ(far.delivered[1], (std::pair<int, std::vector<std::int16_t>>{2, {}}));
    EXPECT_EQ(st.frame_errors, 0);
    EXPECT_EQ(exchange_of(shown[1]), 1);
    EXPECT_EQ(exchange_of(shown[2]), 2);

    // Four pings, a 00 byte, the length 0005, then five words high byte first: 0001, 0000, 0C79 =
    // 3193, 7D8A = 32138, 4000 = 16384. That makes 4 + 1 + 2 + 10 = 17 bytes. The next exchange
    // takes 7, as its length is 0000.
    const test_support::ScriptedLine::Bytes first_exchange = {0x81, 0x82, 0x83, 0x84, 0x00, 0x00, 0x05, 0x00, 0x01,
                                                              0x00, 0x00, 0x0C, 0x79, 0x7D, 0x8A, 0x40, 0x00};
    const auto sent = line.sent_bytes();
    ASSERT_GE(sent.size(), first_exchange.size() + 7);
    EXPECT_EQ(test_support::ScriptedLine::Bytes(sent.begin(), sent.begin() + 17), first_exchange);
    EXPECT_EQ(test_support::ScriptedLine::Bytes(sent.begin() + 17, sent.begin() + 24),
              (test_support::ScriptedLine::Bytes{0x81, 0x82, 0x83, 0x84, 0x00, 0x00, 0x00}));
    EXPECT_NE(diag_text().find("0 pinging 00 got back 00\n1 pinging 01 got back 00\n"), std::string::npos);
}

TEST_F(AcquisitionTest, WrongEchoBytesAreLoggedAndSkipped) {
    far.plan = {faulty([](ExchangePlan& p) { p.junk = {0x55, 0xFF}; })};
    in_machine([&] {
        start();
        ASSERT_TRUE(run_frames(2));
    });
    EXPECT_EQ(st.frame_errors, 0);
    EXPECT_EQ(exchange_of(shown[1]), 1);
    const std::string diag = diag_text();
    // The leading digit is 0 for a match and 1 for a mismatch. The 81 that matched is still the
    // last byte held when 82 is first compared.
    EXPECT_NE(diag.find("1 pinging 81 got back 55\n1 pinging 81 got back ff\n"
                        "0 pinging 81 got back 81\n1 pinging 82 got back 81\n"),
              std::string::npos)
        << diag;
    EXPECT_NE(diag.find("1 pinging 84 got back 55\n"), std::string::npos);
}

TEST_F(AcquisitionTest, AStatusOtherThanReadyDeliversThePacketAndRestartsWithoutAnError) {
    // Exchange 1 takes the tone but yields no frame, so the tone is not offered again and the next
    // frame shown comes from exchange 2.
    far.plan = {faulty([](ExchangePlan& p) { p.status = 0x41; })};
    in_machine([&] {
        start();
        ASSERT_TRUE(run_frames(2));
    });
    EXPECT_EQ(st.frame_errors, 0);
    ASSERT_EQ(far.delivered.size(), 2u);
    EXPECT_EQ(far.delivered[0].first, 1);
    EXPECT_EQ(far.delivered[0].second, tone_packet(3193, 32138, 16384));
    EXPECT_EQ(far.delivered[1], (std::pair<int, std::vector<std::int16_t>>{2, {}}));
    EXPECT_EQ(exchange_of(shown[1]), 2);
    EXPECT_NE(diag_text().find("DSP status is 41\n"), std::string::npos);
}

TEST_F(AcquisitionTest, AMissingStatusByteCountsAnErrorAndOffersThePacketAgain) {
    // A status of -1 means that none is sent. The exchange ends before the packet goes out, so the
    // tone stays pending for exchange 2.
    far.plan = {faulty([](ExchangePlan& p) { p.status = -1; })};
    in_machine([&] {
        start();
        ASSERT_TRUE(run_frames(2));
    });
    EXPECT_EQ(st.frame_errors, 1);
    ASSERT_EQ(far.delivered.size(), 1u);
    EXPECT_EQ(far.delivered[0].first, 2);
    EXPECT_EQ(far.delivered[0].second, tone_packet(3193, 32138, 16384));
    EXPECT_NE(diag_text().find("get_chr timeout\nscordy timeout\n"), std::string::npos);
}

TEST_F(AcquisitionTest, AFailedPacketIsOfferedAgain) {
    // send_pkt expects the length back with 0xAA00 set, 0xAA05 for five words; a wrong
    // acknowledgement stops it before any word is sent, so the whole packet stays pending.
    far.plan = {faulty([](ExchangePlan& p) { p.bad_ack = true; })};
    in_machine([&] {
        start();
        ASSERT_TRUE(run_frames(2));
    });
    EXPECT_EQ(st.frame_errors, 1);
    ASSERT_EQ(far.delivered.size(), 1u);
    EXPECT_EQ(far.delivered[0], (std::pair<int, std::vector<std::int16_t>>{2, tone_packet(3193, 32138, 16384)}));
    EXPECT_NE(diag_text().find("send_pkt pkt size ack error\nsend packet bad\n"), std::string::npos);
}

TEST_F(AcquisitionTest, ACommandQueuedAfterAFailedPacketIsTheOnlyOneSent) {
    far.plan = {faulty([](ExchangePlan& p) { p.bad_ack = true; })};
    in_machine([&] {
        start();
        // Stops once the error is counted, while the tone is still pending; the F10 command then
        // replaces it.
        ASSERT_TRUE(run_until([&] { return st.frame_errors == 1; }));
        continue_at(st, run_key(st, KEY_F10));
        ASSERT_TRUE(run_frames(2));
    });
    ASSERT_EQ(far.delivered.size(), 1u);
    EXPECT_EQ(far.delivered[0], (std::pair<int, std::vector<std::int16_t>>{2, {CMD_GEN_MODE, 2}}));
}

TEST_F(AcquisitionTest, AWordTimeoutMidFrameNeverMixesTwoFrames) {
    // The line falls quiet after 200 whole words, so get_int times out on a high byte. exchange_of
    // would return -1 if words of this partial frame reached a later one.
    far.plan = {faulty([](ExchangePlan& p) { p.frame_words = 200; })};
    in_machine([&] {
        start();
        ASSERT_TRUE(run_frames(3));
    });
    EXPECT_EQ(st.frame_errors, 1);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(exchange_of(shown[1]), 2);
    EXPECT_EQ(exchange_of(shown[2]), 3);
    EXPECT_NE(diag_text().find("get_int timeout hi\n"), std::string::npos);
}

TEST_F(AcquisitionTest, ASilentLineTimesOutTheEchoAfterTwoTicks) {
    line.silence();
    pc::Time restart_at = 0;
    in_machine([&] {
        start();
        ASSERT_TRUE(run_until([&] { return st.frame_errors == 1; }));
        restart_at = machine.clock().now();
    });
    ASSERT_FALSE(line.sent().empty());
    pc::Time waited = restart_at - line.sent()[0].time;
    EXPECT_GT(waited, 2 * kTick);
    EXPECT_LT(waited, 4 * kTick);
    EXPECT_EQ(st.dspi, DSPI_RESTART);
    const std::string diag = diag_text();
    // The -1 that com_get returns for no byte is logged as ffff, which keeps it apart from a
    // received ff.
    EXPECT_NE(diag.find("1 pinging 81 got back ffff\n"), std::string::npos);
    EXPECT_NE(diag.find("pinging 81 pinging timeout\n"), std::string::npos);
}

TEST_F(AcquisitionTest, AnEchoWaitAcrossMidnightStillEnds) {
    line.silence();
    pc::Time ping_at = 0;
    pc::Time restart_at = 0;
    in_machine([&] {
        start();
        main_pass(st);  // the frame step on the empty frame
        // The ping goes out at the last count of the day, so its deadline
        // lies past the count's reset.
        machine.set_tick_count(pc::Machine::kTicksPerDay - 1);
        main_pass(st);
        ASSERT_EQ(st.dspi, DSPI_ECHO);
        // The deadline is not reduced at midnight: kTicksPerDay - 1 + 2 = kTicksPerDay + 1, a
        // value the tick count never reaches, so comparing it directly with the count would never
        // end the wait.
        ASSERT_EQ(st.ping_deadline, pc::Machine::kTicksPerDay + 1);
        ping_at = machine.clock().now();
        ASSERT_TRUE(run_until([&] { return st.frame_errors == 1; }, 200000));
        restart_at = machine.clock().now();
    });
    EXPECT_LT(restart_at - ping_at, 4 * kTick);
    // A small count proves that the reset happened during the wait.
    EXPECT_LT(machine.tick_count(), 5u);
}

TEST_F(AcquisitionTest, AnEchoThatCameAfterTheDeadlineIsNotTaken) {
    in_machine([&] {
        start();
        main_pass(st);
        main_pass(st);
        ASSERT_EQ(st.dspi, DSPI_ECHO);
        // The pause key holds the loop for four ticks while the echo arrives.
        std::uint32_t held_from = machine.tick_count();
        // The key comes only after four ticks, past the two-tick echo deadline, and only into an
        // empty buffer.
        machine.set_input_observer([&](pc::InputPoint point) {
            if (point == pc::InputPoint::KeyWait && machine.tick_count() >= held_from + 4 &&
                machine.keyboard().empty())
                machine.keyboard().push_char('x');
        });
        EXPECT_EQ(run_key(st, 9), Continuation::next_pass);
        // The observer refers to `held_from`, a local of this lambda, so it must be removed before
        // the lambda returns.
        machine.set_input_observer(nullptr);
        // The echo has arrived and the deadline has passed; the deadline must win.
        EXPECT_EQ(acquisition_step(st), Continuation::next_pass);
        EXPECT_EQ(st.frame_errors, 1);
        EXPECT_EQ(st.dspi, DSPI_RESTART);
        ASSERT_TRUE(run_frames(2));
    });
    EXPECT_EQ(exchange_of(shown[1]), 2);
    EXPECT_EQ(st.frame_errors, 1);
}

TEST_F(AcquisitionTest, AWaitingKeyEndsTheStatusWaitAsATimeout) {
    // get_chr waits at least one full tick, about 54.9 ms, so a status after 30 ms would arrive in
    // time; it is the key that ends the wait.
    far.plan = {faulty([](ExchangePlan& p) { p.status_delay = pc::milliseconds(30); })};
    in_machine([&] {
        start();
        ASSERT_TRUE(run_until([&] { return st.dspi == DSPI_STATUS; }));
        // The key is pressed shortly after the status wait begins.
        machine.clock().schedule_in(pc::microseconds(100), [&] { machine.keyboard().push_char('+'); });
        acquisition_step(st);
    });
    EXPECT_EQ(st.frame_errors, 1);
    EXPECT_EQ(st.dspi, DSPI_RESTART);
    // get_chr only asks DOS whether a key is waiting, so the key remains for the main loop.
    EXPECT_FALSE(machine.keyboard().empty());
    EXPECT_NE(diag_text().find("scordy timeout\n"), std::string::npos);
}

TEST_F(AcquisitionTest, TheCountersWrapAt32767) {
    far.plan = {faulty([](ExchangePlan& p) { p.status = -1; })};
    std::vector<std::string> rows;
    in_machine([&] {
        start();
        st.frames_ok = 32767;
        st.frame_errors = 32767;
        main_pass(st);
        rows = screen();
        // Tests for a change, not a larger value, because the 16-bit counter goes from 32767 to
        // -32768.
        ASSERT_TRUE(run_until([&] { return st.frame_errors != 32767; }));
    });
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[3], "32767");
    EXPECT_EQ(st.frames_ok, -32768);
    EXPECT_EQ(st.frame_errors, -32768);
}

}  // namespace
