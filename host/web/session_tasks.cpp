/*
 * Carries a change from a calling thread to the thread that runs it, and its answer back. call()
 * queues the task, wakes the runner and sleeps; run() fills in the answers under the same mutex
 * and wakes the callers, while close() makes them give up.
 */
#include "host/web/session_tasks.h"

#include <algorithm>
#include <string>

namespace host::web {

Response SessionTasks::call(Task task, const std::function<void()>& wake, std::chrono::milliseconds timeout) {
    auto call = std::make_shared<Call>(Call{std::move(task), std::nullopt});
    std::unique_lock lock(mutex_);
    if (closed_) return Response::error(503, "the panel is closing");
    if (waiting_.size() >= kMaxWaiting)
        return Response::error(429, "the panel has " + std::to_string(kMaxWaiting) + " changes waiting already: try again");
    waiting_.push_back(call);
    wake();
    // A task runs under the lock: once the wait ends it is either answered or still waiting.
    answered_.wait_for(lock, timeout, [&] { return call->answer || closed_; });
    if (call->answer) return std::move(*call->answer);
    // Timed out or closed with the task still queued: taking it out under the lock means a later
    // run() cannot make a change its caller was told did not happen.
    std::erase(waiting_, call);
    return Response::error(503, closed_ ? "the panel is closing" : "the panel did not get to the change in time: nothing was changed");
}

void SessionTasks::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    answered_.notify_all();
}

void SessionTasks::run() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return;
    for (; !waiting_.empty(); waiting_.pop_front()) waiting_.front()->answer = waiting_.front()->task();
    answered_.notify_all();
}

}  // namespace host::web
