#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace host {

// When a line that went away is tried again, and what its user hears of it.
// Pure bookkeeping over the times it is given: the line does the opening.
//
//   Up --lost--> Down --retry due--> Opening --opened--> Up
//                 ^                     |
//                 +--failed / timed out-+
//
// Only the two changes a user cares about are reported: the line went down,
// and it came back. Attempts that fail while it is down are silent (their
// reason still shows in reason()), so a line that stays away for an hour
// produces one message, not 3600. A line that opened again counts as back
// only once it carried data or stayed open for kSettleTime: a far end that
// accepts and closes at once stays down for its user. And a change follows
// the one reported before it by kNoticeInterval at least; what happened
// meanwhile is told then, if the line is not back where it was.
class ReconnectState {
public:
    using Clock = std::chrono::steady_clock;
    enum class State { Up, Opening, Down };
    enum class Notice { None, Up, Down };

    // Between the end of one attempt (or the loss) and the next attempt.
    static constexpr std::chrono::milliseconds kRetryInterval{1000};
    // An attempt still in progress after this long (a connect to a host that
    // does not answer) is given up.
    static constexpr std::chrono::milliseconds kOpenTimeout{3000};
    static constexpr std::chrono::milliseconds kSettleTime{1000};
    static constexpr std::chrono::milliseconds kNoticeInterval{3000};

    // A line is opened once before it is used, so it starts out up.
    ReconnectState() = default;

    State state() const { return state_; }
    bool up() const { return state_ == State::Up; }
    // Why the line is down (the latest failure); empty while it is up.
    const std::string& reason() const { return reason_; }

    // True when the line is down and the retry interval has passed.
    bool retry_due(Clock::time_point now) const { return state_ == State::Down && now >= next_attempt_; }
    void attempt_started(Clock::time_point now);
    // True when an attempt has been in progress for kOpenTimeout.
    bool attempt_timed_out(Clock::time_point now) const;

    void opened(Clock::time_point now);
    void attempt_failed(Clock::time_point now, const std::string& why);
    void lost(Clock::time_point now, const std::string& why);
    // Data came over the line.
    void carried_data() { settled_ = settled_ || state_ == State::Up; }
    // True when the line is up and has settled.
    bool back(Clock::time_point now) const;
    // The change to report now, if any; it then counts as reported.
    Notice notice_due(Clock::time_point now);

private:
    void go_down(Clock::time_point now, const std::string& why);

    State state_ = State::Up;
    std::string reason_;
    Clock::time_point next_attempt_{};
    Clock::time_point attempt_start_{};
    Clock::time_point opened_at_{};
    bool settled_ = true;        // a line opened before it is used has nothing to prove
    bool reported_up_ = true;    // what the user was told last
    std::optional<Clock::time_point> reported_at_;
};

}  // namespace host
