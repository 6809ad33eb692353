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

void Scheduler::remove(std::size_t index) {
    if (index + 1 != queue_.size()) queue_[index] = queue_.back();
    queue_.pop_back();
    first_ = 0;
    next_time_ = kNever;
    for (std::size_t i = 0; i < queue_.size(); ++i) {
        const Event& e = queue_[i];
        if (e.when < next_time_ || (e.when == next_time_ && e.id < queue_[first_].id)) {
            first_ = i;
            next_time_ = e.when;
        }
    }
}

void Scheduler::run_first() {
    now_ = next_time_;
    Action action = queue_[first_].action;
    remove(first_);
    action();
}

int Scheduler::run_due(Time when) {
    int ran = 0;
    while (next_time_ <= when) {
        run_first();
        ++ran;
    }
    if (when > now_) now_ = when;
    return ran;
}

bool Scheduler::run_next() {
    if (queue_.empty()) return false;
    run_first();
    return true;
}

}  // namespace pc
