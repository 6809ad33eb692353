// The command model on the front panel itself, running on the built-in
// board: operations become the panel's keys and prompts, complete in order
// or fail with their reason, and nothing a client queues jams the rest.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/vantrel.h"
#include "host/analysis/analysis_tap.h"
#include "host/control/instrument.h"
#include "host/lines/board_line.h"
#include "host/panel/key_queue.h"
#include "pc/machine.h"
#include "tests/support/test_files.h"

namespace host::control {
namespace {

using Kind = Operation::Kind;
using Status = OperationState::Status;

// The panel on the board with the instrument (and the analyser) on its line,
// called as the session calls it; `look` runs at every input point and may
// end the run with request_quit.
class InstrumentRun {
public:
    // Members are built in the order they are declared, not as listed here: `keys` first, then the
    // machine, which the panel needs, and the instrument last, as it takes `keys`.
    InstrumentRun() : machine_(config()), panel_(machine_), instrument(keys) {
        // The line is built from the inside out: the board, around it the tap that feeds the
        // analyser, and outermost the instrument's own tap. All three go by the machine's clock.
        line_ = instrument.tap(std::make_unique<analysis::AnalysisTap>(
                                   std::make_unique<BoardLine>(machine_.clock(), board::BoardConfig{}), analyser_,
                                   machine_.clock()),
                               machine_.clock());
        // Each side must know the other: the UART gets the line and the line gets the UART.
        machine_.uart(1)->attach(line_.get());
        line_->attach(machine_.uart(1));
        // When the machine reports a file by name, the analyser writes its sweep as CSV under that
        // name. A failure is recorded against the test but does not stop the run.
        machine_.set_file_observer([this](const std::string& name) {
            Result<> written = analyser_.write_sweep_csv(name, name);
            EXPECT_TRUE(written) << written.error();
        });
        instrument.set_analyser(&analyser_);
        instrument.watch(panel_);
        keys.set_panel(&panel_);
    }

    // Runs the program to its end on this thread. Nothing here limits the time, so `look` has to
    // call quit() at some point, also when what it waits for never happens.
    void run(const std::function<void()>& look) {
        auto serve = [&] {
            // The order matters: keys move first, then the instrument takes in the machine's
            // state, so `look` sees the result of this very step.
            keys.step();
            instrument.refresh(machine_);
            look();
        };
        // Served both at input points and at each frame, so that work goes on while the panel
        // draws without asking for a key. Both observers refer to locals of this call and are good
        // only until it returns.
        machine_.set_input_observer([&](pc::InputPoint) { serve(); });
        panel_.set_frame_observer([&](std::uint64_t) { serve(); });
        char program[] = "VANTREL.EXE";
        char* argv[] = {program, nullptr};
        EXPECT_EQ(machine_.run([&] { return vantrel_main(1, argv); }), 0);
    }
    void quit() { request_quit(machine_); }
    std::uint64_t frames() const { return panel_.frames_displayed(); }

    KeyQueue keys;

private:
    static pc::MachineConfig config() {
        pc::MachineConfig c;
        // A fixed tick count starts each run at the same time of day.
        c.start_ticks = 1000;
        c.environment["SWEEPCSV"] = test_support::temp_path("instrument-sweep.csv");
        return c;
    }

    pc::Machine machine_;
    PanelWatch panel_;
    analysis::Analyser analyser_;
    std::unique_ptr<HostLine> line_;

public:
    Instrument instrument;
};

// Submits `operations` at once and runs until each has finished.
std::vector<OperationState> run_all(InstrumentRun& run, const std::vector<Operation>& operations,
                                    Snapshot* after = nullptr) {
    std::vector<std::uint64_t> ids;
    for (const Operation& op : operations) {
        // Everything is queued before the program starts. An id of 0 means that the operation was
        // refused.
        Instrument::Submitted submitted = run.instrument.submit(op);
        EXPECT_NE(submitted.id, 0u) << submitted.error;
        ids.push_back(submitted.id);
    }
    bool quit = false;
    run.run([&] {
        // `look` is still called after the quit is requested, and the flag keeps the snapshot from
        // being taken again. The limit of 3000 frames ends a run whose operations hang; their
        // states then show what did not finish. `operations` must not be empty, as the last id is
        // read here.
        if (quit || !(run.instrument.finished_up_to(ids.back()) || run.frames() > 3000)) return;
        quit = true;
        if (after) *after = run.instrument.snapshot();  // before the quit key changes it
        run.quit();
    });
    std::vector<OperationState> states;
    for (std::uint64_t id : ids) states.push_back(*run.instrument.state(id));
    return states;
}

TEST(Instrument, SetsThePanelThroughItsKeysAndPromptsAndTellsWhatItIsSetTo) {
    InstrumentRun run;
    Snapshot s;
    // The operations run in the order given, and later ones build on earlier ones: the second
    // delay starts from 20, and max hold is set while the spectrum is shown.
    std::vector<OperationState> states = run_all(run,
                                                 {{Kind::Tone, 2500},
                                                  {Kind::Level, -12},
                                                  {Kind::Decimation, 4},
                                                  {Kind::Generator, double(GeneratorMode::Sweep)},
                                                  {Kind::Display, double(DisplayMode::Split)},
                                                  {Kind::Delay, 20},
                                                  {Kind::Delay, 1000},
                                                  {Kind::Display, double(DisplayMode::Spectrum)},
                                                  {Kind::MaxHold, 1},
                                                  {Kind::Display, double(DisplayMode::Scope)},
                                                  {Kind::Measure, 0}},
                                                 &s);
    for (const OperationState& state : states)
        EXPECT_EQ(state.status, Status::Done) << kind_name(state.operation.kind) << ": " << state.error;
    ASSERT_TRUE(s.tone_hz);
    EXPECT_NEAR(*s.tone_hz, 2500, 0.5);
    ASSERT_TRUE(s.level_db);
    EXPECT_NEAR(*s.level_db, -12, 0.01);
    EXPECT_EQ(s.decimation, 4);
    EXPECT_EQ(s.generator, GeneratorMode::Sweep);
    EXPECT_EQ(s.display, DisplayMode::Scope);
    // The delay wraps at 1024: 20 - 44 + 1024 = 1000, where going up would take 980.
    EXPECT_EQ(s.system_delay, 1000);  // down from 20 by 44, the shorter way round
    EXPECT_FALSE(s.max_hold);         // F5 out of the spectrum ends it
    ASSERT_TRUE(s.figures);
    EXPECT_GT(s.frames, 0u);
    EXPECT_EQ(s.frame.size(), 512u);
}

TEST(Instrument, RunsASweepToItsResultAndLeavesItForTheNextOperation) {
    InstrumentRun run;
    Snapshot s;
    // The tone comes while the panel still shows the first sweep's result, so it is done only if
    // the instrument first gets the panel out of that wait.
    std::vector<OperationState> states = run_all(
        run, {{Kind::Generator, double(GeneratorMode::Sweep)}, {Kind::Sweep, 8}, {Kind::Tone, 3000}, {Kind::Sweep, 5}},
        &s);
    for (const OperationState& state : states) EXPECT_EQ(state.status, Status::Done) << state.error;
    EXPECT_EQ(s.waiting_for, PanelWatch::Wait::SweepResult);
    EXPECT_EQ(s.sweeps, 2u);
    // Five points, not eight or thirteen: the snapshot holds the last sweep alone.
    ASSERT_EQ(s.sweep.size(), 5u);
    EXPECT_NEAR(s.sweep.front().frequency_hz, 40, 1e-9);
    EXPECT_NEAR(s.sweep.back().frequency_hz, 15900, 1e-9);
    // The generator was put into its sweep mode by the first operation. Index 2 is the middle one
    // of the five steps.
    ASSERT_TRUE(s.sweep[2].phase_deg);  // swept sine on a wire: a phase at every step
    EXPECT_NEAR(*s.sweep[2].phase_deg, 0, 5);
}

TEST(Instrument, FailsWithTheReasonWhenThePanelCannotTakeAnOperation) {
    struct Case {
        const char* keys;  // what another client left the panel in
        const char* reason;
    };
    const Case cases[] = {
        {"?", "the panel shows its help screen"},
        {"F6", "a prompt is open on the panel"},
        {"Tab", "the panel is paused (Tab): it waits for a key"},
    };
    for (const Case& c : cases) {
        // A fresh panel for each case, since the key leaves it in a state that would spoil the
        // next.
        InstrumentRun run;
        // Queued ahead of the operations, so the key has already changed the panel when the first
        // of them comes up. For F6 the script reads "frames:2 F6 waitkey".
        run.keys.submit(std::string("frames:2 ") + c.keys + " waitkey");
        // Two operations, to show that the first failure does not hold up the second and that each
        // gets the reason.
        std::vector<OperationState> states = run_all(run, {{Kind::Tone, 500}, {Kind::Sweep, 4}});
        for (const OperationState& state : states) {
            EXPECT_EQ(state.status, Status::Failed) << c.keys;
            EXPECT_EQ(state.error, c.reason);
        }
    }
}

TEST(Instrument, NoClientCanJamTheQueue) {
    InstrumentRun run;
    // A raw script whose waitkey never comes, then the instrument's work.
    run.keys.submit("frames:2 F1 waitkey");
    const std::uint64_t tone = run.instrument.submit({Kind::Tone, 700}).id;
    const std::uint64_t sweep = run.instrument.submit({Kind::Sweep, 200}).id;  // long: cleared under way
    const std::uint64_t after = run.instrument.submit({Kind::Tone, 900}).id;
    std::uint64_t again = 0;
    bool cleared = false;
    run.run([&] {
        std::optional<OperationState> s = run.instrument.state(sweep);
        // Waits until the sweep is under way on the panel itself, not merely taken from the queue,
        // so that the clear interrupts real work.
        if (!cleared && s && s->status == Status::Running && run.instrument.snapshot().sweep_running) {
            // Two are dropped: the running sweep and the tone of 900 behind it. The tone of 700 is
            // finished by then and does not count.
            EXPECT_EQ(run.instrument.clear(), 2u);
            cleared = true;
            // Submitted right after the clear, to show that the instrument can bring the panel
            // back from a sweep that was cut short.
            again = run.instrument.submit({Kind::Live, 0}).id;
        }
        if (again && run.instrument.finished_up_to(again)) run.quit();
        // Ends the run if the sweep never starts or the last operation hangs; `again` may then
        // still be 0, which is checked below.
        if (run.frames() > 5000) run.quit();
    });
    // Done although the raw script ahead of it was stuck.
    EXPECT_EQ(run.instrument.state(tone)->status, Status::Done);
    EXPECT_EQ(run.instrument.state(sweep)->status, Status::Failed);
    EXPECT_EQ(run.instrument.state(sweep)->error, "cleared");
    EXPECT_EQ(run.instrument.state(after)->status, Status::Failed);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(run.instrument.state(again)->status, Status::Done);

    // A bounded queue: a client that floods it is told, and the rest goes on.
    Instrument idle(run.keys);
    for (std::size_t i = 0; i < Instrument::kMaxQueued; ++i) ASSERT_NE(idle.submit({Kind::Tone, 1000}).id, 0u);
    Instrument::Submitted full = idle.submit({Kind::Tone, 1000});
    EXPECT_EQ(full.id, 0u);
    EXPECT_NE(full.error.find("queue is full"), std::string::npos) << full.error;
    EXPECT_EQ(idle.clear(), Instrument::kMaxQueued);
    // Clearing makes room again: the queue refuses work only while it is full.
    EXPECT_NE(idle.submit({Kind::Tone, 1000}).id, 0u);
}

}  // namespace
}  // namespace host::control
