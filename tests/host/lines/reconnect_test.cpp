#include "host/lines/reconnect.h"

#include <gtest/gtest.h>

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

TEST_F(ReconnectStateTest, StartsUpAndReportsTheLossOnce) {
    EXPECT_TRUE(state_.up());
    EXPECT_TRUE(state_.lost(at(0ms), "closed by the far end"));
    EXPECT_EQ(state_.state(), State::Down);
    EXPECT_EQ(state_.reason(), "closed by the far end");
    // A second report of the same loss changes nothing and says nothing.
    EXPECT_FALSE(state_.lost(at(10ms), "closed by the far end"));
}

TEST_F(ReconnectStateTest, RetriesOnlyAfterTheInterval) {
    state_.lost(at(0ms), "gone");
    EXPECT_FALSE(state_.retry_due(at(999ms)));
    EXPECT_TRUE(state_.retry_due(at(1000ms)));
}

TEST_F(ReconnectStateTest, FailedAttemptsAreSilentAndSpacedByTheInterval) {
    state_.lost(at(0ms), "gone");
    for (int i = 1; i <= 5; ++i) {
        auto t = at(std::chrono::milliseconds(1000 * i));
        ASSERT_TRUE(state_.retry_due(t)) << i;
        state_.attempt_started(t);
        EXPECT_EQ(state_.state(), State::Opening);
        EXPECT_FALSE(state_.retry_due(t));
        EXPECT_FALSE(state_.attempt_failed(t, "no such file or directory"));
        EXPECT_FALSE(state_.retry_due(t + 999ms));
    }
    EXPECT_EQ(state_.reason(), "no such file or directory");
}

TEST_F(ReconnectStateTest, ComingBackIsReportedOnceAndClearsTheReason) {
    state_.lost(at(0ms), "gone");
    state_.attempt_started(at(1000ms));
    EXPECT_TRUE(state_.opened());
    EXPECT_TRUE(state_.up());
    EXPECT_EQ(state_.reason(), "");
    EXPECT_FALSE(state_.opened());
    // And the next loss is news again.
    EXPECT_TRUE(state_.lost(at(5000ms), "reset"));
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
    EXPECT_FALSE(state_.attempt_failed(at(0ms), "x"));
    EXPECT_TRUE(state_.up());
}

}  // namespace
}  // namespace host
