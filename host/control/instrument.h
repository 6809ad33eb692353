#pragma once

// One model of the instrument for every remote interface (SCPI, the JSON
// API): operations such as "set the tone to 1 kHz" or "sweep 100 steps",
// turned into the keys and prompt entries an operator would give the front
// panel and played through the key queue. Operations from all clients run
// one at a time in the order they came; each completes or fails with a
// reason. What the instrument is set to, its last sweep, frame and
// figures are kept as a snapshot that any thread may read.
//
// It runs beside the frontends: the session calls it at the same points,
// and on those calls (the session thread) it looks at the panel and the
// line and starts the next operation.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/settings.h"
#include "host/analysis/analyser.h"
#include "host/decide/judge.h"
#include "host/frontends/frontend.h"
#include "host/panel/key_queue.h"
#include "host/panel/panel_watch.h"

namespace host::control {

// The panel's generator and display modes, numbered as the board numbers them.
enum class GeneratorMode { Tone = 0, Loopback = 1, Sweep = 2 };
enum class DisplayMode { Scope = 0, Spectrum = 1, Split = 2 };

// The ranges the panel keeps its settings in.
struct Limits {
    static constexpr double kMinToneHz = 40.0, kMaxToneHz = 15900.0;
    static constexpr double kMinLevelDb = -80.0, kMaxLevelDb = 0.0;  // dB FS
    static constexpr int kMinDecimation = 1, kMaxDecimation = 100;
    static constexpr int kMinDelay = 0, kMaxDelay = 1023;  // samples
    static constexpr int kMinSweepSteps = 3, kMaxSweepSteps = 512;
};

// What the front panel is set to when it starts, which *RST returns to.
struct Defaults {
    static constexpr double kToneHz = 1000.0;
    static constexpr int kLevel = 0x4000;  // the panel's level word
    static constexpr int kDecimation = 1;
    static constexpr int kSweepSteps = 50;
};

struct Operation {
    enum class Kind {
        Tone,        // value: Hz
        Level,       // value: dB FS (0 or less)
        Decimation,  // value: the ratio
        Generator,   // value: a GeneratorMode
        Display,     // value: a DisplayMode
        MaxHold,     // value: 1 on, 0 off
        Delay,       // value: samples
        Sweep,       // value: steps; done when the panel shows its result
        Live,        // back to live frames from a sweep's result
        Measure,     // done once a new frame's figures are in the snapshot
    } kind;
    double value = 0;
};

// "tone", "level"...: an operation's name for clients.
const char* kind_name(Operation::Kind kind);

// One step of the last sweep, as the analyser fitted it.
struct SweepPoint {
    double frequency_hz = 0;
    std::optional<double> amplitude_db;  // against the generator's level
    std::optional<double> phase_deg;
    std::string flags;  // the fit's, and "no_frame" when the step had none
};

struct Snapshot {
    // Settings, as the panel last sent them to the board.
    std::optional<double> tone_hz;  // none before the first tone
    std::optional<double> level_db;
    int decimation = Defaults::kDecimation;
    GeneratorMode generator = GeneratorMode::Loopback;
    DisplayMode display = DisplayMode::Scope;
    bool max_hold = false;
    int system_delay = 0;
    int sweep_steps = Defaults::kSweepSteps;  // what the next sweep takes

    PanelWatch::Wait waiting_for = PanelWatch::Wait::None;
    bool sweep_running = false;
    std::string line;  // the line's state, empty when it is always up
    bool line_down = false;

    std::uint64_t frames = 0;          // frames received
    std::vector<std::int16_t> frame;   // the last one's words
    int frame_display = 0;             // its display mode
    std::uint64_t sweeps = 0;          // sweeps fitted
    std::vector<SweepPoint> sweep;     // the last one
    std::optional<analysis::ScopeFigures> figures;  // as the last Measure found them
    nlohmann::json decision;           // the judge's markers and verdict, null without judging
};

struct OperationState {
    enum class Status { Queued, Running, Done, Failed } status = Status::Queued;
    Operation operation{};
    std::string error;  // Failed: why
};

const char* status_name(OperationState::Status status);

class Instrument : public Frontend {
public:
    static constexpr std::size_t kMaxQueued = 64;
    static constexpr std::size_t kKeptStates = 1024;  // finished operations remembered for clients
    // A Measure with no new frame in this much virtual time fails.
    static constexpr std::int64_t kMeasureWaitMs = 5000;

    explicit Instrument(KeyQueue& keys);
    ~Instrument() override;

    // --- before the run ---
    void set_analyser(const analysis::Analyser* analyser) { analyser_ = analyser; }
    void set_judge(const decide::Judge* judge) { judge_ = judge; }
    // Called (on any thread) whenever an operation was queued or has finished.
    void add_listener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

    // --- any thread ---
    struct Submitted {
        std::uint64_t id = 0;  // 0: refused
        std::string error;
    };
    Submitted submit(Operation operation);
    // Fails the operations waiting and the one under way, and clears the key
    // queue; how many operations that was.
    std::size_t clear();
    std::optional<OperationState> state(std::uint64_t id) const;
    // The last operation submitted so far (0 before any).
    std::uint64_t last_id() const;
    // Every operation up to `id` has finished.
    bool finished_up_to(std::uint64_t id) const;
    // Waits until operation `id` has finished, up to `timeout`.
    std::optional<OperationState> wait(std::uint64_t id, std::chrono::milliseconds timeout) const;
    Snapshot snapshot() const;
    // The steps the next sweep takes.
    void set_sweep_steps(int steps);

    // --- the session thread (Frontend) ---
    void refresh(pc::Machine&) override { step(); }
    bool pump(pc::Machine&, int) override;
    void set_status(const std::string& status) override;
    int input_fd() const override { return wake_fd_; }
    std::unique_ptr<HostLine> tap(std::unique_ptr<HostLine> line, pc::Scheduler& clock) override;
    void watch(const PanelWatch& panel) override { panel_ = &panel; }
    void frame_displayed(pc::Machine&) override { step(); }

private:
    struct Queued {
        std::uint64_t id;
        Operation operation;
    };

    void step();
    // Starts `queued`: its keys queued, or finished at once.
    void start(const Queued& queued);
    // Why an operation cannot start now, or empty.
    std::string refusal(const Operation& operation) const;
    // The keys that carry out `operation` from the panel as it is now.
    std::string script_for(const Operation& operation) const;
    void finish(std::uint64_t id, const std::string& error);
    // What the session thread sees goes into the snapshot.
    void observe();
    void command(const board::Command& command);
    void notify() const;

    KeyQueue& keys_;
    int wake_fd_ = -1;
    std::vector<std::function<void()>> listeners_;

    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
    std::deque<Queued> queued_;
    std::optional<std::uint64_t> running_;
    std::map<std::uint64_t, OperationState> states_;
    std::uint64_t next_id_ = 1;
    Snapshot snapshot_;

    // Session thread only.
    const PanelWatch* panel_ = nullptr;
    const analysis::Analyser* analyser_ = nullptr;
    const decide::Judge* judge_ = nullptr;
    board::Settings board_;   // as the commands left it
    std::optional<int> panel_generator_;  // the panel's own, from its last mode command
    bool max_hold_ = false;
    std::optional<double> tone_set_;  // the last tone set through the model
    std::uint64_t frames_ = 0;
    std::uint64_t sweeps_seen_ = 0;
    int judged_seen_ = 0;
    std::string line_;
    std::optional<Queued> measuring_;  // a Measure waiting for a frame
    std::uint64_t measure_from_ = 0;   // the frame count it began at
    pc::Time measure_began_ = 0;
};

}  // namespace host::control
