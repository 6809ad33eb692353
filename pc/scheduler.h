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
//
// A stream is an event source with a fixed action that has at most one event
// due at a time (a transmitter's next character). Arming it takes no queue
// entry and its running no look over the queue, so a stream of characters
// costs the queue nothing. An arming counts as scheduling an event: it keeps
// its place in the order of events due at the same time.
class Scheduler {
public:
    using EventId = std::uint64_t;
    using StreamId = std::size_t;

    // What an event does: a lambda capturing a pointer or two.
    using Action = Callback<void()>;

    Scheduler() { queue_.reserve(16); }

    Time now() const { return now_; }

    EventId schedule_at(Time when, Action action) {
        if (when < now_) when = now_;
        EventId id = next_id_++;
        queue_.push_back(Event{when, id, action});
        // An event due at the same time as the next one was scheduled after it.
        if (when < queue_time_) {
            queue_first_ = queue_.size() - 1;
            queue_time_ = when;
        }
        if (when < next_time_) {
            next_time_ = when;
            next_stream_ = kQueue;
        }
        return id;
    }
    EventId schedule_in(Time delay, Action action) { return schedule_at(now_ + delay, action); }
    // Cancelling an event that already ran or was cancelled does nothing.
    void cancel(EventId id);
    bool pending(EventId id) const;

    StreamId add_stream(Action action);
    // Disarms the stream; its id may be handed out again.
    void remove_stream(StreamId stream);
    // The stream's next event is due at `when`, in place of any armed before.
    void arm(StreamId stream, Time when) {
        Slot& slot = streams_[stream];
        slot.when = when < now_ ? now_ : when;
        slot.id = next_id_++;
        if (next_stream_ == stream)
            find_next();  // it may have moved later
        else if (slot.when < next_time_) {
            next_time_ = slot.when;
            next_stream_ = stream;
        }
    }
    void arm_in(StreamId stream, Time delay) { arm(stream, now_ + delay); }
    void disarm(StreamId stream);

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
    struct Slot {
        Time when = kNever;  // kNever: disarmed
        EventId id = 0;
        Action action;
        bool used = false;
    };
    static constexpr StreamId kQueue = ~StreamId(0);  // next_stream_: the next event is queue_first_'s

    void run_first();
    int run_due(Time when);
    void remove(std::size_t index);
    // Works out the next event from the queue's first and the armed streams.
    void find_next();

    Time now_ = 0;
    EventId next_id_ = 1;
    std::vector<Event> queue_;    // in no order
    std::size_t queue_first_ = 0; // where the queue's next event is, when one is queued
    Time queue_time_ = kNever;    // its time
    std::vector<Slot> streams_;
    // The next event of all: the queue's first or an armed stream's.
    Time next_time_ = kNever;
    StreamId next_stream_ = kQueue;
};

}  // namespace pc
