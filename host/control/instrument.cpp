/*
 * Turns queued operations into key scripts for the panel and follows them to their end. submit()
 * only queues and wakes the session thread through an eventfd. There step() copies what it sees
 * into the snapshot and starts the front operation, which ends in finish(), called from the key
 * queue's callback, from step() for a Measure, or at once. Frames and commands passing the tap
 * keep board_ and the frame count current, and the scripts are worked out from the snapshot. The
 * mutex guards the queue, the states and the snapshot; the session thread's own fields go without
 * it.
 */
#include "host/control/instrument.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "host/lines/exchange_watch.h"

namespace host::control {

namespace {

constexpr double kFullScale = 32767.0;
constexpr int kDelaySteps = 1024;  // the board's delay wraps at this
constexpr int kBigDelayStep = 15;  // '*' and '/'
constexpr double kToneWordsHz = 0.5;  // how far the tone words may be from the frequency the panel computed them from

// Up to ten significant digits without trailing zeros: 1000.0 is typed as 1000, 997.5 as 997.5.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The panel's F5 cycle: scope, spectrum, spectrum with maximum hold, split screen.
struct DisplayState {
    int mode;
    bool hold;
    DisplayState next() const {
        if (mode == 1) return hold ? DisplayState{2, false} : DisplayState{1, true};
        return {mode == 2 ? 0 : 1, false};
    }
};

std::string repeated(const std::string& token, int times) {
    std::string keys;
    for (int i = 0; i < times; ++i) keys += token + " ";
    return keys;
}

}  // namespace

const char* kind_name(Operation::Kind kind) {
    switch (kind) {
    case Operation::Kind::Tone: return "tone";
    case Operation::Kind::Level: return "level";
    case Operation::Kind::Decimation: return "decimation";
    case Operation::Kind::Generator: return "generator";
    case Operation::Kind::Display: return "display";
    case Operation::Kind::MaxHold: return "max_hold";
    case Operation::Kind::Delay: return "system_delay";
    case Operation::Kind::Sweep: return "sweep";
    case Operation::Kind::Live: return "live";
    case Operation::Kind::Measure: return "measure";
    }
    return "unknown";
}

const char* status_name(OperationState::Status status) {
    switch (status) {
    case OperationState::Status::Queued: return "queued";
    case OperationState::Status::Running: return "running";
    case OperationState::Status::Done: return "done";
    case OperationState::Status::Failed: return "failed";
    }
    return "unknown";
}

// Non-blocking, because pump() reads it on every call, whether or not anything was notified.
Instrument::Instrument(KeyQueue& keys) : keys_(keys), wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Instrument::~Instrument() {
    if (wake_fd_ >= 0) close(wake_fd_);
}

Instrument::Submitted Instrument::submit(Operation operation) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (queued_.size() >= kMaxQueued)
            return {0, "the instrument's queue is full (" + std::to_string(kMaxQueued) +
                           " operations): wait for them, or clear it"};
        id = next_id_++;
        queued_.push_back({id, operation});
        states_[id] = {OperationState::Status::Queued, operation, {}};
    }
    // Outside the lock, as a listener may call state() or snapshot(), which take the same
    // non-recursive mutex.
    notify();
    return {id, {}};
}

// A Measure under way stays in measuring_, which belongs to the session thread: step() drops it
// once it finds the state Failed.
std::size_t Instrument::clear() {
    std::size_t cleared = 0;
    {
        std::lock_guard lock(mutex_);
        auto fail = [&](std::uint64_t id) {
            states_[id].status = OperationState::Status::Failed;
            states_[id].error = "cleared";
            ++cleared;
        };
        for (const Queued& queued : queued_) fail(queued.id);
        if (running_) fail(*running_);
        queued_.clear();
        running_.reset();
    }
    // Called without the lock, since a script dropped here may report back through finish(), which
    // takes it. finish() then finds the operation Failed already and leaves "cleared" as its
    // reason.
    keys_.clear();
    notify();
    return cleared;
}

std::optional<OperationState> Instrument::state(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(id);
    if (it == states_.end()) return std::nullopt;
    return it->second;
}

std::uint64_t Instrument::last_id() const {
    std::lock_guard lock(mutex_);
    return next_id_ - 1;
}

bool Instrument::finished_up_to(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    // Ids are given out and queued under one lock, so the front of the queue has the lowest id
    // waiting. With 5 running and 6 queued, 4 has finished and 5 has not.
    return (!running_ || *running_ > id) && (queued_.empty() || queued_.front().id > id);
}

std::optional<OperationState> Instrument::wait(std::uint64_t id, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // An id that is unknown or no longer remembered ends the wait at once with no state. After a
    // timeout the state returned may still be Queued or Running, so the caller has to look at it.
    // On the session thread this would hold up the very steps that finish operations.
    finished_.wait_for(lock, timeout, [&] {
        auto it = states_.find(id);
        return it == states_.end() || it->second.status == OperationState::Status::Done ||
               it->second.status == OperationState::Status::Failed;
    });
    auto it = states_.find(id);
    if (it == states_.end()) return std::nullopt;
    return it->second;
}

Snapshot Instrument::snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

void Instrument::set_sweep_steps(int steps) {
    std::lock_guard lock(mutex_);
    // observe() leaves this field alone, so it stands until the next call. A Sweep itself runs
    // with the steps in its own value.
    snapshot_.sweep_steps = steps;
}

bool Instrument::pump(pc::Machine&, int) {
    std::uint64_t count = 0;
    // One read takes the whole count and resets it to zero, so several notifications make one
    // wake-up. step() runs even when there was none.
    const bool woken = read(wake_fd_, &count, sizeof count) == sizeof count;
    step();
    return woken;
}

void Instrument::set_status(const std::string& status) {
    // Other threads see it in the snapshot after the next observe().
    line_ = status;
}

std::unique_ptr<HostLine> Instrument::tap(std::unique_ptr<HostLine> line, pc::Scheduler& clock) {
    return std::make_unique<ExchangeTap>(
        std::move(line), clock,
        [this](const RecordedFrame& frame, const board::FrameSamples&) {
            // step() compares this count without the lock; the copy in the snapshot is for the
            // other threads.
            ++frames_;
            std::lock_guard lock(mutex_);
            snapshot_.frames = frames_;
            snapshot_.frame.assign(frame.words.begin(), frame.words.end());
            snapshot_.frame_display = frame.disp_mode;
        },
        [this](const board::Command& command) { this->command(command); });
}

void Instrument::command(const board::Command& command) {
    // Kept because apply() replaces the display mode, and only the old one tells a repeated
    // spectrum from a new one. Modes 0, 1, 1 sent in turn leave the hold on; a change to another
    // mode drops it.
    const board::Settings before = board_;
    board_.apply(command);
    if (command.code == board::kCmdGenMode) panel_generator_ = command.value;
    // F5 from the spectrum sends the spectrum again: the maximum hold went on.
    if (command.code == board::kCmdDispMode) max_hold_ = command.value == 1 && before.disp_mode == 1 && !max_hold_;
}

void Instrument::observe() {
    if (!panel_) return;
    // Converted before the lock is taken, so that other threads are held up only while the result
    // is moved in.
    std::vector<SweepPoint> sweep;
    const bool new_sweep = analyser_ && analyser_->sweeps() != sweeps_seen_;
    if (new_sweep) {
        sweeps_seen_ = analyser_->sweeps();
        for (const analysis::SweepStep& step : analyser_->last_sweep()) {
            SweepPoint point{step.frequency_hz, step.fit.amplitude_db, step.fit.phase_deg, step.fit.flags};
            // Stands in place of the fit's own flags.
            if (!step.frame) point.flags = "no_frame";
            sweep.push_back(std::move(point));
        }
    }
    const bool new_decision = judge_ && judge_->sweeps() != judged_seen_;
    if (new_decision) judged_seen_ = judge_->sweeps();

    std::lock_guard lock(mutex_);
    Snapshot& s = snapshot_;
    // The tone words carry the frequency to a fraction of a hertz: the one
    // set through the model stands for them while they are that close to it.
    const double tone_hz = board_.tone_hz();
    const bool as_set = tone_set_ && std::abs(tone_hz - *tone_set_) < kToneWordsHz;
    // Set to 997 with words that give 997.02, the tone reads 997. Moved on the panel to 1200.04,
    // it is no longer the one set and reads 1200, rounded to 0.1 Hz.
    s.tone_hz = board_.tone_set ? std::optional<double>(as_set ? *tone_set_ : std::round(tone_hz * 10) / 10)
                                : std::nullopt;
    // A level of 0 has no logarithm and shows as none. The word 16384 gives 20 log10(16384 /
    // 32767), rounded to -6.02 dB.
    s.level_db = board_.tone_set && board_.level > 0
                     ? std::optional<double>(std::round(2000 * std::log10(board_.level / kFullScale)) / 100)
                     : std::nullopt;
    s.decimation = board_.decim;
    s.generator = GeneratorMode(panel_generator_.value_or(int(GeneratorMode::Loopback)));
    s.display = DisplayMode(board_.disp_mode);
    s.max_hold = max_hold_;
    s.system_delay = board_.sys_delay;
    s.waiting_for = panel_->waiting_for();
    s.sweep_running = panel_->sweep_running();
    s.line = line_;
    // refusal() rests on this wording: a status without " down" in it counts as a line that is up.
    s.line_down = line_.find(" down") != std::string::npos;
    if (new_sweep) {
        s.sweeps = sweeps_seen_;
        s.sweep = std::move(sweep);
    }
    if (new_decision) s.decision = decide::judge_json(*judge_);
}

void Instrument::step() {
    observe();
    if (measuring_) {
        // Copied, because measuring_ is reset before the id is handed to finish().
        const std::uint64_t id = measuring_->id;
        std::optional<OperationState> now = state(id);
        if (!now || now->status == OperationState::Status::Failed) {
            measuring_.reset();  // cleared meanwhile
        } else if (frames_ > measure_from_ + 1) {
            // A frame that began after the operation did.
            const std::optional<analysis::ScopeRecord>& scope = analyser_->latest_scope();
            {
                // Stored before finish() wakes the waiting client, which then reads these figures
                // and not the previous ones.
                std::lock_guard lock(mutex_);
                snapshot_.figures = scope ? std::optional<analysis::ScopeFigures>(scope->figures) : std::nullopt;
            }
            measuring_.reset();
            finish(id, scope ? std::string() : "no scope frame has been measured: the display is not the scope");
        } else if (panel_->machine().clock().now() - measure_began_ > pc::milliseconds(kMeasureWaitMs)) {
            measuring_.reset();
            finish(id, "no frame came from the board in " + std::to_string(kMeasureWaitMs / 1000) + " s");
        }
        // A Measure still waiting keeps the operations behind it from pressing keys and changing
        // what it measures.
        if (measuring_) return;
    }
    // Keys of other clients play first: the panel is not where they leave it
    // yet. A sweep under way runs to its result first: the panel has no key
    // that stops one, and it moves the tone itself.
    while (panel_ && keys_.state().queued == 0 && !panel_->sweep_running()) {
        Queued next{};
        {
            std::lock_guard lock(mutex_);
            // running_ stays set until finish(), so an operation whose keys are still to play ends
            // the loop here, while one that finished at once lets the next start in the same step.
            if (running_ || queued_.empty()) return;
            next = queued_.front();
            queued_.pop_front();
            running_ = next.id;
            states_[next.id].status = OperationState::Status::Running;
        }
        // Without the lock: start() takes it again through snapshot() and finish().
        start(next);
        if (measuring_) return;
    }
}

void Instrument::start(const Queued& queued) {
    const Operation& op = queued.operation;
    // Asked here and not in submit(), because the operations that ran in between may have changed
    // what the panel waits for.
    if (std::string why = refusal(op); !why.empty()) return finish(queued.id, why);
    if (op.kind == Operation::Kind::Measure) {
        if (!analyser_) return finish(queued.id, "the figures are not worked out in this run");
        // Holds its own copy of the operation, since it may run from the key queue's callback
        // after start() has returned.
        auto begin = [this, queued] {
            measuring_ = queued;
            // With 10 frames counted here, frame 11 may already have been under way, so step()
            // waits for frame 12.
            measure_from_ = frames_;
            measure_began_ = panel_->machine().clock().now();
        };
        if (panel_->waiting_for() != PanelWatch::Wait::SweepResult) return begin();
        // Frames come again once a key has left the sweep's result.
        KeyQueue::Submitted left = keys_.submit("Space", [this, begin, id = queued.id](const std::string& error) {
            if (error.empty()) begin();
            else finish(id, error);
        });
        if (left.outcome != KeyQueue::Submitted::Outcome::Queued) finish(queued.id, left.error);
        return;
    }
    const std::string script = script_for(op);
    // Nothing to press means the panel is already as asked, and the operation is done.
    if (script.empty()) return finish(queued.id, {});
    KeyQueue::Submitted submitted = keys_.submit(script, [this, id = queued.id, op](const std::string& error) {
        // Played to its end on the session thread; a clear may come from any.
        if (error.empty()) {
            // command() infers the hold from display commands alone, so the result of a MaxHold is
            // entered here. Both fields belong to the session thread and are touched only when
            // there was no error. observe() then brings the snapshot up to date before finish()
            // reports the operation done.
            if (op.kind == Operation::Kind::MaxHold) max_hold_ = op.value != 0;
            if (op.kind == Operation::Kind::Tone) tone_set_ = op.value;
            observe();
        }
        finish(id, error);
    });
    // Without this, an operation whose script was not accepted would stay in running_ and block
    // the queue.
    if (submitted.outcome != KeyQueue::Submitted::Outcome::Queued) finish(queued.id, submitted.error);
}

std::string Instrument::refusal(const Operation& op) const {
    const Snapshot now = snapshot();
    if (now.line_down && op.kind != Operation::Kind::Live) return "the line is down (" + now.line + ")";
    // A sweep's result is no reason to refuse, since the scripts leave it with a key first. In the
    // other waits the script's own keys would be taken as the answer.
    switch (now.waiting_for) {
    case PanelWatch::Wait::Prompt: return "a prompt is open on the panel";
    case PanelWatch::Wait::Key:
        return panel_->machine().video().mode() == 6 ? "the panel is paused (Tab): it waits for a key"
                                                     : "the panel shows its help screen";
    case PanelWatch::Wait::None:
    case PanelWatch::Wait::SweepResult: break;
    }
    return {};
}

std::string Instrument::script_for(const Operation& op) const {
    const Snapshot now = snapshot();
    const bool result_shown = now.waiting_for == PanelWatch::Wait::SweepResult;
    // Any key takes the panel from a sweep's result back to live frames.
    const std::string leave_result = result_shown ? "Space " : "";
    // `keys` and the frames that show their effect; none when there is nothing to do.
    auto pressed = [&](const std::string& keys) {
        if (keys.empty()) return result_shown ? std::string("Space frames:1") : std::string();
        return leave_result + keys + "frames:2";
    };
    auto prompt = [&](const char* key, double value) {
        // A tone of 1000 set from a sweep's result becomes: Space F6 waitkey "1000" Enter
        // frames:2.
        return pressed(std::string(key) + " waitkey \"" + number(value) + "\" Enter ");
    };
    switch (op.kind) {
    case Operation::Kind::Tone: return prompt("F6", op.value);
    case Operation::Kind::Level: return prompt("F7", -op.value);  // the prompt takes the attenuation
    case Operation::Kind::Decimation: return prompt("F9", op.value);
    // Ends on waitkey and not on frames, because the panel waits for a key once it shows the
    // sweep's result.
    case Operation::Kind::Sweep: return leave_result + "F8 waitkey \"" + number(op.value) + "\" Enter waitkey";
    case Operation::Kind::Live: return pressed("");
    // Adding 3 keeps the remainder from going negative: from Sweep (2) to Tone (0) is (0 - 2 + 3)
    // % 3 = 1 press.
    case Operation::Kind::Generator: return pressed(repeated("F10", (int(op.value) - int(now.generator) + 3) % 3));
    case Operation::Kind::Display: {
        DisplayState display{int(now.display), now.max_hold};
        int presses = 0;
        // The cycle has four states, which bounds the loop. From the plain spectrum, the split
        // screen takes two presses, as the spectrum with hold comes between. A spectrum with hold
        // already counts as the spectrum and needs none.
        for (; display.mode != int(op.value) && presses < 4; display = display.next()) ++presses;
        return pressed(repeated("F5", presses));
    }
    case Operation::Kind::MaxHold: return pressed(now.max_hold == (op.value != 0) ? "" : "f ");
    case Operation::Kind::Delay: {
        // The remainder of a negative difference is negative in C++, hence the second addition.
        // From 1000 to 10, -990 becomes 34 steps up through the wrap, typed as two "*" and four
        // "+". From 10 to 1000, 990 is more than half way round, so it goes 34 steps down with "/"
        // and "-".
        const int up = ((int(op.value) - now.system_delay) % kDelaySteps + kDelaySteps) % kDelaySteps;
        const bool rise = up <= kDelaySteps / 2;
        const int steps = rise ? up : kDelaySteps - up;
        return pressed(repeated(rise ? "*" : "/", steps / kBigDelayStep) +
                       repeated(rise ? "+" : "-", steps % kBigDelayStep));
    }
    case Operation::Kind::Measure: break;
    }
    // A Measure has no script of its own: start() handles it before asking for one.
    return "";
}

void Instrument::finish(std::uint64_t id, const std::string& error) {
    {
        std::lock_guard lock(mutex_);
        auto it = states_.find(id);
        // The first outcome stands, so a callback that arrives after a clear changes nothing.
        if (it == states_.end() || it->second.status == OperationState::Status::Done ||
            it->second.status == OperationState::Status::Failed)
            return;
        it->second.status = error.empty() ? OperationState::Status::Done : OperationState::Status::Failed;
        it->second.error = error;
        if (running_ == id) running_.reset();
        // The map is ordered by id, so the oldest states go first, and the loop stops at one that
        // is still queued or running. A client asking for a forgotten id gets no state.
        while (states_.size() > kKeptStates && states_.begin()->second.status != OperationState::Status::Queued &&
               states_.begin()->second.status != OperationState::Status::Running)
            states_.erase(states_.begin());
    }
    notify();
}

void Instrument::notify() const {
    finished_.notify_all();
    // The write can fail when the eventfd's counter is full, but the descriptor is readable then
    // anyway and still wakes the session thread.
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    // Runs on the thread that submitted, cleared or finished the operation, and reads the list
    // without a lock, so listeners have to be added before the run.
    for (const auto& listener : listeners_) listener();
}

}  // namespace host::control
