// The judge of a run's sweeps: what it refuses at the start, the result it
// shows, and the exit status --verdict-exit gives.

#include "host/decide/judge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "host/decide/reference.h"
#include "tests/support/test_files.h"

namespace {

// Puts decide::Judge through its life: opened from a config, fed made-up sweeps of three steps,
// changed between sweeps, and read back through what it shows, its references, its exit status and
// its FRD output. The helpers make the input: a mask text in a temporary file, fitted steps from a
// list of gains, a default config with a few fields altered. No judge is shared between tests, but
// within a test its state builds up, so the order of calls matters there.
std::string file_with(const std::string& name, const std::string& text) {
    const std::string path = test_support::temp_path(name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a judge opens it by its path.
    std::ofstream(path) << text;
    return path;
}

// A sweep of three fitted steps at the given amplitudes (dB), all clean.
std::vector<analysis::SweepStep> sweep_of(std::initializer_list<double> dbs) {
    std::vector<analysis::SweepStep> steps;
    double hz = 100.0;
    for (double db : dbs) {
        // Fields not set below keep their defaults, so two sweeps differ in their gains alone and
        // their average comes down to a mean of amplitudes.
        analysis::SweepStep s;
        s.step = int(steps.size());
        s.frequency_hz = hz;
        s.fit.generator_hz = hz;
        s.fit.amplitude_db = db;
        s.fit.amplitude_sigma_db = 0.01;
        steps.push_back(s);
        // One decade a step: three gains stand at 100, 1000 and 10000 Hz, which the flat mask of
        // the exit status test spans from end to end.
        hz *= 10.0;
    }
    return steps;
}

// A config changed from the defaults by `change`.
decide::JudgeConfig config(const std::function<void(decide::JudgeConfig&)>& change) {
    decide::JudgeConfig c;
    change(c);
    return c;
}

TEST(Judge, RefusesWhatCannotWorkAtTheStart) {
    struct Case {
        const char* name;
        decide::JudgeConfig config;
        const char* message;  // a part of it
    };
    // The first three rows set an option without the one it depends on; the junit path is in the
    // temporary directory, so the missing mask is what is refused. The other three name paths that
    // do not exist. Each message must name the option, path or output concerned, so a refusal for
    // another reason does not pass.
    const Case cases[] = {
        {"verdict exit without a mask", config([](auto& c) { c.verdict_exit = true; }), "--verdict-exit"},
        {"junit without a mask", config([](auto& c) { c.junit = test_support::temp_path("r.xml"); }), "--junit"},
        {"normalise without a reference", config([](auto& c) { c.normalise = true; }), "--normalise"},
        {"a missing reference", config([](auto& c) { c.references = {"/nonexistent/ref.frd"}; }),
         "/nonexistent/ref.frd"},
        {"a missing mask", config([](auto& c) { c.mask = "/nonexistent/m.mask"; }), "/nonexistent/m.mask"},
        {"an output that cannot be written", config([](auto& c) { c.summary = "/nonexistent/dir/s.json"; }),
         "the summary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::Result<std::unique_ptr<decide::Judge>> judge = decide::Judge::open(c.config);
        ASSERT_FALSE(judge);
        EXPECT_NE(judge.error().find(c.message), std::string::npos) << judge.error();
    }
}

TEST(Judge, TheExitStatusSaysTheLastVerdict) {
    // Limits of -1 and 1 dB from 100 to 10000 Hz: a gain of 2 dB at the middle step, 1000 Hz, is 1
    // dB outside.
    const std::string mask = file_with("flat.mask", "absolute\n100 -1 1\n10000 -1 1\n");
    struct Case {
        const char* name;
        std::vector<std::vector<analysis::SweepStep>> sweeps;
        int run_status;
        int status;
    };
    // In the fourth row the failing sweep comes first, so a judge that remembered an earlier
    // failure would be caught. The last row joins a passing sweep to a run status of 4, so the 4
    // can only come from the run.
    const Case cases[] = {
        {"no sweep", {}, 0, decide::kExitNoVerdict},
        {"inside", {sweep_of({0.0, 0.5, -0.5})}, 0, 0},
        {"outside", {sweep_of({0.0, 2.0, 0.0})}, 0, decide::kExitVerdictFail},
        {"the last one counts", {sweep_of({0.0, 2.0, 0.0}), sweep_of({0.0, 0.0, 0.0})}, 0, 0},
        {"a run that failed keeps its status", {sweep_of({0.0, 0.0, 0.0})}, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::Result<std::unique_ptr<decide::Judge>> judge = decide::Judge::open(config([&](auto& j) {
            j.mask = mask;
            j.verdict_exit = true;
        }));
        ASSERT_TRUE(judge) << judge.error();
        // A sweep outside the mask is still taken successfully: the failure shows in the exit
        // status, not in this result.
        for (const auto& sweep : c.sweeps) ASSERT_TRUE((*judge)->sweep(sweep));
        EXPECT_EQ((*judge)->exit_status(c.run_status), c.status);
    }
}

// With --average the result is the average of the last sweeps, and the FRD
// output holds it after each sweep.
TEST(Judge, ShowsTheAverageAndWritesItAsFrd) {
    const std::string frd = test_support::temp_path("out.frd");
    host::Result<std::unique_ptr<decide::Judge>> judge = decide::Judge::open(config([&](auto& c) {
        c.average = 2;
        c.reference_out = frd;
    }));
    ASSERT_TRUE(judge) << judge.error();
    ASSERT_TRUE((*judge)->sweep(sweep_of({0.0, -1.0, -2.0})));
    ASSERT_TRUE((*judge)->sweep(sweep_of({0.0, -3.0, -2.0})));
    const decide::Response& shown = *(*judge)->shown();
    EXPECT_EQ(shown.name, "average of 2 sweeps");
    ASSERT_EQ(shown.points.size(), 3u);
    // The vector mean of -1 and -3 dB at the same phase: the mean of the amplitudes.
    EXPECT_NEAR(*shown.points[1].db, 20.0 * std::log10((std::pow(10.0, -1.0 / 20) + std::pow(10.0, -3.0 / 20)) / 2), 1e-6);
    // Reading the file back as a reference shows that one run's output can serve as another's
    // input. The tolerance is wider than for the figures in memory, which leaves room for rounding
    // in the text.
    host::Result<decide::Response> read = decide::read_reference(frd);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->points.size(), 3u);
    EXPECT_NEAR(*read->points[1].db, *shown.points[1].db, 1e-5);
}

// The page's and the API's changes: the average over the sweeps from then
// on, the result kept as a reference and the result divided by it, each
// judging the last sweep again at once.
TEST(Judge, ChangesBetweenSweepsJudgeTheLastOneAgain) {
    host::Result<std::unique_ptr<decide::Judge>> opened = decide::Judge::open({});
    ASSERT_TRUE(opened) << opened.error();
    decide::Judge& judge = **opened;
    // With one argument, keep() takes the result shown, and before the first sweep there is none.
    // The count of one reference further down shows that this refusal left nothing behind.
    EXPECT_FALSE(judge.keep("early"));
    ASSERT_TRUE(judge.sweep(sweep_of({0.0, -1.0, -2.0})));
    EXPECT_EQ(judge.shown()->name, "sweep 1");

    // The new average starts with the last sweep already in it: the name counts 1 at once, and the
    // next sweep makes it 2.
    ASSERT_TRUE(judge.set_average(2));
    EXPECT_EQ(judge.shown()->name, "average of 1 sweep");
    ASSERT_TRUE(judge.sweep(sweep_of({0.0, -3.0, -2.0})));
    EXPECT_EQ(judge.shown()->name, "average of 2 sweeps");
    // In amplitudes, (0.8913 + 0.7079) / 2 = 0.7996, which is -1.943 dB and not the -2 dB that a
    // mean of the decibels would give.
    const double mean = 20.0 * std::log10((std::pow(10.0, -1.0 / 20) + std::pow(10.0, -3.0 / 20)) / 2);
    EXPECT_NEAR(*judge.shown()->points[1].db, mean, 1e-6);

    ASSERT_TRUE(judge.keep("unit 1"));
    ASSERT_EQ(judge.references().size(), 1u);
    EXPECT_EQ(judge.references()[0].name, "unit 1");
    EXPECT_NEAR(*judge.references()[0].points[1].db, mean, 1e-6);

    ASSERT_TRUE(judge.normalise("unit 1"));
    EXPECT_EQ(judge.shown()->name, "average of 2 sweeps / unit 1");
    for (const decide::ResponsePoint& p : judge.shown()->points) EXPECT_NEAR(*p.db, 0.0, 1e-9);
    EXPECT_FALSE(judge.drop("unit 1"));  // the result is divided by it
    // The average now holds the second and third sweeps, the first having dropped out. At 100 Hz
    // they are 0 and -6 dB, so (1 + 0.5012) / 2 gives -2.49 dB, and the reference is 0 dB there,
    // so dividing by it changes nothing.
    ASSERT_TRUE(judge.sweep(sweep_of({-6.0, -6.0, -6.0})));
    EXPECT_NEAR(*judge.shown()->points[0].db, 20.0 * std::log10((1 + std::pow(10.0, -6.0 / 20)) / 2), 1e-6);

    // The division must end before the reference can be dropped. Back at an average of 1, the name
    // shows that sweeps were numbered on throughout.
    ASSERT_TRUE(judge.normalise(std::nullopt));
    ASSERT_TRUE(judge.set_average(1));
    EXPECT_EQ(judge.shown()->name, "sweep 3");
    ASSERT_TRUE(judge.drop("unit 1"));
    EXPECT_TRUE(judge.references().empty());
}

// A response from elsewhere (a stored result's) kept under a name of the
// user's, before any sweep; a sweep alike divided by it is flat.
TEST(Judge, KeepsAGivenResponseAsAReference) {
    host::Result<std::unique_ptr<decide::Judge>> opened = decide::Judge::open({});
    ASSERT_TRUE(opened) << opened.error();
    decide::Judge& judge = **opened;
    const decide::Response stored = decide::response_of(sweep_of({-1.0, -2.0, -4.0}), "sweep 9");
    // The given response needs no sweep to have been taken, and the name passed here replaces its
    // own "sweep 9".
    ASSERT_TRUE(judge.keep("4711 at 10:00", stored));
    ASSERT_EQ(judge.references().size(), 1u);
    EXPECT_EQ(judge.references()[0].name, "4711 at 10:00");
    EXPECT_EQ(*judge.references()[0].points[2].db, -4.0);
    ASSERT_TRUE(judge.normalise("4711 at 10:00"));
    ASSERT_TRUE(judge.sweep(sweep_of({-1.0, -2.0, -4.0})));
    for (const decide::ResponsePoint& p : judge.shown()->points) EXPECT_NEAR(*p.db, 0.0, 1e-9);
}

TEST(Judge, RefusesBadChangesAndKeepsWhatItHas) {
    host::Result<std::unique_ptr<decide::Judge>> opened = decide::Judge::open({});
    ASSERT_TRUE(opened) << opened.error();
    decide::Judge& judge = **opened;
    ASSERT_TRUE(judge.sweep(sweep_of({0.0, -1.0, -2.0})));
    ASSERT_TRUE(judge.keep("kept"));
    // A name of exactly the greatest length is accepted; the table below tries one character more.
    ASSERT_TRUE(judge.keep(std::string(decide::kMaxReferenceName, 'n')));
    struct Case {
        const char* name;
        // Held as functions, the changes run one by one in the loop and not while the table is
        // built. They all act on the same judge, so the checks after the loop see whatever a
        // refused change left behind.
        std::function<host::Result<>()> change;
        const char* message;  // a part of it
    };
    const Case cases[] = {
        {"no name", [&] { return judge.keep(""); }, "cannot be blank"},
        {"a blank name", [&] { return judge.keep("  "); }, "cannot be blank"},
        {"a given response's blank name", [&] { return judge.keep(" ", *judge.shown()); }, "cannot be blank"},
        {"a given response's name taken", [&] { return judge.keep("kept", *judge.shown()); }, "already"},
        {"a long name", [&] { return judge.keep(std::string(decide::kMaxReferenceName + 1, 'n')); }, "at most 64"},
        {"a line break", [&] { return judge.keep("a\nb"); }, "control characters"},
        {"a delete", [&] { return judge.keep("a\x7f"); }, "control characters"},
        {"a name taken", [&] { return judge.keep("kept"); }, "already"},
        {"dropping none", [&] { return judge.drop("other"); }, "no reference is named \"other\""},
        {"dividing by none", [&] { return judge.normalise("other"); }, "no reference is named \"other\""},
        {"no average", [&] { return judge.set_average(0); }, "1 to 100"},
        {"too long an average", [&] { return judge.set_average(decide::kMaxAverage + 1); }, "1 to 100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::Result<> changed = c.change();
        ASSERT_FALSE(changed);
        EXPECT_NE(changed.error().find(c.message), std::string::npos) << changed.error();
    }
    // Still the two references kept before the table, the default average and no divisor.
    EXPECT_EQ(judge.references().size(), 2u);
    EXPECT_EQ(judge.average(), 1);
    EXPECT_FALSE(judge.divisor());

    // The count in each name keeps it unique, starting at "unit 2". A refused keep() ends the test
    // through the assertion, so the loop cannot run forever.
    while (judge.references().size() < decide::kMaxReferences)
        ASSERT_TRUE(judge.keep("unit " + std::to_string(judge.references().size())));
    host::Result<> one_more = judge.keep("one more");
    ASSERT_FALSE(one_more);
    EXPECT_NE(one_more.error().find("16 references are kept already"), std::string::npos) << one_more.error();
}

}  // namespace
