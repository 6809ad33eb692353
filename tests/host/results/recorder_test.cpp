// The recorder's unit, as the page and the API set it between sweeps: the
// results that follow carry it, and a serial number that is no label is
// refused with the reason, the unit kept.

#include "host/results/recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/support/test_files.h"

namespace {

std::vector<analysis::SweepStep> one_step_sweep() {
    analysis::SweepStep step;
    step.frequency_hz = 1000.0;
    step.fit.generator_hz = 1000.0;
    step.fit.amplitude_db = -1.0;
    return {step};
}

TEST(Recorder, TheUnitSetIsThatOfTheFollowingResults) {
    const std::string path = test_support::test_temp_path("recorder") + ".sqlite";
    std::filesystem::remove(path);
    results::RecorderConfig config;
    config.target = path;
    config.unit = "4711";
    auto recorder = results::Recorder::open(config, "board", "vantrel test");
    ASSERT_TRUE(recorder) << recorder.error();
    ASSERT_TRUE((*recorder)->sweep(one_step_sweep(), nullptr, {}));
    ASSERT_TRUE((*recorder)->set_unit("4712"));
    ASSERT_TRUE((*recorder)->sweep(one_step_sweep(), nullptr, {}));
    ASSERT_TRUE((*recorder)->set_unit(std::nullopt));
    ASSERT_TRUE((*recorder)->sweep(one_step_sweep(), nullptr, {}));

    auto store = results::open_store(path);
    ASSERT_TRUE(store) << store.error();
    auto listed = (*store)->list({});
    ASSERT_TRUE(listed) << listed.error();
    // By name: results of the same millisecond are listed in no order of time.
    std::map<std::string, std::string> units;
    for (const results::Record& r : *listed) units[r.name] = r.unit;
    EXPECT_EQ(units, (std::map<std::string, std::string>{{"sweep 1", "4711"}, {"sweep 2", "4712"}, {"sweep 3", ""}}));
}

TEST(Recorder, RefusesAUnitThatIsNoLabelAndKeepsItsOwn) {
    results::RecorderConfig config;
    config.target = test_support::test_temp_path("refusing") + ".sqlite";
    config.unit = "4711";
    auto recorder = results::Recorder::open(config, "board", "vantrel test");
    ASSERT_TRUE(recorder) << recorder.error();
    ASSERT_TRUE((*recorder)->set_unit(std::string(results::kMaxUnit, 'u')));
    ASSERT_TRUE((*recorder)->set_unit("4711"));
    struct Case {
        const char* name;
        std::string unit;
        const char* message;  // a part of it
    };
    const Case cases[] = {
        {"empty", "", "cannot be blank"},
        {"blank", " \t", "cannot be blank"},
        {"too long", std::string(results::kMaxUnit + 1, 'u'), "at most 64 bytes"},
        {"a line break", "47\n11", "control characters"},
        {"an escape", "\x1b[2J", "control characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::Result<> set = (*recorder)->set_unit(c.unit);
        ASSERT_FALSE(set);
        EXPECT_NE(set.error().find(c.message), std::string::npos) << set.error();
        EXPECT_NE(set.error().find("a unit's serial number"), std::string::npos) << set.error();
        EXPECT_EQ((*recorder)->config().unit, "4711");
    }
}

}  // namespace
