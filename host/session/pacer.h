#pragma once

#include <chrono>
#include <functional>
#include <limits>

#include "pc/machine.h"

namespace host {

// Keeps virtual time in step with the wall clock. Virtual time may run ahead
// by up to a lead before the machine sleeps, so the sleeps come in batches
// rather than one per character. The wall clock is
// read only when the machine may have to sleep, so a stall of the host is
// seen once virtual time has run out the lead of the last reading. From then
// it falls no further behind than `kMaxLag`: the machine carries on from
// where it was instead of racing to catch up, which on a real line would turn
// the far end's answers into timeouts.
class WallClockPacer : public pc::Pacer {
public:
    // While a user or a real line follows the machine as it goes: what the
    // screen shows and what goes out on the line is never far ahead of its time.
    static constexpr pc::Time kLead = pc::milliseconds(20);
    // While nothing does (headless, on a line in virtual time), being ahead
    // shows nowhere, and each wake-up after a sleep costs more than the
    // machine's work in between: a few a second.
    static constexpr pc::Time kUnfollowedLead = pc::milliseconds(250);
    static constexpr pc::Time kMaxLag = pc::milliseconds(20);

    // `wait_for_input(timeout)` blocks up to `timeout` for host input (keys,
    // received bytes, signals), delivers it, and returns true when any came.
    using InputWait = std::function<bool(std::chrono::microseconds timeout)>;
    // The wall clock: monotonic, from any origin.
    using WallClock = std::function<std::chrono::nanoseconds()>;

    explicit WallClockPacer(InputWait wait_for_input, pc::Time lead = kLead, WallClock wall_clock = steady_clock);

    pc::Time wait_until(pc::Time now, pc::Time when) override;
    // The wall clock only moves on: a time within the lead of its last
    // reading needs no new one.
    pc::Time free_until() const override { return unread_until_; }

    static std::chrono::nanoseconds steady_clock() { return std::chrono::steady_clock::now().time_since_epoch(); }

private:
    // The wall clock in virtual time.
    pc::Time wall_virtual() const { return wall_clock_().count() - origin_; }
    // Takes `wall` as the wall clock's reading.
    pc::Time seen(pc::Time wall) {
        unread_until_ = wall + lead_;
        return wall;
    }

    InputWait wait_for_input_;
    pc::Time lead_;
    WallClock wall_clock_;
    pc::Time origin_ = 0;  // the wall clock's reading at virtual time 0
    // The latest time that needs no reading of the clock; before the first
    // call, none: that one sets the origin.
    pc::Time unread_until_ = std::numeric_limits<pc::Time>::min();
    bool started_ = false;
};

}  // namespace host
