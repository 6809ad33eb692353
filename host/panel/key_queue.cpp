/*
 * Accepts key scripts from clients and plays them in order on the session thread. submit() checks
 * a script before taking the lock and queues it; play() moves the front one into current_, steps
 * its player and publishes progress in state_. An accepted script leaves the counts through
 * done_locked(), and its callback runs after the lock is released. The atomics let the session
 * thread notice new work or a clear without locking.
 */
#include "host/panel/key_queue.h"

#include <algorithm>

namespace host {

namespace {

// The steps a script holds, a typed character counting as one.
std::size_t cost_of(const std::vector<ScriptStep>& steps) {
    // The script "abc" Enter costs 3 + 1 = 4. Empty text still costs 1, so a script cannot hold
    // steps that count for nothing.
    std::size_t cost = 0;
    for (const ScriptStep& step : steps)
        cost += step.kind == ScriptStep::Type ? std::max<std::size_t>(1, step.text.size()) : 1;
    return cost;
}

// Why a client may not have `steps` played, or empty.
std::string refusal(const std::vector<ScriptStep>& steps) {
    for (const ScriptStep& step : steps) {
        if (step.kind == ScriptStep::Shot || step.kind == ScriptStep::Text)
            return "key script: shot: and text: write files on the panel's machine and are not taken from the web";
        const bool too_long = (step.kind == ScriptStep::Frames && step.count > KeyQueue::kMaxWaitFrames) ||
                              (step.kind == ScriptStep::Millis && step.count > KeyQueue::kMaxWaitMs);
        if (too_long)
            return "key script: '" + step.token + "' waits longer than a client's script may (frames:" +
                   std::to_string(KeyQueue::kMaxWaitFrames) + ", ms:" + std::to_string(KeyQueue::kMaxWaitMs) +
                   " at most)";
    }
    if (cost_of(steps) > KeyQueue::kMaxSteps)
        return "key script: more than " + std::to_string(KeyQueue::kMaxSteps) + " steps";
    return {};
}

}  // namespace

KeyQueue::Submitted KeyQueue::submit(const std::string& script, Done done) {
    Result<std::vector<ScriptStep>> steps = parse_key_script(script);
    if (!steps) return {Submitted::Outcome::Refused, 0, steps.error()};
    if (std::string why = refusal(*steps); !why.empty()) return {Submitted::Outcome::Refused, 0, why};
    const std::size_t cost = cost_of(*steps);
    std::lock_guard lock(mutex_);
    // Both counts include the script in progress, so one that costs the full 4096 gets in only
    // when nothing else is queued or playing.
    if (state_.queued >= kMaxScripts || steps_queued_ + cost > kMaxSteps)
        return {Submitted::Outcome::Full, 0,
                "the key queue is full (" + std::to_string(state_.queued) + " scripts, " +
                    std::to_string(steps_queued_) + " steps waiting; at most " + std::to_string(kMaxScripts) +
                    " and " + std::to_string(kMaxSteps) + "): try again once they have played, or clear it"};
    const std::uint64_t id = next_id_++;
    waiting_.push_back({id, std::move(*steps), cost, std::move(done)});
    scripts_waiting_ = true;
    steps_queued_ += cost;
    ++state_.queued;
    return {Submitted::Outcome::Queued, id, {}};
}

std::size_t KeyQueue::clear() {
    std::deque<Script> dropped;
    std::size_t cleared = 0;
    {
        std::lock_guard lock(mutex_);
        cleared = state_.queued;
        // The empty error keeps a clear from replacing the last real error in state_. The script
        // in progress stays counted until play() ends it.
        for (const Script& script : waiting_) done_locked(script.id, script.cost, {});
        dropped.swap(waiting_);
        scripts_waiting_ = false;
        cancel_playing_ = state_.playing.has_value();
    }
    // Called without the lock, since a callback may use the queue again and mutex_ is not
    // recursive.
    for (const Script& script : dropped)
        if (script.done) script.done("the key queue was cleared");
    return cleared;
}

void KeyQueue::done_locked(std::uint64_t id, std::size_t cost, const std::string& error) {
    steps_queued_ -= cost;
    --state_.queued;
    // Scripts can end out of order: if a clear drops 3 and 4 while 2 plays, 2 ends last and
    // `finished` must stay at 4.
    state_.finished = std::max(state_.finished, id);
    if (!error.empty()) {
        state_.error_id = id;
        state_.error = error;
    }
}

void KeyQueue::play() {
    for (;;) {
        if (!current_) {
            if (!scripts_waiting_.load(std::memory_order_acquire)) return;
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) return;
            current_ = std::move(waiting_.front());
            waiting_.pop_front();
            scripts_waiting_ = !waiting_.empty();
            state_.playing = current_->id;
            // Reset under the same lock that sets `playing`: an earlier clear() does not hit this
            // script, and a later one does.
            cancel_playing_ = false;
            // Nothing but the script can be counted on to go past its waits:
            // one that can never end stops it, and only it.
            player_ = std::make_unique<KeyScriptPlayer>(*panel_, std::move(current_->steps), 0, nullptr, nullptr,
                                                       /*others_type=*/false, KeyScriptPlayer::Ends::Script);
            // A new player's steps may lie at the address of an old one, which would make a fresh
            // wait look already timed.
            shown_wait_ = nullptr;
        }
        // Read once, so that the whole pass acts on one answer even if clear() runs meanwhile.
        const bool cancelled = cancel_playing_.load(std::memory_order_acquire);
        if (!cancelled) player_->step();
        const ScriptStep* wait = player_->waiting_step();
        const bool too_long = !cancelled && overdue(wait);
        if (!cancelled && !player_->done() && !too_long) {
            // The lock is taken only when the wait changes, not at each look. The time limit
            // counts from here.
            if (wait != shown_wait_) {
                std::lock_guard lock(mutex_);
                state_.waiting_at = wait ? wait->token : std::string();
                shown_wait_ = wait;
                wait_began_ = panel_->machine().clock().now();
            }
            return;
        }
        const std::string error =
            cancelled ? "the key queue was cleared" : too_long ? overdue_error(*wait) : player_->stalled();
        Done done = std::move(current_->done);
        {
            std::lock_guard lock(mutex_);
            // The callback is told of a clear, but state_ records only errors of the script
            // itself.
            done_locked(current_->id, current_->cost, cancelled ? std::string() : error);
            state_.playing.reset();
            state_.waiting_at.clear();
            cancel_playing_ = false;
            current_.reset();
            player_.reset();
            shown_wait_ = nullptr;
        }
        // The loop then starts the next waiting script in the same call.
        if (done) done(error);
    }
}

bool KeyQueue::overdue(const ScriptStep* wait) const {
    // A wait not yet recorded in shown_wait_ has no start time, so it cannot be overdue.
    return wait && wait == shown_wait_ &&
           panel_->machine().clock().now() - wait_began_ >= pc::milliseconds(kMaxWaitTimeMs);
}

std::string KeyQueue::overdue_error(const ScriptStep& wait) {
    return "key script: '" + wait.token + "' has waited " + std::to_string(kMaxWaitTimeMs / 60000) +
           " minutes of the panel's time, the most a client's script may";
}

KeyQueue::State KeyQueue::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace host
