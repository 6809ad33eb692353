#include "host/session/pacer.h"

namespace host {

WallClockPacer::WallClockPacer(InputWait wait_for_input, pc::Time lead, WallClock wall_clock)
    : wait_for_input_(std::move(wait_for_input)), lead_(lead), wall_clock_(std::move(wall_clock)) {}

pc::Time WallClockPacer::wait_until(pc::Time now, pc::Time when) {
    if (when <= unread_until_) return when;
    pc::Time wall;
    if (!started_) {
        started_ = true;
        origin_ = wall_clock_().count() - now;
        wall = seen(now);
    } else {
        wall = seen(wall_virtual());
    }
    if (wall - now > kMaxLag) {  // the host stalled: let the time it lost go
        origin_ += wall - now - kMaxLag;
        wall = seen(now + kMaxLag);
    }
    if (when <= unread_until_) return when;
    // Sleep until the wall clock has caught up with `when`, unless input comes first.
    while (wall < when) {
        // Rounded up: a sleep that ends short of `when` would only be repeated.
        auto timeout = std::chrono::ceil<std::chrono::microseconds>(std::chrono::nanoseconds(when - wall));
        bool arrived = wait_for_input_(timeout);
        wall = seen(wall_virtual());
        if (arrived) return wall < now ? now : wall < when ? wall : when;
    }
    return when;
}

}  // namespace host
