#include "pc/scheduler.h"

namespace pc {

Scheduler::EventId Scheduler::schedule_at(Time when, Action action) {
    if (when < now_) when = now_;
    EventId id = next_id_++;
    queue_.emplace(Key{when, id}, std::move(action));
    index_.emplace(id, when);
    return id;
}

void Scheduler::cancel(EventId id) {
    auto it = index_.find(id);
    if (it == index_.end()) return;
    queue_.erase(Key{it->second, id});
    index_.erase(it);
}

void Scheduler::run(std::map<Key, Action>::iterator it) {
    now_ = it->first.first;
    Action action = std::move(it->second);
    index_.erase(it->first.second);
    queue_.erase(it);
    action();
}

int Scheduler::advance_to(Time when) {
    int ran = 0;
    while (!queue_.empty() && queue_.begin()->first.first <= when) {
        run(queue_.begin());
        ++ran;
    }
    if (when > now_) now_ = when;
    return ran;
}

bool Scheduler::run_next() {
    if (queue_.empty()) return false;
    run(queue_.begin());
    return true;
}

}  // namespace pc
