#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

#include "pc/time.h"

namespace pc {

// The virtual clock and its event queue. Events scheduled for the same time
// run in the order they were scheduled.
class Scheduler {
public:
    using EventId = std::uint64_t;
    using Action = std::function<void()>;

    Time now() const { return now_; }

    EventId schedule_at(Time when, Action action);
    EventId schedule_in(Time delay, Action action) { return schedule_at(now_ + delay, std::move(action)); }
    // Cancelling an event that already ran or was cancelled does nothing.
    void cancel(EventId id);
    bool pending(EventId id) const { return index_.count(id) != 0; }

    Time next_event_time() const { return queue_.empty() ? kNever : queue_.begin()->first.first; }

    // Moves the clock to `when`, running every event due on the way at its own
    // time. The clock never runs backwards. Returns the number of events run.
    int advance_to(Time when);

    // Runs the next event, moving the clock to its time; false when none is queued.
    bool run_next();

private:
    using Key = std::pair<Time, EventId>;
    void run(std::map<Key, Action>::iterator it);

    Time now_ = 0;
    EventId next_id_ = 1;
    std::map<Key, Action> queue_;
    std::unordered_map<EventId, Time> index_;
};

}  // namespace pc
