/*
 * Keeps virtual time from running ahead of the wall clock: origin_ maps wall time to virtual
 * nanoseconds, and wait_until() sleeps in the input wait until that mapping reaches the wanted
 * time or input arrives.
 */
#include "host/pacer.h"

namespace host {

WallClockPacer::WallClockPacer(InputWait wait_for_input) : wait_for_input_(std::move(wait_for_input)) {}

pc::Time WallClockPacer::wall_virtual(pc::Time now) {
    Clock::time_point wall = Clock::now();
    if (!started_) {
        started_ = true;
        origin_ = wall - std::chrono::nanoseconds(now);
    }
    pc::Time virtual_wall = std::chrono::duration_cast<std::chrono::nanoseconds>(wall - origin_).count();
    if (virtual_wall - now > kMaxLag) {
        // Lag beyond kMaxLag is forgotten, so a long stall is not made up in one rush.
        origin_ += std::chrono::nanoseconds(virtual_wall - now - kMaxLag);
        virtual_wall = now + kMaxLag;
    }
    return virtual_wall;
}

pc::Time WallClockPacer::wait_until(pc::Time now, pc::Time when) {
    pc::Time wall = wall_virtual(now);
    if (when <= wall + kLead) return when;
    // Sleep until the wall clock has caught up with `when`, unless input comes first.
    while (wall < when) {
        auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(when - wall));
        if (wait_for_input_(timeout)) {
            wall = wall_virtual(now);
            // Kept within now and `when`, so virtual time does not step back.
            return wall < now ? now : wall < when ? wall : when;
        }
        wall = wall_virtual(now);
    }
    return when;
}

}  // namespace host
