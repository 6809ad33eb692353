#pragma once

// Key scripts from remote clients (the web panel's page and API), in the
// --keys grammar, played one after another into the panel's keyboard. Any
// thread may submit or clear; the session thread plays. Nothing a client
// sends can hold the queue for good or make it grow without bound: it holds
// a fixed number of scripts and steps, every wait is capped, a wait that
// can never end stops its script with an error the clients see, and a clear
// ends the script in progress.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/panel/key_script.h"

namespace host {

class KeyQueue {
public:
    static constexpr std::size_t kMaxScripts = 32;
    // Steps waiting in all, the script in progress included; a typed
    // character counts as a step.
    static constexpr std::size_t kMaxSteps = 4096;
    static constexpr std::uint64_t kMaxWaitFrames = 1000;
    static constexpr std::uint64_t kMaxWaitMs = 10 * 60 * 1000;
    // A wait (a waitkey, or frames that do not come) that lasts this much
    // virtual time ends its script: more than the longest sweep takes.
    static constexpr std::int64_t kMaxWaitTimeMs = 20 * 60 * 1000;

    struct Submitted {
        enum class Outcome { Queued, Refused, Full } outcome;
        std::uint64_t id = 0;  // Queued: the script's number, counting from 1
        std::string error;     // Refused, Full: why, in one line
    };

    // What the clients see of the queue.
    struct State {
        std::size_t queued = 0;               // scripts not done with, the one in progress included
        std::optional<std::uint64_t> playing; // the script in progress
        std::string waiting_at;               // the token it waits at, if any
        std::uint64_t finished = 0;           // the last script done with (0 before any)
        std::optional<std::uint64_t> error_id;
        std::string error;                    // why script error_id stopped, if it did
    };

    // How a script ended: empty when it played to its end, else why not.
    using Done = std::function<void(const std::string& error)>;

    // --- any thread ---
    // `done`, if given, is called once when the script is done with (played,
    // stopped or cleared), on the thread that ended it and outside the lock.
    Submitted submit(const std::string& script, Done done = {});
    // Drops the scripts waiting and ends the one in progress; how many that was.
    std::size_t clear();

    // --- session thread ---
    // The watch of the panel the scripts play into; none plays before.
    void set_panel(PanelWatch* panel) { panel_ = panel; }
    // At each look of the panel: starts and goes on with the scripts; while
    // none plays or waits, nothing but an atomic read.
    void step() {
        if (panel_ && (current_ || scripts_waiting_.load(std::memory_order_acquire))) play();
    }
    State state() const;

private:
    [[gnu::noinline]] void play();  // out of the looks' way
    struct Script {
        std::uint64_t id;
        std::vector<ScriptStep> steps;
        std::size_t cost;
        Done done;
    };

    // Under mutex_; the caller then calls the script's `done`.
    void done_locked(std::uint64_t id, std::size_t cost, const std::string& error);
    // Whether the wait at hand has lasted too long, and the error that ends its script.
    bool overdue(const ScriptStep* wait) const;
    static std::string overdue_error(const ScriptStep& wait);

    mutable std::mutex mutex_;
    std::deque<Script> waiting_;
    std::size_t steps_queued_ = 0;  // the cost of waiting_ and of the script in progress
    std::uint64_t next_id_ = 1;
    State state_;
    std::atomic<bool> scripts_waiting_{false};  // waiting_ holds one
    std::atomic<bool> cancel_playing_{false};

    // Session thread only.
    PanelWatch* panel_ = nullptr;
    std::optional<Script> current_;
    std::unique_ptr<KeyScriptPlayer> player_;
    const ScriptStep* shown_wait_ = nullptr;  // the wait state_.waiting_at names
    pc::Time wait_began_ = 0;                  // when shown_wait_ began, virtual time
};

}  // namespace host
