/*
 * Keeps the state of a line that may go away, from times passed in by the caller. Each event takes
 * effect only in the states it fits and is otherwise ignored, so a late or repeated report does no
 * harm.
 */
#include "host/lines/reconnect.h"

namespace host {

void ReconnectState::attempt_started(Clock::time_point now) {
    if (state_ != State::Down) return;
    state_ = State::Opening;
    attempt_start_ = now;
}

bool ReconnectState::attempt_timed_out(Clock::time_point now) const {
    return state_ == State::Opening && now - attempt_start_ >= kOpenTimeout;
}

void ReconnectState::opened(Clock::time_point now) {
    if (state_ == State::Up) return;
    state_ = State::Up;
    reason_.clear();
    opened_at_ = now;
    // The line must prove itself again, by data or by time, before back() is true.
    settled_ = false;
}

void ReconnectState::attempt_failed(Clock::time_point now, const std::string& why) {
    if (state_ == State::Opening) go_down(now, why);
}

void ReconnectState::lost(Clock::time_point now, const std::string& why) {
    if (state_ == State::Up) go_down(now, why);
}

bool ReconnectState::back(Clock::time_point now) const {
    return state_ == State::Up && (settled_ || now - opened_at_ >= kSettleTime);
}

ReconnectState::Notice ReconnectState::notice_due(Clock::time_point now) {
    const bool up_now = back(now);
    if (up_now == reported_up_) return Notice::None;
    // The change stays pending. If down was told at 0 s and the line is back at 2 s, Up is told
    // from 3 s on, or not at all if the line is lost again before then.
    if (reported_at_ && now - *reported_at_ < kNoticeInterval) return Notice::None;
    reported_up_ = up_now;
    reported_at_ = now;
    return up_now ? Notice::Up : Notice::Down;
}

void ReconnectState::go_down(Clock::time_point now, const std::string& why) {
    state_ = State::Down;
    reason_ = why;
    next_attempt_ = now + kRetryInterval;
}

}  // namespace host
