// The swept-sine measurement: the F8 prompt, the phases, the measurement,
// the conversion to dB and the result display.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app_fixture.h"

namespace {

using app_test::AppTest;
using app_test::tone_packet;

class SweepTest : public AppTest {
protected:
    void SetUp() override { in_machine([&] { start(); }); }

    // Queues the typed entry, presses F8 and, when the key asks for the tone step, runs it as
    // well, so that the tone packet is pending on return. The result is what the key handler asked
    // for.
    Continuation press_f8(const std::string& entry) {
        type_line(entry);
        Continuation next = Continuation::next_pass;
        in_machine([&] {
            next = run_key(st, KEY_F8);
            if (next == Continuation::tone_step) tone_step(st);
        });
        // Removes the input observer so that it cannot act in a later run of the same test.
        machine.set_input_observer(nullptr);
        return next;
    }

    // The sweep's turn after a frame step.
    Continuation phase_step() {
        Continuation next = Continuation::next_pass;
        in_machine([&] { next = sweep_phase_step(st); });
        return next;
    }

    // A frame whose words span from `low` to `low` + `span`, in 16-bit arithmetic.
    static void span_frame(int low, int span) {
        std::fill(std::begin(frame_buf), std::end(frame_buf), std::int16_t(low));
        frame_buf[100] = std::int16_t(low + span);
    }
};

// The count is held between 3 and 512, and an entry too large for an integer ends at the upper
// limit.
TEST_F(SweepTest, F8ClampsTheStepsAndStartsAt40Hz) {
    struct Case {
        const char* entry;
        std::int16_t steps;
    };
    const Case cases[] = {
        {"0", 3},     {"1", 3},     {"2", 3},   {"-7", 3},  {"3", 3},
        {"20", 20},   {"511", 511}, {"512", 512}, {"1000", 512}, {"99999999999999999999", 512},
        {"abc", 512},  // not a number: the previous value, here 512
    };
    // The cases share one state and their order matters: the last one keeps 512 only because the
    // case before it left 512. Phase and step are set to other values first, to show that F8
    // resets them.
    for (const Case& c : cases) {
        st.tone_freq = 1234.0;
        st.sweep_phase = 3;
        st.sweep_step = 7;
        EXPECT_EQ(press_f8(c.entry), Continuation::tone_step);
        EXPECT_EQ(st.sweep_steps, c.steps) << '"' << c.entry << '"';
        EXPECT_EQ(st.sweep_phase, 1);
        EXPECT_EQ(st.sweep_step, 0);
        EXPECT_EQ(st.tone_freq, 40.0);
        EXPECT_EQ(pending_packet(), tone_packet(128, 32766, 16384));
        EXPECT_EQ(machine.video().mode(), 6);
    }
}

// Here no earlier entry has changed the count, so the value kept is the 50 set at start-up.
TEST_F(SweepTest, F8WithAnEntryThatIsNotANumberKeepsTheStartValue) {
    press_f8("x");
    EXPECT_EQ(st.sweep_steps, 50);
}

TEST_F(SweepTest, F8PromptText) {
    std::vector<std::string> shown;
    type_line("5");
    // The screen is copied at the first wait for a line, before the entry is fed in, so it holds
    // the prompt without the typed answer. The observer must still call feed_keys(), or the prompt
    // would get no input.
    machine.set_input_observer([&](pc::InputPoint point) {
        if (point == pc::InputPoint::LineWait && shown.empty()) shown = screen();
        feed_keys();
    });
    in_machine([&] { run_key(st, KEY_F8); });
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown[0], "frequency   : 1000.000000");
    EXPECT_EQ(shown[1], "attenuation : 6.020335");
    EXPECT_EQ(shown[2], "steps/sweep : 50");
    EXPECT_EQ(shown[3], "Please enter number of steps per sweep :");
}

// Phase 1 goes straight to 3 from 100 Hz upwards and by way of 2 below that; phase 2 goes to 3.
// Other phases stay as they are, and the tone does not change.
TEST_F(SweepTest, PhaseOnePassesOneMoreFrameBelow100Hz) {
    struct Case {
        std::int16_t phase;
        double freq;
        std::int16_t after;
    };
    const Case cases[] = {
        {1, 100.0, 3}, {1, 99.99, 2}, {1, 40.0, 2}, {1, 15900.0, 3}, {2, 40.0, 3},
        {0, 40.0, 0},  {5, 40.0, 5},  {-1, 40.0, -1},
    };
    for (const Case& c : cases) {
        st.sweep_phase = c.phase;
        st.tone_freq = c.freq;
        EXPECT_EQ(phase_step(), Continuation::next_pass);
        EXPECT_EQ(st.sweep_phase, c.after) << c.phase << " at " << c.freq;
        EXPECT_EQ(st.tone_freq, c.freq);
    }
}

// The spacing is 15860 / (3 - 1) = 7930 Hz. Each measurement records the largest word minus the
// smallest, then moves the tone on.
TEST_F(SweepTest, ThreeStepsMeasureAt40And7970And15900) {
    st.sweep_steps = 3;
    st.sweep_step = 0;
    st.tone_freq = 40.0;
    std::vector<double> measured_at;
    for (int step = 0; step < 3; ++step) {
        // The phase is set again for each step because a measurement that is not the last puts it
        // back to 1.
        st.sweep_phase = 3;
        span_frame(-1000, 2000 * (step + 1));
        measured_at.push_back(st.tone_freq);
        Continuation next = phase_step();
        EXPECT_EQ(next, step < 2 ? Continuation::tone_step : Continuation::next_pass);
        EXPECT_EQ(sweep_resp[step], 2000 * (step + 1));
    }
    EXPECT_EQ(measured_at, (std::vector<double>{40.0, 7970.0, 15900.0}));
    // After the last step the sweep is in phase 4 and dspi marks the frame as full, so the
    // converted responses are displayed like an acquired frame. The frequency has moved on once
    // more, but no tone step is requested for it.
    EXPECT_EQ(st.sweep_phase, 4);
    EXPECT_EQ(st.dspi, FRAME_LEN);
    EXPECT_DOUBLE_EQ(st.tone_freq, 15900.0 + 7930.0);
}

// 50 steps have 49 gaps: 15860 / 49 = 323.673 Hz.
TEST_F(SweepTest, FiftyStepsAdd323Point67Hz) {
    st.sweep_steps = 50;
    st.sweep_step = 0;
    st.tone_freq = 40.0;
    st.sweep_phase = 3;
    span_frame(0, 10);
    phase_step();
    EXPECT_NEAR(st.tone_freq, 363.673, 0.001);
    EXPECT_EQ(st.sweep_phase, 1);
    EXPECT_EQ(st.sweep_step, 1);
}

TEST_F(SweepTest, TheResponsesInDecibelsWithTheFloor) {
    const int spans[] = {0, 1, 2, 3, 32768, 65535};
    const std::int16_t expected[] = {-32768, -32768, -32768, -30428, 28382, 32766};
    st.sweep_steps = 6;
    st.sweep_step = 0;
    for (int span : spans) {
        st.sweep_phase = 3;
        span_frame(-32768, span);
        phase_step();
    }
    ASSERT_EQ(st.sweep_phase, 4);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(frame_buf[i], expected[i]) << "span " << spans[i];
    // Indices past the last step are set to the floor, so nothing of the measured frame remains
    // there.
    EXPECT_TRUE(std::all_of(frame_buf + 6, frame_buf + FRAME_LEN, [](std::int16_t w) { return w == -32768; }));
}

// 32767 minus -32768 is 65535, which does not fit a signed word; the response has to be kept as
// unsigned, or it would read -1.
TEST_F(SweepTest, AFullScaleFrameWrapsToTheLargestResponse) {
    st.sweep_steps = 3;
    st.sweep_step = 0;
    st.sweep_phase = 3;
    frame_buf[0] = -32768;
    frame_buf[1] = 32767;
    phase_step();
    EXPECT_EQ(sweep_resp[0], 65535);
}

// The spacing is 15860 / 511, about 31.04 Hz, so the first two tones are 40 and 71.04 Hz and the
// third is 102.07 Hz. Below 100 Hz a step goes through phases 1, 2 and 3, above it through 1 and
// 3.
TEST_F(SweepTest, With512StepsTheFirstTwoStepsTakeAnExtraFrame) {
    st.sweep_steps = 512;
    st.sweep_step = 0;
    st.sweep_phase = 1;
    st.tone_freq = 40.0;
    span_frame(0, 100);
    std::vector<int> frames_per_step;
    int frames = 0;
    // The frame limit ends the loop if the sweep never reaches phase 4.
    while (st.sweep_phase != 4 && frames < 5000) {
        std::int16_t step = st.sweep_step;
        ++frames;
        phase_step();
        // A change of sweep_step marks the end of a measurement. The last one has to advance it
        // too, or the list would stop at 511 entries.
        if (st.sweep_step != step) {
            frames_per_step.push_back(frames);
            frames = 0;
        }
    }
    ASSERT_EQ(frames_per_step.size(), 512u);
    EXPECT_EQ(frames_per_step[0], 3);
    EXPECT_EQ(frames_per_step[1], 3);
    EXPECT_EQ(frames_per_step[2], 2);
    EXPECT_EQ(frames_per_step[511], 2);
    EXPECT_EQ(sweep_resp[511], 100);
}

TEST_F(SweepTest, TheResultIsShownUntilAKeyThenThe440HzToneIsQueued) {
    st.sweep_steps = 3;
    st.sweep_phase = 4;
    // One spacing beyond the last measured tone, as a three-step sweep leaves it; the readout
    // shows it as 23830 Hz.
    st.tone_freq = 15900.0 + 7930.0;
    std::fill(std::begin(frame_buf), std::end(frame_buf), std::int16_t(-32768));
    frame_buf[0] = 32767;
    frame_buf[1] = 0;
    frame_buf[2] = -1;
    std::vector<std::string> rows;
    bool waited = false;
    machine.set_input_observer([&](pc::InputPoint point) {
        // Both keys are queued at the first wait only. The display uses up F1, and get_key() must
        // then find the q.
        if (point != pc::InputPoint::KeyWait || waited) return;
        waited = true;
        rows = screen();
        machine.keyboard().push_extended(0x3B);  // F1: used up, nothing else
        machine.keyboard().push_char('q');
    });
    std::int16_t next_key = 0;
    in_machine([&] {
        st.dspi = FRAME_LEN;
        continue_at(st, acquisition_step(st));
        next_key = get_key();
    });
    EXPECT_TRUE(waited);
    EXPECT_EQ(next_key, 'q');
    // Three points share the 512 columns: 109 + 512 / 3 is 279 and 109 + 1024 / 3 is 450, with
    // fractions dropped.
    EXPECT_EQ(trace_pts[0].x, 109);
    EXPECT_EQ(trace_pts[1].x, 279);
    EXPECT_EQ(trace_pts[2].x, 450);
    EXPECT_EQ(trace_pts[0].y, 2);
    EXPECT_EQ(trace_pts[1].y, 96);
    EXPECT_EQ(trace_pts[2].y, 98);
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0], "23830 Hz");
    EXPECT_EQ(st.sweep_phase, 0);
    EXPECT_EQ(st.tone_freq, 440.0);
    EXPECT_EQ(st.dspi, DSPI_RESTART);
    EXPECT_EQ(pending_packet(), tone_packet(1412, 32645, 16384));
}

}  // namespace
