// What the web panel shows besides the screen: readouts read off the screen,
// settings followed from the packets, frames and sweeps with their units.

#include "host/web/panel_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "app/vantrel.h"
#include "board/protocol.h"
#include "host/lines/board_line.h"
#include "host/lines/exchange_watch.h"
#include "host/panel/key_script.h"
#include "pc/machine.h"
#include "pc/screen_image.h"
#include "tests/support/test_files.h"

namespace host::web {
namespace {

// The readouts as the panel prints them, with a piece of trace to their right.
std::vector<std::string> readout_rows() {
    // The order of the rows matters, as several are bare numbers: 57 is the frames shown and 3 the
    // link errors only by their position. The slash in the first row stands for the trace, which
    // the reader must ignore.
    return {" 1414 Hz      /", " 2000 lvl", " 12.0 dB", "57", "3", " 1002 Hz", "4:1", " 4000 Hz", "dly 15"};
}

TEST(Readouts, AreReadFromTheTopLeftCorner) {
    Readouts r = read_readouts(readout_rows());
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(r.tone_hz, 1414);
    // The level is printed in hex without a prefix, so the text 2000 means 8192.
    EXPECT_EQ(r.level, 0x2000);
    EXPECT_EQ(r.attenuation_db, 12.0);
    EXPECT_EQ(r.frames_shown, 57);
    EXPECT_EQ(r.link_errors, 3);
    EXPECT_EQ(r.measured_hz, 1002);
    EXPECT_EQ(r.decimation, 4);
    EXPECT_EQ(r.span_hz, 4000);
    EXPECT_EQ(r.system_delay, 15);
}

TEST(Readouts, HalfPrintedOnesAreIncomplete) {
    std::vector<std::string> rows = readout_rows();
    // Dropping the ninth row removes only the delay, which a complete set may lack.
    rows.resize(8);
    EXPECT_TRUE(read_readouts(rows).complete());
    EXPECT_FALSE(read_readouts(rows).system_delay);  // only in the swept-sine mode
    // One letter short of its unit, the span counts as not yet printed, so a screen caught in the
    // middle of drawing is not taken for a full one.
    rows[7] = " 4000 H";
    EXPECT_FALSE(read_readouts(rows).complete());
    rows.resize(4);
    EXPECT_FALSE(read_readouts(rows).complete());
    // The parameter list of the text screen also holds numbers with labels, but it must not pass
    // for readouts.
    EXPECT_FALSE(read_readouts({"frequency   : 1000.000000", "attenuation : 6.020335"}).complete());
}

TEST(SweepSteps, AreReadFromThePromptAsTheSystemReadsThem) {
    // Builds the text screen at the moment of the prompt: the old value, 50, stands in its own
    // row, and the typed entry follows the colon.
    auto prompt = [](const std::string& entry) {
        return std::vector<std::string>{"frequency   : 1000.000000", "steps/sweep : 50",
                                        "Please enter number of steps per sweep : " + entry};
    };
    EXPECT_EQ(read_sweep_steps(prompt("20")), 20);
    // Leading blanks are skipped and reading stops at the first character that is not a digit, as
    // scanf does with %d.
    EXPECT_EQ(read_sweep_steps(prompt(" 7x")), 7);
    EXPECT_EQ(read_sweep_steps(prompt("abc")), 50);  // not a number: the old value
    EXPECT_EQ(read_sweep_steps(prompt("")), 50);
    // Numbers outside 3 to 512 are moved to the nearer limit, not refused.
    EXPECT_EQ(read_sweep_steps(prompt("1")), 3);
    EXPECT_EQ(read_sweep_steps(prompt("9999")), 512);
    // Without the steps prompt there is no sweep to count, which is told apart from a prompt with
    // an unreadable entry.
    EXPECT_EQ(read_sweep_steps({"Please enter the frequency : 20"}), std::nullopt);
    EXPECT_EQ(read_sweep_steps(readout_rows()), std::nullopt);
}

TEST(SweepCsv, IsReadBack) {
    // The db column is a positive attenuation, -20 log10(span / 65536): a span of 9315 gives
    // 16.945851. A span of 0 has no logarithm, so its field is empty and reads back as no value.
    Result<std::vector<SweepPoint>> points =
        parse_sweep_csv("step,frequency_hz,span,db\n0,40.000000,9315,16.945851\n1,7970.000000,0,\n");
    ASSERT_TRUE(points) << points.error();
    ASSERT_EQ(points->size(), 2u);
    EXPECT_EQ((*points)[0], (SweepPoint{0, 40.0, 9315, 16.945851}));
    EXPECT_EQ((*points)[1], (SweepPoint{1, 7970.0, 0, std::nullopt}));
    EXPECT_FALSE(parse_sweep_csv(""));
    // An empty db field is valid only beside a span of 0; with a span of 100 the row contradicts
    // itself and the whole text is refused.
    Result<std::vector<SweepPoint>> no_db = parse_sweep_csv("step,frequency_hz,span,db\n0,40.0,100,\n");
    ASSERT_FALSE(no_db);
    EXPECT_NE(no_db.error().find("bad row"), std::string::npos);
}

// The host's fitted columns after the panel's four change nothing of them.
TEST(SweepCsv, WithTheFittedColumnsIsReadAlike) {
    // The second row has empty fields both in the fourth column and further on, so a parser that
    // skipped empty fields would shift the columns.
    Result<std::vector<SweepPoint>> points = parse_sweep_csv(
        "step,frequency_hz,span,db,generator_hz,amplitude_dbfs,amplitude_db,phase_deg,note\n"
        "0,40.000000,9315,16.945851,39.829249,-6.020267,0.000068,-3.058024,\n"
        "1,7970.000000,0,,7969.9,,,,no frame of the board at this step's frequency\n");
    ASSERT_TRUE(points) << points.error();
    ASSERT_EQ(points->size(), 2u);
    EXPECT_EQ((*points)[0], (SweepPoint{0, 40.0, 9315, 16.945851}));
    EXPECT_EQ((*points)[1], (SweepPoint{1, 7970.0, 0, std::nullopt}));
    // Extra columns may follow db, but the name itself must match whole: dbx merely begins with
    // it.
    EXPECT_FALSE(parse_sweep_csv("step,frequency_hz,span,dbx\n0,40.0,100,1\n"));
}

// The words form a ramp from -25000 in steps of 100, so each value reveals its index. The last,
// 511 * 100 - 25000 = 26100, still fits 16 bits.
RecordedFrame frame_of(int disp_mode, int decim) {
    RecordedFrame frame;
    frame.disp_mode = disp_mode;
    frame.decim = decim;
    for (int i = 0; i < kRecordedWords; ++i) frame.words[std::size_t(i)] = std::int16_t(i * 100 - 25000);
    return frame;
}

// A final newline adds no empty line, so the count of lines is the header plus the rows.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(FrameCsv, GivesEachWordItsUnits) {
    std::vector<std::string> scope = lines_of(frame_csv(frame_of(0, 2)));
    ASSERT_EQ(scope.size(), 513u);
    EXPECT_EQ(scope[0], "index,word,part,time_ms,frequency_hz,percent_fs,db_fs");
    // The percentage is of 32767: -23400 / 32767 is -71.413312 %. The frequency and dB fields stay
    // empty for a scope word.
    EXPECT_EQ(scope[17], "16,-23400,scope,1.000000,,-71.413312,");  // 16 samples at 16 kHz
    std::vector<std::string> spectrum = lines_of(frame_csv(frame_of(1, 4)));
    // Bin 32 at decimation 4 is 250 Hz; 32767 is 0 dB and 9362 counts are 10 dB.
    EXPECT_EQ(spectrum[33], "32,-21800,spectrum,,250.000000,,-58.285623");
    // A split frame holds 256 spectrum words and then 256 scope words. The bins keep the spacing
    // of a full spectrum, 31.25 Hz at decimation 1, so bin 255 is 7968.75 Hz, and the time starts
    // again at 0 with word 256.
    std::vector<std::string> split = lines_of(frame_csv(frame_of(2, 1)));
    EXPECT_EQ(split[256], "255,500,spectrum,,7968.750000,,-34.465926");
    EXPECT_EQ(split[257], "256,600,scope,0.000000,,1.831111,");
}

TEST(FrameJson, SplitsTheSplitFrame) {
    // The hold values are raw words like the spectrum's and go through the same scale, on which
    // 32767 is 0 dB.
    nlohmann::json json = frame_json(frame_of(2, 1), 7, std::vector<std::int16_t>(256, 32767));
    EXPECT_EQ(json["sequence"], 7);
    EXPECT_EQ(json["display"], "split screen");
    EXPECT_EQ(json["spectrum"]["frequency_hz"].size(), 256u);
    EXPECT_EQ(json["spectrum"]["hold_db_fs"][0], 0.0);
    EXPECT_EQ(json["scope"]["time_ms"].size(), 256u);
    // The scope part begins with word 256 of the ramp, 256 * 100 - 25000 = 600.
    EXPECT_EQ(json["scope"]["counts"][0], 600);
    EXPECT_FALSE(frame_json(frame_of(0, 1), 1, {}).contains("spectrum"));
}

board::Command tone(double hz, int level = 0x4000) {
    double omega = 6.283185307179586 * hz / 32000.0;
    return {board::kCmdTone, level, int(std::sin(omega) * 16368.0), int(std::cos(omega) * 32768.0)};
}

board::Command setting(board::CommandCode code, int value) { return {code, value, 0, 0}; }

TEST(PanelModel, FollowsTheDisplayModeCycleAndTheGenerator) {
    PanelModel model;
    auto display = [&] { return model.status("board")["display_mode"]; };
    EXPECT_EQ(display(), "scope");
    EXPECT_EQ(model.status("board")["generator_mode"], "loopback");
    // The board receives 1 for both spectrum displays, so the model can tell maximum hold only by
    // a second 1 in a row. After a 0, a 1 means the plain spectrum again.
    const char* cycle[] = {"spectrum", "spectrum with maximum hold", "split screen", "scope", "spectrum"};
    const int sent[] = {1, 1, 2, 0, 1};
    for (int i = 0; i < 5; ++i) {
        model.command(setting(board::kCmdDispMode, sent[i]));
        EXPECT_EQ(display(), cycle[i]) << i;
    }
    model.command(setting(board::kCmdGenMode, 2));
    EXPECT_EQ(model.status("board")["generator_mode"], "swept sine");
}

TEST(PanelModel, StatusOfALineWhoseNameIsNotUtf8IsStillJson) {
    // A file name is bytes; Latin-1 ones are common.
    PanelModel model;
    // The byte 0xFF never occurs in UTF-8, and 0xE9 would need continuation bytes where plain
    // letters follow. Each bad byte becomes U+FFFD and its neighbours survive; parsing the text
    // again proves that it is valid JSON.
    model.set_line_state("line down: \xff");
    nlohmann::json status = nlohmann::json::parse(json_text(model.status("replay:/tmp/r\xe9sum\xe9.rec")));
    EXPECT_EQ(status["line"]["name"], "replay:/tmp/r\uFFFDsum\uFFFD.rec");
    EXPECT_EQ(status["line"]["state"], "line down: \uFFFD");
}

TEST(PanelModel, HoldsSpectrumMaximaUntilThePanelClearsItsOwn) {
    PanelModel model;
    // The frame called high lies 50 above low except in word 3, where it is far below. The maxima
    // must therefore come from both frames, word by word, and not from whichever frame is larger
    // overall or came last.
    RecordedFrame low = frame_of(1, 1), high = frame_of(1, 1);
    for (auto& w : high.words) w = std::int16_t(w + 50);
    high.words[3] = -32000;
    model.frame(high);
    model.frame(low);
    ASSERT_EQ(model.spectrum_hold().size(), 512u);
    EXPECT_EQ(model.spectrum_hold()[0], high.words[0]);
    EXPECT_EQ(model.spectrum_hold()[3], low.words[3]);
    // This is the first tone the model sees, so it counts as a change of tone and not as a repeat.
    model.command(tone(1000));
    model.frame(low);
    EXPECT_EQ(model.spectrum_hold()[0], high.words[0]);  // a new tone keeps them
    model.command(tone(1000));                      // the space key sends it again: cleared
    model.frame(low);
    EXPECT_EQ(model.spectrum_hold()[0], low.words[0]);
    model.frame(high);
    // Any display mode command starts the maxima afresh, even one that leaves a spectrum on show;
    // the high frame just before it would otherwise still stand in word 0.
    model.command(setting(board::kCmdDispMode, 1));
    model.frame(low);
    EXPECT_EQ(model.spectrum_hold()[0], low.words[0]);
    model.frame(frame_of(0, 1));
    EXPECT_EQ(model.spectrum_hold()[0], low.words[0]);  // scope frames leave them
}

TEST(PanelModel, CountsTheStepsOfASweepAndMarksOneOutsideTheScope) {
    PanelModel model;
    // Leaving the text screen with an answered steps prompt is what starts the sweep. Step 1 is
    // reported before any tone has been sent, and the first tone then keeps it at 1.
    model.leaving_text_screen({"steps/sweep : 50", "Please enter number of steps per sweep : 5"});
    nlohmann::json sweep = model.status("board")["sweep"];
    EXPECT_EQ(sweep["running"], true);
    EXPECT_EQ(sweep["step"], 1);
    EXPECT_EQ(sweep["steps"], 5);
    for (int k = 0; k < 5; ++k) {
        // The frequencies run evenly from 40 to 15900 Hz; with five steps they lie 3965 Hz apart.
        model.command(tone(40 + k * 15860.0 / 4));
        EXPECT_EQ(model.status("board")["sweep"]["step"], k + 1);
    }
    // The last frame before the result decides whether it counts as measured in the scope. A
    // spectrum frame makes it false, because the spans are then taken from spectrum words.
    model.frame(frame_of(1, 1));
    ASSERT_TRUE(model.sweep_written("step,frequency_hz,span,db\n0,40.000000,65536,0.000000\n1,4005.0,0,\n"));
    sweep = model.status("board")["sweep"];
    // The whole object is compared, so the step and step count must be gone once the sweep has
    // ended.
    EXPECT_EQ(sweep, (nlohmann::json{{"running", false}, {"results", 1}, {"last_in_scope", false}}));
    nlohmann::json result = model.sweep_message();
    EXPECT_EQ(result["in_scope"], false);
    // The response is the attenuation with its sign turned, hence -0.0 for a full span, and null
    // where the span was 0.
    EXPECT_EQ(result["response_db"], (nlohmann::json{-0.0, nullptr}));
    // Text that does not parse is refused without replacing or counting anything: the earlier
    // result remains the only one.
    EXPECT_FALSE(model.sweep_written("not a sweep"));
    EXPECT_EQ(model.sweep_count(), 1u);
}

TEST(PanelModel, SweepMaximaHoldOverSweepsOfOneSize) {
    PanelModel model;
    ASSERT_TRUE(model.sweep_written("step,frequency_hz,span,db\n0,40,100,10\n1,50,100,20\n"));
    ASSERT_TRUE(model.sweep_written("step,frequency_hz,span,db\n0,40,100,30\n1,50,100,5\n"));
    // As responses the two sweeps are -10, -20 and -30, -5, so the larger value at each step is
    // -10 and -5.
    EXPECT_EQ(model.sweep_message()["hold_db"], (nlohmann::json{-10.0, -5.0}));
    // A sweep of three steps cannot be matched point by point with those of two, so the maxima
    // begin again from this one alone.
    ASSERT_TRUE(model.sweep_written("step,frequency_hz,span,db\n0,40,100,30\n1,50,100,5\n2,60,0,\n"));
    EXPECT_EQ(model.sweep_message()["hold_db"], (nlohmann::json{-30.0, -5.0, nullptr}));
}

// The real program on the built-in board, watched as the web panel watches it.
TEST(PanelModel, FollowsTheRunningPanel) {
    test_support::ScratchDirectory scratch;
    const std::string csv_path = scratch.path() + "/sweep.csv";
    pc::MachineConfig config;
    config.start_ticks = 1000;
    config.environment["SWEEPCSV"] = csv_path;
    pc::Machine machine(config);
    PanelWatch panel(machine);
    PanelModel model;
    // The tap sits between the emulated serial port and the board and hands each frame and command
    // it sees to the model, which thus learns the settings without asking the program. Both
    // directions must be attached before the program runs.
    ExchangeTap line(
        std::make_unique<BoardLine>(machine.clock(), board::BoardConfig{}), machine.clock(),
        [&](const RecordedFrame& frame, const board::FrameSamples&) { model.frame(frame); },
        [&](const board::Command& command) { model.command(command); });
    machine.uart(1)->attach(&line);
    line.attach(machine.uart(1));

    Result<std::vector<ScriptStep>> steps =
        parse_key_script("frames:2 F1 frames:2 F5 frames:2 F8 waitkey \"3\" Enter waitkey Esc frames:1");
    ASSERT_TRUE(steps) << steps.error();
    // The script has no shot or text steps, so the player needs no callbacks for them.
    KeyScriptPlayer player(panel, std::move(*steps), 0, nullptr, nullptr);
    std::vector<nlohmann::json> seen;
    machine.set_input_observer([&](pc::InputPoint) { player.step(); });
    // This relies on the observer being called before the mode changes: the video still reports
    // text mode 3 and the typed step count is still on the screen to be read.
    machine.set_mode_observer([&](int) {
        if (machine.video().mode() == 3) model.leaving_text_screen(pc::screen_text(machine.video()));
    });
    // The order matters: the readouts go in first, the status is recorded for the frame just
    // drawn, and only then may the script press its next key.
    panel.set_frame_observer([&](std::uint64_t) {
        model.readouts(read_readouts(pc::screen_text(machine.video())));
        seen.push_back(model.status("board"));
        player.step();
    });
    char name[] = "VANTREL.EXE";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(machine.run([&] { return vantrel_main(1, argv); }), 0);

    // Which frame shows a given state depends on timing, so the checks ask whether any recorded
    // status had it.
    auto any = [&](auto test) { return std::any_of(seen.begin(), seen.end(), test); };
    EXPECT_TRUE(any([](const nlohmann::json& s) { return s["tone_hz"] == 1414 && s["display_mode"] == "scope"; }));
    EXPECT_TRUE(any([](const nlohmann::json& s) { return s["display_mode"] == "spectrum"; }));
    for (int step = 1; step <= 3; ++step)
        EXPECT_TRUE(any([&](const nlohmann::json& s) { return s["sweep"]["running"] && s["sweep"]["step"] == step; }))
            << step;
    // The file is read only after the run has returned, when the program has finished with it. The
    // test passes the text to the model itself, as nothing above does so.
    std::ifstream in(csv_path);
    std::stringstream csv;
    csv << in.rdbuf();
    Result<> written = model.sweep_written(csv.str());
    ASSERT_TRUE(written) << written.error();
    // The sweep ran in the spectrum display: its spans are of spectrum words.
    EXPECT_EQ(model.sweep_message()["in_scope"], false);
    EXPECT_EQ(model.sweep_message()["steps"], 3);
    // The readouts come from the screen, so this also shows that the emulated link ran without an
    // error.
    EXPECT_EQ(seen.back()["link_errors"], 0);
    // The first frame shown is drawn before any came, and a sweep result is shown without one.
    EXPECT_GT(seen.back()["frames_shown"].get<int>(), seen.back()["frames_received"].get<int>());
}

}  // namespace
}  // namespace host::web
