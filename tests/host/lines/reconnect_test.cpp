#include "host/lines/reconnect.h"

#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

using State = ReconnectState::State;
using namespace std::chrono_literals;

class ReconnectStateTest : public ::testing::Test {
protected:
    ReconnectState::Clock::time_point at(std::chrono::milliseconds t) const { return origin_ + t; }

    ReconnectState state_;
    ReconnectState::Clock::time_point origin_ = ReconnectState::Clock::now();
};

using Notice = ReconnectState::Notice;

TEST_F(ReconnectStateTest, StartsUpAndReportsTheLossOnce) {
    EXPECT_TRUE(state_.up());
    EXPECT_EQ(state_.notice_due(at(0ms)), Notice::None);
    state_.lost(at(0ms), "closed by the far end");
    EXPECT_EQ(state_.state(), State::Down);
    EXPECT_EQ(state_.reason(), "closed by the far end");
    EXPECT_EQ(state_.notice_due(at(0ms)), Notice::Down);
    // A second report of the same loss changes nothing and says nothing.
    state_.lost(at(10ms), "closed by the far end");
    EXPECT_EQ(state_.notice_due(at(10ms)), Notice::None);
}

TEST_F(ReconnectStateTest, RetriesOnlyAfterTheInterval) {
    state_.lost(at(0ms), "gone");
    EXPECT_FALSE(state_.retry_due(at(999ms)));
    EXPECT_TRUE(state_.retry_due(at(1000ms)));
}

TEST_F(ReconnectStateTest, FailedAttemptsAreSilentAndSpacedByTheInterval) {
    state_.lost(at(0ms), "gone");
    EXPECT_EQ(state_.notice_due(at(0ms)), Notice::Down);
    for (int i = 1; i <= 5; ++i) {
        auto t = at(std::chrono::milliseconds(1000 * i));
        ASSERT_TRUE(state_.retry_due(t)) << i;
        state_.attempt_started(t);
        EXPECT_EQ(state_.state(), State::Opening);
        EXPECT_FALSE(state_.retry_due(t));
        state_.attempt_failed(t, "no such file or directory");
        EXPECT_EQ(state_.notice_due(t), Notice::None);
        EXPECT_FALSE(state_.retry_due(t + 999ms));
    }
    EXPECT_EQ(state_.reason(), "no such file or directory");
}

// Back once data came, reported when the notice interval since the loss's
// notice has passed, and only once.
TEST_F(ReconnectStateTest, ComingBackIsReportedOnceItCarriedData) {
    state_.lost(at(0ms), "gone");
    EXPECT_EQ(state_.notice_due(at(0ms)), Notice::Down);
    state_.attempt_started(at(1000ms));
    state_.opened(at(1000ms));
    EXPECT_TRUE(state_.up());
    EXPECT_EQ(state_.reason(), "");
    EXPECT_FALSE(state_.back(at(1000ms)));
    state_.carried_data();
    EXPECT_TRUE(state_.back(at(1000ms)));
    EXPECT_EQ(state_.notice_due(at(1000ms)), Notice::None);  // too soon after the last notice
    EXPECT_EQ(state_.notice_due(at(0ms) + ReconnectState::kNoticeInterval), Notice::Up);
    EXPECT_EQ(state_.notice_due(at(3500ms)), Notice::None);
    // And the next loss is news again.
    state_.lost(at(7000ms), "reset");
    EXPECT_EQ(state_.notice_due(at(7000ms)), Notice::Down);
}

TEST_F(ReconnectStateTest, ALineThatStaysOpenForTheSettleTimeIsBackWithoutData) {
    state_.lost(at(0ms), "gone");
    state_.attempt_started(at(1000ms));
    state_.opened(at(1000ms));
    EXPECT_FALSE(state_.back(at(1000ms) + ReconnectState::kSettleTime - 1ms));
    EXPECT_TRUE(state_.back(at(1000ms) + ReconnectState::kSettleTime));
}

// A far end that accepts and closes at once, again and again, is one notice.
TEST_F(ReconnectStateTest, AFarEndThatClosesAtOnceStaysDown) {
    state_.lost(at(0ms), "closed by the far end");
    int notices = state_.notice_due(at(0ms)) != Notice::None;
    for (int i = 1; i <= 20; ++i) {
        auto t = at(std::chrono::milliseconds(1000 * i));
        state_.attempt_started(t);
        state_.opened(t);
        notices += state_.notice_due(t) != Notice::None;
        state_.lost(t + 1ms, "closed by the far end");
        notices += state_.notice_due(t + 1ms) != Notice::None;
    }
    EXPECT_EQ(notices, 1);
}

// A far end that carries data and drops every 1.5 s: a few notices in ten
// seconds, and the last one tells the state the line ended in.
TEST_F(ReconnectStateTest, AFlappingLineGivesAFewNotices) {
    std::vector<Notice> notices;
    auto look = [&](ReconnectState::Clock::time_point t) {
        if (Notice n = state_.notice_due(t); n != Notice::None) notices.push_back(n);
    };
    for (int ms = 0; ms < 10000; ms += 100) {
        auto t = at(std::chrono::milliseconds(ms));
        if (ms % 1500 == 0 && state_.up()) {
            state_.lost(t, "reset");
        } else if (state_.state() == State::Down && state_.retry_due(t)) {
            state_.attempt_started(t);
            state_.opened(t);
            state_.carried_data();
        }
        look(t);
    }
    EXPECT_GE(notices.size(), 2u);
    EXPECT_LE(notices.size(), 4u);
    for (std::size_t i = 1; i < notices.size(); ++i) EXPECT_NE(notices[i], notices[i - 1]);
}

TEST_F(ReconnectStateTest, AnAttemptInProgressTimesOut) {
    state_.lost(at(0ms), "gone");
    state_.attempt_started(at(1000ms));
    EXPECT_FALSE(state_.attempt_timed_out(at(1000ms) + ReconnectState::kOpenTimeout - 1ms));
    EXPECT_TRUE(state_.attempt_timed_out(at(1000ms) + ReconnectState::kOpenTimeout));
    state_.attempt_failed(at(4000ms), "no answer");
    EXPECT_FALSE(state_.attempt_timed_out(at(9000ms)));  // only an attempt in progress times out
    EXPECT_TRUE(state_.retry_due(at(5000ms)));
}

TEST_F(ReconnectStateTest, AttemptsOnlyStartFromDown) {
    state_.attempt_started(at(0ms));  // up: nothing to attempt
    EXPECT_EQ(state_.state(), State::Up);
    state_.attempt_failed(at(0ms), "x");
    EXPECT_TRUE(state_.up());
    EXPECT_EQ(state_.notice_due(at(0ms)), Notice::None);
}

}  // namespace
}  // namespace host
