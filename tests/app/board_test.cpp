// The front panel against the built-in board: frames, the measured
// frequency, the first packet and a swept-sine measurement.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app_fixture.h"
#include "board/board.h"
#include "host/lines/board_line.h"

namespace {

using app_test::AppTest;

// Passes the line through and keeps every byte the PC sent.
class RecordingLine : public pc::SerialLine {
public:
    explicit RecordingLine(pc::SerialLine& inner) : inner_(inner) {}

    void attach(pc::UartPins* uart) override { inner_.attach(uart); }
    void transmit(std::uint8_t byte, const pc::LineFormat& format) override {
        sent.push_back(byte);
        inner_.transmit(byte, format);
    }
    void format_changed(const pc::LineFormat& format) override { inner_.format_changed(format); }
    void modem_control_changed(bool dtr, bool rts) override { inner_.modem_control_changed(dtr, rts); }

    std::vector<std::uint8_t> sent;

private:
    pc::SerialLine& inner_;
};

// One exchange as the PC sent it: the handshake, then the packet.
struct Exchange {
    std::vector<std::int16_t> packet;
};

// Splits the PC's bytes into exchanges: each starts with the five ping bytes
// and goes on with the length word and the packet words.
std::vector<Exchange> exchanges_in(const std::vector<std::uint8_t>& bytes) {
    const std::uint8_t pings[] = {0x81, 0x82, 0x83, 0x84, 0x00};
    std::vector<Exchange> list;
    std::size_t i = 0;
    while (i + 7 <= bytes.size()) {
        if (!std::equal(std::begin(pings), std::end(pings), bytes.begin() + std::ptrdiff_t(i))) {
            ++i;
            continue;
        }
        i += 5;
        auto word = [&](std::size_t at) { return std::int16_t(bytes[at] << 8 | bytes[at + 1]); };
        int length = word(i);
        i += 2;
        Exchange exchange;
        for (int k = 0; k < length && i + 2 <= bytes.size(); ++k, i += 2) exchange.packet.push_back(word(i));
        list.push_back(exchange);
    }
    return list;
}

class BoardTest : public AppTest {
protected:
    void attach_board(board::SystemUnderTest system) {
        board::BoardConfig config;
        config.system = system;
        board_line = std::make_unique<host::BoardLine>(machine.clock(), config);
        recorder = std::make_unique<RecordingLine>(*board_line);
        machine.uart(1)->attach(recorder.get());
    }

    void TearDown() override {
        AppTest::TearDown();
        machine.uart(1)->attach(nullptr);
    }

    std::unique_ptr<host::BoardLine> board_line;
    std::unique_ptr<RecordingLine> recorder;
};

TEST_F(BoardTest, FramesArriveAndTheDirectWireReads1000Hz) {
    attach_board(board::SystemUnderTest::Wire);
    std::vector<std::string> first_rows;
    std::vector<std::string> rows;
    std::vector<TracePoint> first_trace;
    in_machine([&] {
        start();
        ASSERT_TRUE(run_until([&] { return st.frames_ok == 1; }));
        first_rows = screen();
        first_trace.assign(trace_pts, trace_pts + FRAME_LEN);
        ASSERT_TRUE(run_until([&] { return st.frames_ok == 5; }));
        rows = screen();
    });
    // The start-up's frame: nothing exchanged yet, all zero.
    EXPECT_TRUE(std::all_of(first_trace.begin(), first_trace.end(), [](TracePoint p) { return p.y == 96; }));
    ASSERT_EQ(first_rows.size(), 25u);
    EXPECT_EQ(first_rows[3], "0");
    EXPECT_EQ(first_rows[5], "    0 Hz");

    EXPECT_EQ(st.frame_errors, 0);
    // Whole periods between the first and the last upward crossing: the
    // estimate is exact for a tone of 32 samples a period.
    EXPECT_NEAR(st.meas_freq, 1000.0, 1000.0 / 15);
    EXPECT_EQ(rows[3], "4");
    EXPECT_EQ(rows[4], "0");
    EXPECT_EQ(rows[5], " 1000 Hz");
    // A live trace: not flat.
    EXPECT_NE(std::min_element(trace_pts, trace_pts + FRAME_LEN, [](TracePoint a, TracePoint b) { return a.y < b.y; })->y,
              std::max_element(trace_pts, trace_pts + FRAME_LEN, [](TracePoint a, TracePoint b) { return a.y < b.y; })->y);

    auto exchanges = exchanges_in(recorder->sent);
    ASSERT_GE(exchanges.size(), 4u);
    EXPECT_EQ(exchanges[0].packet, (std::vector<std::int16_t>{1, 0, 3193, 32138, 16384}));
    EXPECT_TRUE(exchanges[1].packet.empty());
}

TEST_F(BoardTest, ASweepOfThreeStepsOnTheLowPass) {
    attach_board(board::SystemUnderTest::LowPass);
    int key_waits = 0;
    std::vector<TracePoint> result;
    machine.set_input_observer([&](pc::InputPoint point) {
        if (point != pc::InputPoint::KeyWait) return;
        if (key_waits++ == 0) {
            result.assign(trace_pts, trace_pts + 3);
            machine.keyboard().push_char('x');  // ends the result display
        }
    });
    std::vector<std::int16_t> result_words;
    in_machine([&] {
        start();
        ASSERT_TRUE(run_until([&] { return st.frames_ok == 2; }));
        machine.keyboard().push_extended(0x42);  // F8
        for (char c : std::string("3\r")) machine.keyboard().push_char(std::uint8_t(c));
        ASSERT_TRUE(run_until([&] { return st.sweep_phase == 4; }));
        result_words.assign(frame_buf, frame_buf + 3);
        // The result, the key, then the 440 Hz tone goes to the board.
        ASSERT_TRUE(run_until([&] { return key_waits > 0 && st.pkt_len == 0; }));
    });
    EXPECT_EQ(key_waits, 1);
    EXPECT_EQ(st.frame_errors, 0);
    EXPECT_EQ(st.tone_freq, 440.0);
    EXPECT_EQ(st.sweep_phase, 0);

    // The tone packets after the start: 40, 7970 and 15900 Hz, then 440 Hz.
    auto exchanges = exchanges_in(recorder->sent);
    std::vector<std::vector<std::int16_t>> tones;
    std::vector<std::size_t> at;
    for (std::size_t i = 1; i < exchanges.size(); ++i) {
        if (exchanges[i].packet.empty()) continue;
        tones.push_back(exchanges[i].packet);
        at.push_back(i);
    }
    ASSERT_EQ(tones.size(), 4u);
    EXPECT_EQ(tones[0], (std::vector<std::int16_t>{1, 0, 128, 32766, 16384}));
    EXPECT_EQ(tones[1], (std::vector<std::int16_t>{1, 0, 16367, 193, 16384}));
    EXPECT_EQ(tones[2], (std::vector<std::int16_t>{1, 0, 321, -32761, 16384}));
    EXPECT_EQ(tones[3], (std::vector<std::int16_t>{1, 0, 1412, 32645, 16384}));
    // Below 100 Hz the frame measured is the third after the change, above
    // it the second; the result itself needs no exchange.
    EXPECT_EQ(at[1] - at[0], 3u);
    EXPECT_EQ(at[2] - at[1], 2u);
    EXPECT_EQ(at[3] - at[2], 2u);

    // The low-pass passes 40 Hz and cuts 15900 Hz.
    ASSERT_EQ(result_words.size(), 3u);
    EXPECT_GT(result_words[0], result_words[2]);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0].x, 109);
    EXPECT_EQ(result[1].x, 279);
    EXPECT_EQ(result[2].x, 450);
    EXPECT_LT(result[0].y, result[2].y);
}

}  // namespace
