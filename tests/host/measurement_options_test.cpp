// The options that take measurements off the front panel: the sweep CSV, the
// frame recording and its replay.

#include <gtest/gtest.h>

#include "host/options.h"

namespace host {
namespace {

// Calls the parser the way main would, with a program name in front. The name is inserted before
// the pointers are taken, as an insertion can move the strings. argv has no closing null pointer,
// so the count alone marks its end.
bool parse(std::vector<std::string> args, Options& options, std::string& error) {
    args.insert(args.begin(), "vantrel");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return parse_options(int(argv.size()), argv.data(), options, error);
}

// Mixes "--name value" with "--name=value" to show that both forms reach the same kind of field.
TEST(MeasurementOptions, SweepCsvRecordAndAFastReplay) {
    Options options;
    std::string error;
    ASSERT_TRUE(parse({"--sweep-csv", "sweep.csv", "--record=run.rec", "--line", "replay:old.rec", "--fast"}, options,
                      error))
        << error;
    EXPECT_EQ(options.sweep_csv, "sweep.csv");
    EXPECT_EQ(options.record, "run.rec");
    EXPECT_EQ(options.line, "replay:old.rec");
    EXPECT_TRUE(options.fast) << "a replay is as deterministic as the built-in board";
}

// A missing value and an empty one are different errors: "--record" at the end has nothing after
// it, while "--record=" supplies an empty name.
TEST(MeasurementOptions, FileNamesAreNeeded) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--sweep-csv"}, "--sweep-csv needs a value"},
        {{"--sweep-csv="}, "bad value for --sweep-csv: '' (a file name)"},
        {{"--record"}, "--record needs a value"},
        {{"--record="}, "bad value for --record: '' (a file name)"},
    };
    for (const Case& c : cases) {
        // Fresh options for each case, so nothing carries over from the one before.
        Options options;
        std::string error;
        EXPECT_FALSE(parse(c.args, options, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(MeasurementOptions, UsageNamesThem) {
    const std::string usage = usage_text();
    for (const char* name : {"--sweep-csv FILE", "--record FILE", "replay:FILE"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace host
