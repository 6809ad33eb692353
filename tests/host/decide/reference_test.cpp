// Reference files read and written, and a response divided by a reference:
// on synthetic responses, and a low-pass sweep on the board divided by a
// sweep of the wire against the low-pass's exact response.

#include "host/decide/reference.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numbers>

#include "tests/host/decide/fixtures.h"
#include "tests/support/test_files.h"

namespace {

// The count and the deviations keep ResponsePoint's defaults here, which the Csv test shows as a
// count of 1 and empty fields. A test that needs other values sets them on the point afterwards.
decide::ResponsePoint point(double hz, std::optional<double> db, std::optional<double> deg, std::string flags = "") {
    decide::ResponsePoint p;
    p.hz = hz;
    p.db = db;
    p.deg = deg;
    p.flags = std::move(flags);
    return p;
}

TEST(Frd, ReadsBackWhatItWrote) {
    decide::Response response{"average of 2 sweeps", {}};
    response.points = {point(39.83, -0.0123456, 179.9999), point(1000.0, -3.0103, -90.0),
                       point(2000.0, -12.0, -120.0, "below_noise"), point(3000.0, {}, {}, "no_figures"),
                       point(15900.0, -48.5, -178.25)};
    // The counts differ between the unflagged points so that the header has a range to state: 2 at
    // 39.83 Hz and 15900 Hz, 1 at 1000 Hz, hence "1 to 2 sweeps a point".
    for (decide::ResponsePoint& p : response.points) p.count = 2;
    response.points[1].count = 1;
    const std::string text = decide::frd_text(response);
    // Compares what comes ahead of the column heading as one string, so the order of these comment
    // lines is fixed as well as their wording.
    EXPECT_EQ(text.substr(0, text.find("* Hz dB deg\n")),
              "* average of 2 sweeps\n"
              "* 3 points of 5; flagged points are left out\n"
              "* count: 1 to 2 sweeps a point\n");

    host::Result<decide::Response> read = decide::parse_reference(text, "back");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->name, "back");
    ASSERT_EQ(read->points.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The two flagged points at index 2 and 3 were left out of the text, so the third point
        // read back is the fifth one written. The indices 0, 1, 2 map to 0, 1, 4.
        const decide::ResponsePoint& written = response.points[i == 2 ? 4 : i];
        // The text carries six decimals, so rounding may move a value by up to half of 1e-6. The
        // magnitude -0.0123456 is written as -0.012346, which is 4e-7 off and still within the
        // tolerance.
        EXPECT_NEAR(read->points[i].hz, written.hz, 1e-6);
        EXPECT_NEAR(*read->points[i].db, *written.db, 1e-6);
        EXPECT_NEAR(*read->points[i].deg, *written.deg, 1e-6);
        EXPECT_TRUE(read->points[i].clean());
    }
}

// A point line has a phase column even when none was measured. The zero alone would read as a real
// phase, so the comment line with the number of such points is what tells the two apart.
TEST(Frd, WritesAPointWithoutPhaseAsZeroAndSaysSo) {
    decide::Response response{"tone", {point(100.0, -1.0, {}), point(200.0, -2.0, {})}};
    const std::string text = decide::frd_text(response);
    EXPECT_NE(text.find("* 2 points measured without a phase: their phase is written 0\n"), std::string::npos) << text;
    // The newline in front pins the match to the start of a line, so the figures are found as a
    // data line and not somewhere inside a comment.
    EXPECT_NE(text.find("\n200.000000 -2.000000 0.000000\n"), std::string::npos) << text;
}

TEST(Frd, KeepsANameOnItsCommentLine) {
    // The name holds a line break followed by what looks like a point. If the break reached the
    // text as it is, "1000 0 0" would be a data line ahead of 100 Hz, and the parser would refuse
    // the falling frequency.
    decide::Response response{"a\n1000 0 0", {point(100.0, -1.0, 0.0)}};
    host::Result<decide::Response> read = decide::parse_reference(decide::frd_text(response), "x");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->points.size(), 1u);
}

// The texts other tools write: each holds the points 100 Hz -1 dB 10
// degrees and 1000 Hz -3 dB -200 degrees (which reads as 160), or the same
// without phase.
struct TextCase {
    const char* name;
    const char* text;
    // Whether the text has a third column. It decides if both points must have a phase or both
    // must lack one.
    bool phase;
};

class ReferenceText : public testing::TestWithParam<TextCase> {};

TEST_P(ReferenceText, ReadsThePoints) {
    host::Result<decide::Response> read = decide::parse_reference(GetParam().text, "ref");
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->points.size(), 2u);
    EXPECT_DOUBLE_EQ(read->points[0].hz, 100.0);
    EXPECT_DOUBLE_EQ(*read->points[0].db, -1.0);
    EXPECT_DOUBLE_EQ(read->points[1].hz, 1000.0);
    EXPECT_DOUBLE_EQ(*read->points[1].db, -3.0);
    // These two checks stop the test when the phase is not as expected, so the optionals
    // dereferenced below are known to hold a value.
    ASSERT_EQ(read->points[0].deg.has_value(), GetParam().phase);
    ASSERT_EQ(read->points[1].deg.has_value(), GetParam().phase);
    if (GetParam().phase) {
        EXPECT_DOUBLE_EQ(*read->points[0].deg, 10.0);
        // The text says -200 degrees; a full turn is added to bring it within half a turn of zero,
        // -200 + 360 = 160.
        EXPECT_DOUBLE_EQ(*read->points[1].deg, 160.0);
    }
    for (const decide::ResponsePoint& p : read->points) EXPECT_TRUE(p.clean());
}

// Between them the texts use spaces, tabs and commas as separators, CR LF line ends, blank lines,
// exponents, a plus sign and a number starting with its point. Heading lines without a comment
// mark, such as "Freq,dB", must be passed over too. The last argument turns the name of a case
// into the test's suffix, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, ReferenceText,
    testing::Values(TextCase{"frd", "* a reference\n* Hz dB deg\n100 -1 10\n1000 -3 -200\n", true},
                    TextCase{"rew_export",
                             "* Measurement data measured by a program\n* Source: mic\n"
                             "Freq(Hz), SPL(dB), Phase(degrees)\n100.000, -1.000, 10.000\n1000.000, -3.000, -200.000\n",
                             true},
                    TextCase{"tabs_crlf", "Frequency\tMagnitude\tPhase\r\n100\t-1\t10\r\n\r\n1000\t-3\t-200\r\n", true},
                    TextCase{"blanks_and_exponents", "# comment\n  1e2   -1.0 +10\n\n+1.0E3 -3 -2e2  \n", true},
                    TextCase{"without_phase", "Freq,dB\n100,-1\n1000,-3\n", false},
                    TextCase{"leading_point", ".1e3 -1\n1000 -3\n", false}),
    [](const testing::TestParamInfo<TextCase>& param_info) { return std::string(param_info.param.name); });

struct BadCase {
    const char* name;
    const char* text;
    // The complete error text: the name given to the parser, a line number counted from 1, and the
    // reason.
    const char* message;
};

class BadReference : public testing::TestWithParam<BadCase> {};

TEST_P(BadReference, NamesTheLineAndWhatIsWrong) {
    host::Result<decide::Response> read = decide::parse_reference(GetParam().text, "ref.frd");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadReference,
    testing::Values(
        BadCase{"not_a_number", "* x\n100 -1 0\n200 -1x 0\n", "ref.frd:3: '-1x' is not a number"},
        BadCase{"not_finite", "100 nan 0\n", "ref.frd:1: 'nan' is not a finite number"},
        BadCase{"too_large", "100 -1 1e999\n", "ref.frd:1: '1e999' is not a finite number"},
        BadCase{"empty_field", "100,,0\n", "ref.frd:1: '' is not a number"},
        BadCase{"one_value", "* x\n100\n",
                "ref.frd:2: 1 values; a point is frequency, magnitude and an optional phase"},
        BadCase{"four_values", "100 -1 0 7\n",
                "ref.frd:1: 4 values; a point is frequency, magnitude and an optional phase"},
        BadCase{"phase_then_none", "100 -1 0\n200 -1\n", "ref.frd:2: no phase, where the lines before have one"},
        BadCase{"none_then_phase", "100 -1\n200 -1 0\n", "ref.frd:2: a phase, where the lines before have none"},
        BadCase{"negative", "-100 -1 0\n", "ref.frd:1: the frequency must be positive, not -100"},
        BadCase{"zero", "0 -1 0\n", "ref.frd:1: the frequency must be positive, not 0"},
        BadCase{"descending", "200 -1 0\n100 -1 0\n", "ref.frd:2: the frequency 100 Hz is not above the line before's"},
        BadCase{"repeated", "100 -1 0\n100 -2 0\n", "ref.frd:2: the frequency 100 Hz is not above the line before's"},
        BadCase{"no_points", "* only\nHz dB deg\n\n",
                "ref.frd: no points (lines of frequency, magnitude and an optional phase)"}),
    [](const testing::TestParamInfo<BadCase>& param_info) { return std::string(param_info.param.name); });

// The response's name is the file name without its folder and without the last extension alone:
// wire.v2.frd gives wire.v2, so the earlier dot survives.
TEST(ReadReference, NamesTheResponseAfterTheFile) {
    const std::string path = test_support::temp_path("wire.v2.frd");
    // The last argument is the noun that goes into the error message if the write fails, as the
    // WriteText test below shows.
    ASSERT_TRUE(decide::write_text("* wire\n40 0.01 -0.1\n15900 -0.02 0.3\n", path, "reference"));
    host::Result<decide::Response> read = decide::read_reference(path);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->name, "wire.v2");
    ASSERT_EQ(read->points.size(), 2u);
    EXPECT_DOUBLE_EQ(*read->points[1].deg, 0.3);
}

TEST(ReadReference, NamesTheFileOfABadLine) {
    const std::string path = test_support::temp_path("bad.txt");
    ASSERT_TRUE(decide::write_text("Freq,dB\n40,0\n30,0\n", path, "reference"));
    host::Result<decide::Response> read = decide::read_reference(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), path + ":3: the frequency 30 Hz is not above the line before's");
}

TEST(ReadReference, RefusesWhatIsNoReferenceFile) {
    const std::string missing = test_support::temp_path("missing.frd");
    const std::string directory = test_support::temp_path("a_directory.frd");
    const std::string fifo = test_support::temp_path("fifo.frd");
    const std::string large = test_support::temp_path("large.frd");
    std::filesystem::create_directory(directory);
    // A blocking open of a FIFO without a writer waits for one, so a reader that did that before
    // looking at the file's type would hang here instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Comment lines are piled up until the text is longer than the limit; the shift by 20 turns
    // MiB into bytes, so 8 MiB is 8388608.
    std::string lines;
    while (lines.size() <= (decide::kMaxReferenceMiB << 20)) lines += "* a long comment, and another, and another\n";
    // A valid point ends the text, so the size is the one reason left to refuse this file. Without
    // it, the lack of points would be an error too.
    ASSERT_TRUE(decide::write_text(lines + "100 0 0\n", large, "reference"));

    for (auto [path, reason] : {std::pair{missing, "No such file or directory"},
                                {directory, "not a regular file"},
                                {fifo, "not a regular file"},
                                {large, "larger than 8 MiB"}}) {
        host::Result<decide::Response> read = decide::read_reference(path);
        ASSERT_FALSE(read) << path;
        EXPECT_EQ(read.error(), "cannot read the reference " + path + ": " + reason);
    }
}

// The missing folder is reported with the system's reason and is not created on the way.
TEST(WriteText, NamesWhatCouldNotBeWritten) {
    const std::string path = test_support::temp_path("no_such_folder/out.frd");
    host::Result<> written = decide::write_text("x", path, "reference");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "cannot write the reference " + path + ": No such file or directory");
}

// Three kinds of point for the CSV and JSON tests: one with all figures and deviations, one
// without figures and with count 0, and one that is flagged, has a magnitude but no phase, and
// keeps the default count.
decide::Response with_deviations() {
    decide::Response response{
        "r", {point(40.0, -0.5, -3.25), point(1000.0, {}, {}, "no_figures"), point(2000.0, -60.0, {}, "below_noise")}};
    response.points[0].sigma_db = 0.0125;
    response.points[0].sigma_deg = 0.25;
    response.points[0].count = 4;
    response.points[1].count = 0;
    return response;
}

// Unlike the text of frd_text, the CSV keeps flagged points. A missing figure is an empty field
// and not a 0, and a point without flags still ends in the comma that opens its flags field.
TEST(Csv, HoldsEveryPointWithWhatItLacksLeftEmpty) {
    EXPECT_EQ(decide::csv_text(with_deviations()),
              "hz,db,deg,sigma_db,sigma_deg,count,flags\n"
              "40.000000,-0.500000,-3.250000,0.012500,0.250000,4,\n"
              "1000.000000,,,,,0,no_figures\n"
              "2000.000000,-60.000000,,,,1,below_noise\n");
}

TEST(Json, HoldsEveryPointUnderTheCsvsKeys) {
    const nlohmann::json json = decide::to_json(with_deviations());
    EXPECT_EQ(json["name"], "r");
    ASSERT_EQ(json["points"].size(), 3u);
    // Comparing the whole object also fails on a key too many. The flags stay an empty string when
    // there are none, while a missing figure is null, as the checks below show.
    EXPECT_EQ(json["points"][0], nlohmann::json({{"hz", 40.0},
                                                 {"db", -0.5},
                                                 {"deg", -3.25},
                                                 {"sigma_db", 0.0125},
                                                 {"sigma_deg", 0.25},
                                                 {"count", 4},
                                                 {"flags", ""}}));
    EXPECT_TRUE(json["points"][1]["db"].is_null());
    EXPECT_TRUE(json["points"][2]["deg"].is_null());
    EXPECT_EQ(json["points"][2]["flags"], "below_noise");
}

// A reference at 100 Hz, 1 kHz and 10 kHz whose amplitude falls 10 dB a
// decade and whose phase goes on past 180 degrees (from 150 at 100 Hz by
// 40 a decade), and one of its points flagged.
decide::Response reference() {
    decide::Response r{"wire",
                       {point(100.0, 0.0, 150.0), point(1000.0, -10.0, -170.0), point(10000.0, -20.0, -130.0),
                        point(20000.0, -23.0, -120.0, "below_noise"), point(30000.0, -25.0, -110.0)}};
    // The first two points alone have deviations, sized to give round sums of squares with the
    // measured ones: 0.4 and 0.3 dB make 0.5, and 1.5 and 2.0 degrees make 2.5. From 10 kHz up
    // there are none.
    r.points[0].sigma_db = 0.3;
    r.points[1].sigma_db = 0.3;
    r.points[0].sigma_deg = 2.0;
    r.points[1].sigma_deg = 2.0;
    return r;
}

// One measured frequency and what dividing there must give. The empty optionals stand for figures
// that the relative response must lack.
struct DivideCase {
    const char* name;
    double hz;
    std::optional<double> db, deg;  // the relative response; none with no_reference
    std::optional<double> sigma_db, sigma_deg;
    const char* flags;
};

class Divide : public testing::TestWithParam<DivideCase> {};

// Each measured point is 0 dB at 0 degrees, with deviations 0.4 dB and
// 1.5 degrees: the relative response is the reference's negative.
TEST_P(Divide, GivesTheResponseRelativeToTheReference) {
    const DivideCase& c = GetParam();
    decide::Response measured{"lowpass", {point(c.hz, 0.0, 0.0)}};
    measured.points[0].sigma_db = 0.4;
    measured.points[0].sigma_deg = 1.5;
    measured.points[0].count = 2;
    const decide::Response relative = decide::divide(measured, reference());
    // The result is named after both operands, the measured response first.
    EXPECT_EQ(relative.name, "lowpass / wire");
    ASSERT_EQ(relative.points.size(), 1u);
    const decide::ResponsePoint& p = relative.points[0];
    // The point keeps the measured frequency exactly, even where the reference's own point lies a
    // rounding error away.
    EXPECT_EQ(p.hz, c.hz);
    EXPECT_EQ(p.flags, c.flags);
    // A point that gets figures keeps the measured count of 2; one without a usable reference
    // falls to 0.
    EXPECT_EQ(p.count, c.db ? 2 : 0);
    decide_test::expect_figures(p, c.db, c.deg, c.sigma_db, c.sigma_deg);
}

// Half a decade on a log axis: 100 times this has a base-10 logarithm of 2.5, midway between 100
// Hz and 1 kHz.
const double kSqrt10 = std::sqrt(10.0);

// Decibels and degrees subtract: at 1 kHz the reference is -10 dB at -170 degrees, which gives 10
// dB at 170. Between two points that both have a deviation of 0.3 dB the reference counts with
// 0.3, but between 1 and 10 kHz, where one end has none, the measured deviation stands alone. Both
// ends of the range belong to it. At 15 kHz the upper neighbour is flagged, so there is nothing to
// interpolate to, whereas 30 kHz is a good point itself and works despite the flagged one below
// it.
INSTANTIATE_TEST_SUITE_P(Points, Divide,
                         testing::Values(DivideCase{"on_a_point", 1000.0, 10.0, 170.0, 0.5, 2.5, ""},
                                         // Half way over log frequency: -5 dB, and 150 + 20 = 170 degrees.
                                         DivideCase{"between_points", 100.0 * kSqrt10, 5.0, -170.0, 0.5, 2.5, ""},
                                         // Across 180 degrees: 190 at 1 kHz, 230 at 10 kHz, 210 between.
                                         DivideCase{"phase_unwrapped", 1000.0 * kSqrt10, 15.0, 150.0, 0.4, 1.5, ""},
                                         DivideCase{"at_the_range_start", 100.0, 0.0, -150.0, 0.5, 2.5, ""},
                                         DivideCase{"at_the_range_end", 30000.0, 25.0, 110.0, 0.4, 1.5, ""},
                                         // A file's 6 decimals: still the reference's own point.
                                         DivideCase{"rounded_by_a_file", 100.0000004, 0.0, -150.0, 0.5, 2.5, ""},
                                         DivideCase{"below_the_range", 99.0, {}, {}, {}, {}, "no_reference"},
                                         DivideCase{"above_the_range", 30001.0, {}, {}, {}, {}, "no_reference"},
                                         DivideCase{"beside_a_flagged_point", 15000.0, {}, {}, {}, {}, "no_reference"},
                                         DivideCase{"on_a_flagged_point", 20000.0, {}, {}, {}, {}, "no_reference"}),
                         [](const testing::TestParamInfo<DivideCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(DivideBy, AReferenceWithoutPhaseGivesNoneAndKeepsTheMeasuredFlags) {
    const decide::Response reference{"file", {point(100.0, -1.0, {}), point(1000.0, -2.0, {})}};
    decide::Response measured{
        "sweep",
        {point(200.0, -4.0, 30.0, "stale"), point(300.0, {}, {}, "no_figures"), point(2000.0, -4.0, 30.0, "stale")}};
    const decide::Response relative = decide::divide(measured, reference);
    ASSERT_EQ(relative.points.size(), 3u);
    // Over the decade from 100 Hz to 1 kHz the reference falls 1 dB, so at 200 Hz it stands at -1
    // - log10(2), about -1.301 dB. The quotient is then -4 + 1.301, about -2.699 dB.
    EXPECT_NEAR(*relative.points[0].db, -4.0 + 1.0 + std::log10(2.0), 1e-9);
    EXPECT_FALSE(relative.points[0].deg);
    EXPECT_EQ(relative.points[0].flags, "stale");
    EXPECT_FALSE(relative.points[1].db);
    // 300 Hz lies inside the reference's range, so the point that had no figures keeps its own
    // flag and gains no second one.
    EXPECT_EQ(relative.points[1].flags, "no_figures");
    // 2000 Hz is above the reference's last point; the new flag is appended to the measured one
    // after a semicolon.
    EXPECT_EQ(relative.points[2].flags, "stale;no_reference");
}

// The wire divided out of the low-pass, on the board: both swept sine, the
// same steps, run on the emulated PC.

constexpr int kSteps = 100;

// A path of `samples` more delay than the panel was told of, as a cable or
// the board's own converters add: each step's frame fitted with it.
std::vector<analysis::SweepStep> through_path(const std::vector<analysis::SweepStep>& steps, int samples) {
    std::vector<analysis::SweepStep> fitted;
    for (const analysis::SweepStep& step : steps) {
        // A copy, so the frame's own settings stay as they were. The sweeps are shared between the
        // test's parameters, and a change made in place would add up from one to the next.
        board::Settings settings = step.frame->settings;
        settings.sys_delay += samples;
        // The recorded words are the same and only the delay given to the fit differs. Each step
        // must have a frame, which the test asserts before it calls this.
        fitted.push_back({step.step, step.frequency_hz, step.frame,
                          analysis::fit_step(step.frame->words, settings, step.frame->start)});
    }
    return fitted;
}

// A sweep of each preset, run once for all the cases.
const std::vector<analysis::SweepStep>& swept(board::SystemUnderTest system) {
    // Lives until the program ends. A std::map does not move its elements when another is
    // inserted, so the reference handed out for the low-pass stays valid while the wire's sweep is
    // added.
    static std::map<board::SystemUnderTest, std::vector<analysis::SweepStep>> sweeps;
    // Inserts an empty vector if the preset is new and says so in added; the sweep is run in that
    // case alone and fills the vector in place.
    const auto [at, added] = sweeps.try_emplace(system);
    if (added) at->second = decide_test::board_sweep(system, kSteps);
    return at->second;
}

// The parameter is the extra path delay in samples.
class WireNormalised : public testing::TestWithParam<int> {};

// Within 1 degree and 0.1 dB of the exact response, or 4 of the relative
// response's deviations where that is more, wherever the true response
// stands 20 dB above the fit's noise-limited deviation (as the sweep's own
// accuracy is judged); the low-pass alone misses the phase where a path adds
// its delay.
TEST_P(WireNormalised, IsTheLowPasssExactResponse) {
    const int path = GetParam();
    const std::vector<analysis::SweepStep>& low_pass = swept(board::SystemUnderTest::LowPass);
    const std::vector<analysis::SweepStep>& wire = swept(board::SystemUnderTest::Wire);
    ASSERT_EQ(low_pass.size(), std::size_t(kSteps));
    ASSERT_EQ(wire.size(), std::size_t(kSteps));
    // Checked for both sweeps ahead of the refit, because through_path dereferences each step's
    // frame.
    for (const auto* sweep : {&low_pass, &wire})
        for (const analysis::SweepStep& step : *sweep) ASSERT_TRUE(step.frame) << step.fit.note;
    // The same delay goes into the low-pass here and into the wire below, so it cancels in the
    // division. The undivided response is kept to show what the delay does without the wire.
    const std::vector<analysis::SweepStep> low_pass_steps = through_path(low_pass, path);
    const decide::Response low_pass_response = decide::response_of(low_pass_steps, "lowpass");
    const decide::Response relative =
        decide::divide(low_pass_response, decide::response_of(through_path(wire, path), "wire"));
    EXPECT_EQ(relative.name, "lowpass / wire");
    ASSERT_EQ(relative.points.size(), std::size_t(kSteps));

    int judged = 0, flagged = 0, alone_off = 0;
    double worst_db = 0.0, worst_deg = 0.0;
    for (std::size_t k = 0; k < std::size_t(kSteps); ++k) {
        const analysis::StepFit& fit = low_pass_steps[k].fit;
        const decide::ResponsePoint& p = relative.points[k];
        SCOPED_TRACE("step " + std::to_string(k) + " at " + std::to_string(p.hz) + " Hz");
        ASSERT_TRUE(fit.amplitude_db) << fit.note;
        const std::complex<double> truth = decide_test::preset_response(board::SystemUnderTest::LowPass, p.hz);
        // The deviation is rescaled to what it would be if the fit's residual were 2 counts: with
        // a residual of 4 counts it is halved. This keeps a step with a large residual from being
        // skipped for its own misfit.
        const double noise_limited_sigma = fit.amplitude_sigma * 2.0 / fit.residual_rms;  // 2 counts rms
        // 20 dB is a factor of 10 in amplitude, so steps whose true amplitude is under ten
        // deviations are passed over, and they count neither as judged nor as flagged.
        if (low_pass_steps[k].frame->settings.level * std::abs(truth) < 10.0 * noise_limited_sigma) continue;
        if (!p.clean()) {
            ++flagged;
            continue;
        }
        ASSERT_TRUE(p.deg && p.sigma_db && p.sigma_deg);
        ++judged;
        const double db_error = *p.db - 20.0 * std::log10(std::abs(truth));
        // The remainder folds the difference into -180 to 180 degrees, so 179 against -179 is an
        // error of -2 and not 358.
        const double deg_error = std::remainder(*p.deg - std::arg(truth) * 180.0 / std::numbers::pi, 360.0);
        worst_db = std::max(worst_db, std::abs(db_error));
        worst_deg = std::max(worst_deg, std::abs(deg_error));
        EXPECT_LE(std::abs(db_error), std::max(0.1, 4.0 * *p.sigma_db));
        EXPECT_LE(std::abs(deg_error), std::max(1.0, 4.0 * *p.sigma_deg));
        // The same error for the low-pass that was not divided by the wire, held below against the
        // same tolerance so that the two can be compared.
        const double alone_error =
            std::remainder(*low_pass_response.points[k].deg - std::arg(truth) * 180.0 / std::numbers::pi, 360.0);
        if (std::abs(alone_error) > std::max(1.0, 4.0 * *p.sigma_deg)) ++alone_off;
    }
    std::printf(
        "wire-normalised low-pass, path delay %d: %d steps judged (%d flagged), worst %.4f dB, %.4f deg; "
        "%d off without the wire\n",
        path, judged, flagged, worst_db, worst_deg, alone_off);
    // At least 50 of the 100 steps must reach the checks, or the skips above could leave the test
    // passing on next to nothing.
    EXPECT_GE(judged, kSteps / 2);
    EXPECT_LE(flagged, 6);  // a few a sweep, of either
    // Without added delay the low-pass may be right on its own, so the proof that the wire is
    // needed is asked for with a delay alone.
    if (path) {
        EXPECT_GT(alone_off, judged / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(PathDelays, WireNormalised, testing::Values(0, 3),
                         [](const testing::TestParamInfo<int>& param_info) {
                             return "path_delay_" + std::to_string(param_info.param);
                         });

}  // namespace
