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

bool ReconnectState::opened() {
    if (state_ == State::Up) return false;
    state_ = State::Up;
    reason_.clear();
    return true;
}

bool ReconnectState::attempt_failed(Clock::time_point now, const std::string& why) {
    if (state_ == State::Opening) go_down(now, why);
    return false;
}

bool ReconnectState::lost(Clock::time_point now, const std::string& why) {
    if (state_ != State::Up) return false;
    go_down(now, why);
    return true;
}

void ReconnectState::go_down(Clock::time_point now, const std::string& why) {
    state_ = State::Down;
    reason_ = why;
    next_attempt_ = now + kRetryInterval;
}

}  // namespace host
