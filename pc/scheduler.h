#pragma once

#include <cstdint>
#include <vector>

#include "pc/callback.h"
#include "pc/time.h"

namespace pc {

// The virtual clock and its event queue. Events scheduled for the same time
// run in the order they were scheduled.
//
// A handful of events is queued at any time (the timer tick, a character on
// each side of a line), so the queue is a plain vector with the next event's
// place kept aside: no allocation once it has grown, a look over a few
// entries when the next event leaves, and no moving of the others.
class Scheduler {
public:
    using EventId = std::uint64_t;

    // What an event does: a lambda capturing a pointer or two.
    using Action = Callback<void()>;

    Scheduler() { queue_.reserve(16); }

    Time now() const { return now_; }

    EventId schedule_at(Time when, Action action) {
        if (when < now_) when = now_;
        EventId id = next_id_++;
        queue_.push_back(Event{when, id, action});
        // An event due at the same time as the next one was scheduled after it.
        if (when < next_time_) {
            first_ = queue_.size() - 1;
            next_time_ = when;
        }
        return id;
    }
    EventId schedule_in(Time delay, Action action) { return schedule_at(now_ + delay, action); }
    // Cancelling an event that already ran or was cancelled does nothing.
    void cancel(EventId id);
    bool pending(EventId id) const;

    Time next_event_time() const { return next_time_; }

    // Moves the clock to `when`, running every event due on the way at its own
    // time. The clock never runs backwards. Returns the number of events run.
    int advance_to(Time when) {
        if (next_event_time() > when) {  // the common case: nothing falls due
            if (when > now_) now_ = when;
            return 0;
        }
        return run_due(when);
    }

    // Runs the next event, moving the clock to its time; false when none is queued.
    bool run_next();

private:
    struct Event {
        Time when;
        EventId id;  // also the order of events due at the same time
        Action action;
    };
    void run_first();
    int run_due(Time when);
    void remove(std::size_t index);

    Time now_ = 0;
    EventId next_id_ = 1;
    std::vector<Event> queue_;  // in no order
    std::size_t first_ = 0;     // where the next event is, when one is queued
    Time next_time_ = kNever;
};

}  // namespace pc
