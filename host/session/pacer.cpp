#include "host/session/pacer.h"

namespace host {

WallClockPacer::WallClockPacer(InputWait wait_for_input) : wait_for_input_(std::move(wait_for_input)) {}

pc::Time WallClockPacer::wall_virtual() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin_).count();
}

pc::Time WallClockPacer::wait_until(pc::Time now, pc::Time when) {
    if (!started_) {
        started_ = true;
        origin_ = Clock::now() - std::chrono::nanoseconds(now);
    }
    pc::Time wall = wall_virtual();
    if (wall - now > kMaxLag) {  // the host stalled: let the time it lost go
        origin_ += std::chrono::nanoseconds(wall - now - kMaxLag);
        wall = now + kMaxLag;
    }
    if (when <= wall + kLead) return when;
    // Sleep until the wall clock has caught up with `when`, unless input comes first.
    while (wall < when) {
        auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(when - wall));
        bool arrived = wait_for_input_(timeout);
        wall = wall_virtual();
        if (arrived) return wall < now ? now : wall < when ? wall : when;
    }
    return when;
}

}  // namespace host
