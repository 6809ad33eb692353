/*
 * Keeps the earliest event at hand in next_time_ and next_stream_, so that finding out whether
 * anything is due takes one comparison. find_next() works the pair out afresh after a removal,
 * weighing the queue's first event against the streams. run_first() runs one event for both
 * run_due() and run_next().
 */
#include "pc/scheduler.h"

#include <algorithm>

namespace pc {

void Scheduler::cancel(EventId id) {
    auto it = std::find_if(queue_.begin(), queue_.end(), [id](const Event& e) { return e.id == id; });
    if (it != queue_.end()) remove(std::size_t(it - queue_.begin()));
}

bool Scheduler::pending(EventId id) const {
    return std::any_of(queue_.begin(), queue_.end(), [id](const Event& e) { return e.id == id; });
}

Scheduler::StreamId Scheduler::add_stream(Action action) {
    auto free = std::find_if(streams_.begin(), streams_.end(), [](const Slot& s) { return !s.used; });
    Slot slot{kNever, 0, action, true};
    if (free != streams_.end()) {
        *free = slot;
        return StreamId(free - streams_.begin());
    }
    streams_.push_back(slot);
    return streams_.size() - 1;
}

void Scheduler::remove_stream(StreamId stream) {
    disarm(stream);
    streams_[stream].used = false;
}

void Scheduler::disarm(StreamId stream) {
    streams_[stream].when = kNever;
    if (next_stream_ == stream) find_next();
}

void Scheduler::find_next() {
    next_time_ = queue_time_;
    next_stream_ = kQueue;
    EventId next_id = queue_.empty() ? 0 : queue_[queue_first_].id;
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        const Slot& s = streams_[i];
        // At equal times the lower id wins, having been scheduled earlier. An empty queue's id 0
        // takes part in no tie, since its time is kNever.
        if (s.when < next_time_ || (s.when == next_time_ && s.when != kNever && s.id < next_id)) {
            next_time_ = s.when;
            next_stream_ = i;
            next_id = s.id;
        }
    }
}

void Scheduler::remove(std::size_t index) {
    // The last event fills the gap, so queue_first_ has to be searched for again.
    if (index + 1 != queue_.size()) queue_[index] = queue_.back();
    queue_.pop_back();
    queue_first_ = 0;
    queue_time_ = kNever;
    for (std::size_t i = 0; i < queue_.size(); ++i) {
        const Event& e = queue_[i];
        if (e.when < queue_time_ || (e.when == queue_time_ && e.id < queue_[queue_first_].id)) {
            queue_first_ = i;
            queue_time_ = e.when;
        }
    }
    find_next();
}

void Scheduler::run_first() {
    now_ = next_time_;
    if (next_stream_ != kQueue) {
        Slot& slot = streams_[next_stream_];
        // Disarmed before the action runs, so that the action can arm its own stream again. It is
        // called from a copy, since add_stream() inside it may move the slots.
        slot.when = kNever;
        Action action = slot.action;
        find_next();
        action();
        return;
    }
    Action action = queue_[queue_first_].action;
    remove(queue_first_);
    action();
}

int Scheduler::run_due(Time when) {
    int ran = 0;
    while (next_time_ <= when) {
        run_first();
        ++ran;
    }
    // The last event run may have been earlier than `when`.
    if (when > now_) now_ = when;
    return ran;
}

bool Scheduler::run_next() {
    if (queue_.empty() && next_stream_ == kQueue) return false;
    run_first();
    return true;
}

}  // namespace pc
