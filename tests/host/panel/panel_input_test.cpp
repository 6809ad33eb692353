// The panel's input on the front panel itself, running on the built-in
// board: what the panel waits for, the waits a script can never get past,
// and the queue of remote clients' scripts that nothing jams.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/vantrel.h"
#include "host/lines/board_line.h"
#include "host/panel/key_queue.h"
#include "host/panel/key_script.h"
#include "host/panel/panel_watch.h"
#include "pc/machine.h"

namespace host {
namespace {

pc::MachineConfig quiet_machine() {
    pc::MachineConfig config;
    config.start_ticks = 1000;
    return config;
}

// The front panel on the board, with a script of its own that ends the run.
class PanelRun {
public:
    PanelRun() : line_(machine.clock(), board::BoardConfig{}) {
        machine.uart(1)->attach(&line_);
        line_.attach(machine.uart(1));
    }

    // Plays `script` (which must end the run) and calls `look` at every
    // input point and after every frame; the player, for its verdict.
    const KeyScriptPlayer& run(const std::string& script, const std::function<void()>& look = [] {}) {
        auto steps = parse_key_script(script);
        EXPECT_TRUE(steps) << steps.error();
        player_ = std::make_unique<KeyScriptPlayer>(panel, std::move(*steps), 0, nullptr, nullptr);
        auto serve = [&] {
            look();
            player_->step();
        };
        machine.set_input_observer([&](pc::InputPoint) { serve(); });
        panel.set_frame_observer([&](std::uint64_t) { serve(); });
        char program[] = "VANTREL.EXE";
        char* argv[] = {program, nullptr};
        EXPECT_EQ(machine.run([&] { return vantrel_main(1, argv); }), 0);
        return *player_;
    }

    pc::Machine machine{quiet_machine()};
    PanelWatch panel{machine};

private:
    BoardLine line_;
    std::unique_ptr<KeyScriptPlayer> player_;
};

const char* name(PanelWatch::Wait wait) {
    switch (wait) {
    case PanelWatch::Wait::None: return "none";
    case PanelWatch::Wait::Key: return "key";
    case PanelWatch::Wait::Prompt: return "prompt";
    case PanelWatch::Wait::SweepResult: return "sweep result";
    }
    return "?";
}

TEST(PanelWatchOnThePanel, TellsWhatThePanelWaitsForAndWhenASweepRuns) {
    PanelRun run;
    std::vector<std::string> seen;  // each change, with "+sweep" while one runs
    const KeyScriptPlayer& player = run.run(
        "frames:2 ? waitkey Space frames:1 F6 waitkey \"2000\" Enter frames:1 "
        "F8 waitkey \"3\" Enter Tab waitkey Tab waitkey Space frames:2 Esc",
        [&] {
            std::string now = std::string(name(run.panel.waiting_for())) + (run.panel.sweep_running() ? "+sweep" : "");
            if (seen.empty() || seen.back() != now) seen.push_back(now);
        });
    EXPECT_EQ(player.stalled(), "");
    // Help, a prompt, the steps prompt, a pause (Tab) in the sweep, its result.
    const std::vector<std::string> expected = {"none", "key", "none", "prompt", "none", "prompt", "none+sweep",
                                               "key+sweep", "none+sweep", "sweep result", "none"};
    EXPECT_EQ(seen, expected);
}

TEST(KeyScriptPlayerOnThePanel, AWaitNothingCanEndStopsTheScriptAndNoOtherDoes) {
    struct Case {
        const char* script;
        const char* stalled;  // in the reason, or empty for none
    };
    const Case cases[] = {
        {"frames:2 waitkey", "'waitkey' waits for the panel to wait for a key"},
        {"frames:1 F1 waitkey", "'waitkey'"},
        {"frames:1 F10 frames:1 waitkey", "'waitkey'"},
        {"frames:1 ? frames:3", "'frames:3' waits for frames while the panel waits for a key"},
        {"frames:1 F6 waitkey frames:1", "'frames:1' waits for frames"},
        {"frames:1 F6 waitkey \"5000\" Enter waitkey", "'waitkey'"},
        // A sweep runs on without keys, to its result's wait.
        {"frames:1 F8 waitkey \"4\" Enter waitkey Space frames:1", ""},
        {"frames:1 F8 waitkey \"4\" Enter F1 waitkey Space frames:1", ""},
        {"frames:1 F8 waitkey \"4\" Enter Tab waitkey Tab waitkey Space frames:1", ""},
        {"frames:1 ? waitkey Space frames:1 Tab waitkey Tab frames:1", ""},
    };
    for (const Case& c : cases) {
        PanelRun run;
        const KeyScriptPlayer& player = run.run(c.script);
        if (*c.stalled == '\0')
            EXPECT_EQ(player.stalled(), "") << c.script;
        else
            EXPECT_NE(player.stalled().find(c.stalled), std::string::npos) << c.script << ": " << player.stalled();
        EXPECT_TRUE(player.done()) << c.script;
    }
}

TEST(KeyQueue, RefusesWhatAClientMayNotPlay) {
    struct Case {
        std::string script;
        const char* error;
    };
    const Case cases[] = {
        {"F1 F99", "cannot read the token 'F99'"},
        {"shot:/tmp/x.png", "not taken from the web"},
        {"text:/tmp/x.txt", "not taken from the web"},
        {"frames:1001", "'frames:1001' waits longer than a client's script may"},
        {"ms:600001", "'ms:600001' waits longer"},
        {"\"" + std::string(KeyQueue::kMaxSteps + 1, 'a') + "\"", "more than 4096 steps"},
    };
    KeyQueue queue;
    for (const Case& c : cases) {
        KeyQueue::Submitted submitted = queue.submit(c.script);
        EXPECT_EQ(submitted.outcome, KeyQueue::Submitted::Outcome::Refused) << c.script;
        EXPECT_NE(submitted.error.find(c.error), std::string::npos) << submitted.error;
    }
    EXPECT_EQ(queue.submit("frames:1000 ms:600000").outcome, KeyQueue::Submitted::Outcome::Queued);
    EXPECT_EQ(queue.state().queued, 1u);
}

TEST(KeyQueue, HoldsABoundedNumberOfScriptsAndSteps) {
    KeyQueue queue;
    for (std::size_t i = 1; i <= KeyQueue::kMaxScripts; ++i) {
        KeyQueue::Submitted submitted = queue.submit("F1");
        ASSERT_EQ(submitted.outcome, KeyQueue::Submitted::Outcome::Queued);
        EXPECT_EQ(submitted.id, i);
    }
    KeyQueue::Submitted full = queue.submit("F1");
    EXPECT_EQ(full.outcome, KeyQueue::Submitted::Outcome::Full);
    EXPECT_NE(full.error.find("the key queue is full"), std::string::npos) << full.error;
    EXPECT_EQ(queue.clear(), KeyQueue::kMaxScripts);
    EXPECT_EQ(queue.state().queued, 0u);

    // Steps, a typed character counting as one.
    const std::string half = "\"" + std::string(KeyQueue::kMaxSteps / 2, 'a') + "\"";
    EXPECT_EQ(queue.submit(half).outcome, KeyQueue::Submitted::Outcome::Queued);
    EXPECT_EQ(queue.submit(half).outcome, KeyQueue::Submitted::Outcome::Queued);
    EXPECT_EQ(queue.submit("F1").outcome, KeyQueue::Submitted::Outcome::Full);
}

TEST(KeyQueue, AScriptThatCanNeverGoOnEndsWithItsErrorAndTheNextPlays) {
    PanelRun run;
    KeyQueue queue;
    queue.set_panel(&run.panel);
    ASSERT_EQ(queue.submit("F1").id, 1u);
    ASSERT_EQ(queue.submit("F1 waitkey").id, 2u);  // F1 leaves the panel live: the wait never ends
    ASSERT_EQ(queue.submit("F2 F2").id, 3u);
    ASSERT_EQ(queue.submit("? frames:5").id, 4u);  // no frame while the help screen waits
    ASSERT_EQ(queue.submit("Space F2").id, 5u);
    std::vector<std::string> errors;
    run.run("frames:40", [&] {
        queue.step();
        KeyQueue::State state = queue.state();
        if (state.error_id && (errors.empty() || errors.back().rfind(std::to_string(*state.error_id), 0) != 0))
            errors.push_back(std::to_string(*state.error_id) + ": " + state.error);
    });
    KeyQueue::State state = queue.state();
    EXPECT_EQ(state.queued, 0u);
    EXPECT_EQ(state.finished, 5u);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("2: key script: 'waitkey'"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("4: key script: 'frames:5' waits for frames while the panel waits for a key"),
              std::string::npos)
        << errors[1];
}

TEST(KeyQueue, AWaitThatLastsTooLongEndsItsScript) {
    // No program runs: no frame is shown and nothing waits for a key, so the
    // waitkey is not hopeless, only long.
    pc::Machine machine{quiet_machine()};
    PanelWatch panel{machine};
    KeyQueue queue;
    queue.set_panel(&panel);
    std::string error = "not done";
    queue.submit("waitkey", [&](const std::string& why) { error = why; });
    queue.step();
    EXPECT_EQ(queue.state().waiting_at, "waitkey");
    machine.clock().advance_to(pc::milliseconds(KeyQueue::kMaxWaitTimeMs) - 1);
    queue.step();
    EXPECT_EQ(error, "not done");
    machine.clock().advance_to(pc::milliseconds(KeyQueue::kMaxWaitTimeMs));
    queue.step();
    EXPECT_EQ(error, "key script: 'waitkey' has waited 20 minutes of the panel's time, the most a client's script may");
    EXPECT_EQ(queue.state().error, error);
    EXPECT_EQ(queue.state().queued, 0u);
}

TEST(KeyQueue, AClearEndsTheScriptInProgressAndDropsTheRest) {
    PanelRun run;
    KeyQueue queue;
    queue.set_panel(&run.panel);
    queue.submit("frames:1000");  // would hold the queue for six minutes
    queue.submit("F1");
    std::size_t cleared = 0;
    std::string waited_at;
    run.run("frames:20", [&] {
        queue.step();
        if (run.panel.frames_displayed() == 5 && cleared == 0) {
            waited_at = queue.state().waiting_at;
            cleared = queue.clear();
            queue.submit("F2");
        }
    });
    EXPECT_EQ(waited_at, "frames:1000");
    EXPECT_EQ(cleared, 2u);
    KeyQueue::State state = queue.state();
    EXPECT_EQ(state.queued, 0u);
    EXPECT_EQ(state.finished, 3u);  // the F2 sent after the clear has played
    EXPECT_FALSE(state.error_id);
}

}  // namespace
}  // namespace host
