#include "pc/scheduler.h"

#include <algorithm>

namespace pc {

Scheduler::EventId Scheduler::schedule_at(Time when, Action action) {
    if (when < now_) when = now_;
    EventId id = next_id_++;
    // Behind every event due later; ahead of those due at the same time, which
    // were scheduled before it and run first.
    auto place = std::partition_point(queue_.begin(), queue_.end(), [when](const Event& e) { return e.when > when; });
    queue_.insert(place, Event{when, id, std::move(action)});
    return id;
}

void Scheduler::cancel(EventId id) {
    auto it = std::find_if(queue_.begin(), queue_.end(), [id](const Event& e) { return e.id == id; });
    if (it != queue_.end()) queue_.erase(it);
}

bool Scheduler::pending(EventId id) const {
    return std::any_of(queue_.begin(), queue_.end(), [id](const Event& e) { return e.id == id; });
}

void Scheduler::run_last() {
    now_ = queue_.back().when;
    Action action = std::move(queue_.back().action);
    queue_.pop_back();
    action();
}

int Scheduler::run_due(Time when) {
    int ran = 0;
    while (!queue_.empty() && queue_.back().when <= when) {
        run_last();
        ++ran;
    }
    if (when > now_) now_ = when;
    return ran;
}

bool Scheduler::run_next() {
    if (queue_.empty()) return false;
    run_last();
    return true;
}

}  // namespace pc
