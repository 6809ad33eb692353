// Limit masks: reading them, the limits between their points, and the
// verdict they give on a response.

#include "host/decide/mask.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "host/decide/sha256.h"

namespace {

using decide::Response;
using decide::ResponsePoint;
using Kind = decide::Verdict::Kind;

// Builds one response step. A null db stands for a step without a level, a null deg for one
// without phase. Flags is a single string whose names are separated by semicolons, as in
// "below_noise;unsettled", and an empty string means a clean step.
ResponsePoint point(double hz, std::optional<double> db, std::optional<double> deg = std::nullopt,
                    std::string flags = "") {
    ResponsePoint p;
    p.hz = hz;
    p.db = db;
    p.deg = deg;
    p.flags = std::move(flags);
    return p;
}

// Parses text that a test expects to be good. A refusal is recorded as a non-fatal failure with
// the parser's message and an empty mask comes back, so the calling test runs on and still reports
// its own checks. The name given here, "test.mask", is what later checks on the mask's name and on
// the JSON expect.
decide::Mask mask_of(const std::string& text) {
    host::Result<decide::Mask> mask = decide::parse_mask(text, "test.mask");
    if (!mask) {
        ADD_FAILURE() << mask.error();
        return {};
    }
    return *mask;
}

// --- reading ---------------------------------------------------------------

TEST(ParseMask, ReadsTheKindThePointsAndTheTextWithItsDigest) {
    // One text gathers the forms the reader has to accept: CRLF and plain line ends, a comment
    // line, a blank line, leading spaces, comments after the fields, tabs between fields, a plus
    // sign, and a dash in either column of a pair.
    const std::string text =
        "# a low-pass, 1 dB either side\r\n"
        "\n"
        "  absolute   # the response as measured\r\n"
        "100\t-1 +1\n"
        "1000 -4 -2 -100 -80  # phase too\n"
        "5000 - -30 - 10\n";
    decide::Mask mask = mask_of(text);
    EXPECT_FALSE(mask.relative);
    EXPECT_EQ(mask.name, "test.mask");
    // Fatal, because the lines below index the three points and would read past the end of a
    // shorter vector.
    ASSERT_EQ(mask.points.size(), 3u);
    EXPECT_EQ(mask.points[0].hz, 100.0);
    EXPECT_EQ(mask.points[0].limits.lower_db, -1.0);
    EXPECT_EQ(mask.points[0].limits.upper_db, 1.0);
    // A point of three fields leaves both phase limits unset; they don't default to zero, which
    // would be a real limit.
    EXPECT_FALSE(mask.points[0].limits.lower_deg);
    EXPECT_EQ(mask.points[1].limits.lower_deg, -100.0);
    EXPECT_EQ(mask.points[1].limits.upper_deg, -80.0);
    // A dash drops just its own side: the upper limit of the same pair stays in force at -30 dB.
    EXPECT_FALSE(mask.points[2].limits.lower_db);
    EXPECT_EQ(mask.points[2].limits.upper_db, -30.0);
    EXPECT_FALSE(mask.points[2].limits.lower_deg);
    EXPECT_EQ(mask.points[2].limits.upper_deg, 10.0);
    // The text is kept byte for byte, with its comments and carriage returns, and the digest is
    // taken over those same bytes. Normalising line ends before either step would break both
    // checks.
    EXPECT_EQ(mask.text, text);
    EXPECT_EQ(mask.sha256, decide::sha256_hex(text));

    EXPECT_TRUE(mask_of("relative\n100 -1 1\n1000 -1 1\n").relative);
}

// Both members are plain pointers, which works because each row below points at string literals,
// and those live for the whole run.
struct BadFile {
    const char* text;
    const char* message;
};
// Found by GoogleTest through argument-dependent lookup. It shows the bad text with its newlines
// escaped; without it a failure would print the raw bytes of the struct.
void PrintTo(const BadFile& bad, std::ostream* out) { *out << testing::PrintToString(bad.text); }

class ParseMaskRefuses : public testing::TestWithParam<BadFile> {};

// Compares the complete message, so the wording, the line number and the quoted field are all
// pinned. The name passed in, "m.txt", must come back as the prefix.
TEST_P(ParseMaskRefuses, WithTheLineAndWhatIsWrong) {
    host::Result<decide::Mask> mask = decide::parse_mask(GetParam().text, "m.txt");
    ASSERT_FALSE(mask.ok());
    EXPECT_EQ(mask.error(), GetParam().message);
}

// The rows run from the keyword through field counts, frequencies and limits to faults of the
// whole mask, which carry no line number. Lines are counted in the file as written, blank and
// comment lines included: after "\n# points first\n" the bad first line is number 3. Frequencies
// are compared as numbers but quoted as typed, so 100.0 after 100 is refused as a repeat. A number
// too large for a double, such as 1e999, is refused just as nan and inf are, and a crossed pair is
// refused for dB and for degrees.
INSTANTIATE_TEST_SUITE_P(
    BadFiles, ParseMaskRefuses,
    testing::Values(
        BadFile{"", "m.txt: empty: a mask's first line says absolute or relative"},
        BadFile{"# nothing but a comment\n\n", "m.txt: empty: a mask's first line says absolute or relative"},
        BadFile{"absolut\n", "m.txt:1: the first line says absolute or relative, not \"absolut\""},
        BadFile{"\n# points first\n100 -1 1\n", "m.txt:3: the first line says absolute or relative, not \"100 -1 1\""},
        BadFile{"relative\nrelative\n",
                "m.txt:2: a point is Hz lower_dB upper_dB [lower_deg upper_deg], not 1 field"},
        BadFile{"absolute\n100 -1\n", "m.txt:2: a point is Hz lower_dB upper_dB [lower_deg upper_deg], not 2 fields"},
        BadFile{"absolute\n100 -1 1 -5\n",
                "m.txt:2: a point is Hz lower_dB upper_dB [lower_deg upper_deg], not 4 fields"},
        BadFile{"absolute\n0 -1 1\n", "m.txt:2: the frequency must be a positive number, not \"0\""},
        BadFile{"absolute\n-100 -1 1\n", "m.txt:2: the frequency must be a positive number, not \"-100\""},
        BadFile{"absolute\n- -1 1\n", "m.txt:2: the frequency must be a positive number, not \"-\""},
        BadFile{"absolute\n1kHz -1 1\n", "m.txt:2: the frequency must be a positive number, not \"1kHz\""},
        BadFile{"absolute\n1000 -1 1\n100 -1 1\n", "m.txt:3: the frequencies must go up: 100 Hz comes after 1000 Hz"},
        BadFile{"absolute\n100 -1 1\n100.0 -1 1\n", "m.txt:3: the frequencies must go up: 100.0 Hz comes after 100 Hz"},
        BadFile{"absolute\n100 x 1\n", "m.txt:2: lower_dB must be a number or -, not \"x\""},
        BadFile{"absolute\n100 -1 1e999\n", "m.txt:2: upper_dB must be a number or -, not \"1e999\""},
        BadFile{"absolute\n100 +-1 1\n", "m.txt:2: lower_dB must be a number or -, not \"+-1\""},
        BadFile{"absolute\n100 -1 1 -5 nan\n", "m.txt:2: upper_deg must be a number or -, not \"nan\""},
        BadFile{"absolute\n100 -1 1 inf 5\n", "m.txt:2: lower_deg must be a number or -, not \"inf\""},
        BadFile{"absolute\n100 2 1\n", "m.txt:2: lower_dB 2 is above upper_dB 1"},
        BadFile{"absolute\n100 - - 10 -10\n", "m.txt:2: lower_deg 10 is above upper_deg -10"},
        BadFile{"absolute\n100 -1 1\n", "m.txt: a mask needs two points at least"},
        BadFile{"absolute\n100 - -\n1000 - - - -\n", "m.txt: the mask sets no limit"}));

// Takes one path through a good file, a bad file, no file and a folder, so the order of the steps
// matters.
TEST(ReadMask, ReadsTheFileUnderItsPathAndSaysWhyItCannot) {
    // The process id keeps test processes running at the same time from writing to each other's
    // file.
    const std::string path = testing::TempDir() + "mask_test_" + std::to_string(getpid()) + ".mask";
    const std::string text = "absolute\n100 -1 1\n1000 -3 1\n";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // read_mask opens the file. Binary mode keeps the bytes equal to the string they are compared
    // with below.
    std::ofstream(path, std::ios::binary) << text;
    host::Result<decide::Mask> mask = decide::read_mask(path);
    ASSERT_TRUE(mask.ok()) << mask.error();
    EXPECT_EQ(mask->name, path);
    EXPECT_EQ(mask->text, text);
    EXPECT_EQ(mask->points.size(), 2u);

    // Opening for output truncates, so the good mask is gone and just the bad text remains. Its
    // error must start with the path, where parse_mask's callers above supply a name of their own.
    std::ofstream(path, std::ios::binary) << "absolute\n100 -1\n";
    host::Result<decide::Mask> bad = decide::read_mask(path);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), path + ":2: a point is Hz lower_dB upper_dB [lower_deg upper_deg], not 2 fields");
    // The removal also sets up the next check, which reads the same path and needs it to be
    // missing.
    std::remove(path.c_str());

    host::Result<decide::Mask> missing = decide::read_mask(path);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "cannot read the mask file " + path + ": No such file or directory");
    // A folder exists, so it can't be reported as missing; it has to be refused by its file type,
    // with a reason of its own.
    host::Result<decide::Mask> folder = decide::read_mask(testing::TempDir());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "cannot read the mask file " + testing::TempDir() + ": not a regular file");
}

// --- the limits between points ----------------------------------------------

TEST(LimitsAt, RunLinearlyOverLogFrequencyAndOnlyWhereBothPointsSetThem) {
    // The gaps are placed so that each segment lacks something: the upper dB limit is missing at
    // 10000 Hz, which opens both segments for it, and the phase limits are missing at the last
    // point, which opens the second segment for them.
    decide::Mask mask = mask_of("absolute\n100 -10 0 -20 20\n10000 -30 - -40 0\n100000 -50 10\n");
    // 1000 Hz is midway between 100 and 10000 in log frequency.
    std::optional<decide::Limits> mid = decide::limits_at(mask, 1000.0);
    // Must hold before the dereferences below, since limits_at gives an empty optional for a
    // frequency outside the mask.
    ASSERT_TRUE(mid);
    // Halfway, each limit is the mean of its two ends: -10 and -30 give -20 dB, -20 and -40 give
    // -30 deg, 20 and 0 give 10 deg.
    EXPECT_NEAR(*mid->lower_db, -20.0, 1e-12);
    EXPECT_NEAR(*mid->lower_deg, -30.0, 1e-12);
    EXPECT_NEAR(*mid->upper_deg, 10.0, 1e-12);
    EXPECT_FALSE(mid->upper_db);  // none at 10000 Hz: none up to it
    // A quarter of the way in log frequency, not at the middle in Hz.
    EXPECT_NEAR(*decide::limits_at(mask, 100.0 * std::pow(10.0, 0.5))->lower_db, -15.0, 1e-12);
    // 5050 Hz is the middle in Hz, where a straight line over Hz would give -20 dB. Over two
    // decades of log frequency it lies log10(50.5) / 2, about 0.85 of the way, so the limit is
    // about -27.03 dB.
    EXPECT_NEAR(*decide::limits_at(mask, 5050.0)->lower_db, -10.0 - 20.0 * std::log10(50.5) / 2.0, 1e-12);
    // At a point its own limits hold, whatever its neighbours say.
    EXPECT_EQ(decide::limits_at(mask, 100.0)->upper_db, 0.0);
    // The last point belongs to the range, as the first does.
    EXPECT_EQ(decide::limits_at(mask, 100000.0)->upper_db, 10.0);
    EXPECT_FALSE(decide::limits_at(mask, 10000.0)->upper_db);
    EXPECT_FALSE(decide::limits_at(mask, 20000.0)->lower_deg);  // the last point sets no phase limits
    // Beyond the end points there is no extrapolation and no Limits object at all. Inside the
    // range an object does come back, even where some of its members are unset.
    EXPECT_FALSE(decide::limits_at(mask, 99.99));
    EXPECT_FALSE(decide::limits_at(mask, 100000.01));
}

// --- the verdict --------------------------------------------------------------

struct Case {
    // Becomes part of the test's name through case_name, so it must be unique in the table and
    // made of characters GoogleTest accepts there, with no spaces or hyphens.
    const char* name = "";
    const char* mask = "";
    std::vector<ResponsePoint> response = {};
    std::optional<std::vector<ResponsePoint>> reference = {};  // none: to the passband
    // A clean step outside the mask makes a fail, even beside flagged steps. Failing that, one
    // flagged step is enough for no verdict, and so is having no tested step. A pass needs at
    // least one tested step and all of them clean and inside.
    Kind kind = Kind::Pass;
    // Counts the steps at which the mask sets some limit, flagged ones included. With a mask from
    // 100 to 1000 Hz, steps at 50, 100, 500, 1000 and 2000 Hz give 3; the flag on the 2000 Hz step
    // then has no effect.
    int tested_steps = 0;
    // Left empty, these expect the verdict to have no such margin. The worst margins come from
    // unflagged steps: a clipped step at -50 dB beside a clean one at 0 dB, with limits of -1 and
    // 1, leaves the worst at 1 dB.
    std::optional<double> worst_db = {}, worst_db_hz = {}, worst_deg = {}, worst_deg_hz = {};
    // One entry per violation in the order reported, so a step that broke both a dB and a phase
    // limit would be listed twice.
    std::vector<double> violations_hz = {};
    std::string reason = "";
};

// Prints the name alone in place of a byte dump of the vectors and optionals.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// Its instances run under the name MaskRules/VerdictOf. The plain TESTs further down that use the
// name VerdictOf form a separate suite and don't derive from this class.
class VerdictOf : public testing::TestWithParam<Case> {};

TEST_P(VerdictOf, FollowsTheMaskRules) {
    const Case& c = GetParam();
    // The name matters: the reason for an untested response quotes "sweep 1".
    const Response response{"sweep 1", c.response};
    // Built even when the case has no reference, but then not handed over: the call below passes
    // null, which for a relative mask selects the passband. An empty reference and no reference
    // are thus kept apart.
    const Response reference{"wire", c.reference.value_or(std::vector<ResponsePoint>{})};
    decide::Verdict v = decide::verdict_of(mask_of(c.mask), response, c.reference ? &reference : nullptr);
    // Compared as text so that a failure reads as words.
    EXPECT_EQ(decide::to_string(v.kind), decide::to_string(c.kind));
    EXPECT_EQ(v.tested_steps, c.tested_steps);
    // Flagged steps are kept in the list too, so its length has to match the count.
    EXPECT_EQ(v.steps.size(), std::size_t(c.tested_steps));
    // Equal presence is checked first, so a missing margin never matches a present one; after that
    // an empty got means both are empty. The tolerance takes up the rounding of interpolated
    // limits and of sums such as 0.5 - 0.4.
    const auto near = [](std::optional<double> got, std::optional<double> want) {
        return got.has_value() == want.has_value() && (!got || std::abs(*got - *want) < 1e-9);
    };
    // NAN stands in for a missing margin in the failure message, where dereferencing the empty
    // optional would be undefined.
    EXPECT_TRUE(near(v.worst_margin_db, c.worst_db)) << v.worst_margin_db.value_or(NAN);
    EXPECT_TRUE(near(v.worst_margin_hz, c.worst_db_hz)) << v.worst_margin_hz.value_or(NAN);
    EXPECT_TRUE(near(v.worst_phase_margin_deg, c.worst_deg)) << v.worst_phase_margin_deg.value_or(NAN);
    EXPECT_TRUE(near(v.worst_phase_margin_hz, c.worst_deg_hz)) << v.worst_phase_margin_hz.value_or(NAN);
    std::vector<double> violations_hz;
    for (const decide::Violation& violation : v.violations) violations_hz.push_back(violation.hz);
    // Exact equality on purpose: a violation must carry the step's own frequency unrounded, even
    // one like 10 * kDecadeMid that the reason prints as 3162.28.
    EXPECT_EQ(violations_hz, c.violations_hz);
    EXPECT_EQ(v.reason, c.reason);
}

// About 316.23 Hz. Ten times this, about 3162.28 Hz, is midway between 1000 and 10000 Hz in the
// same way.
const double kDecadeMid = 100.0 * std::sqrt(10.0);  // midway between 100 and 1000 Hz in log frequency

// A margin is the distance to the nearer limit, negative outside; zero already fails. Against the
// passband, a peak of 6 dB turns a step at -20 dB into -26 dB, which is -23 dB from a lower limit
// of -3. Phase is first moved by whole turns towards the limits: 165 deg becomes -195, 5 deg below
// a limit of -190, so its margin is -5. Missing figures act as flags: no_figures without a level,
// no_phase where phase limits apply to a step without phase, outside_reference where the reference
// doesn't reach.
INSTANTIATE_TEST_SUITE_P(
    MaskRules, VerdictOf,
    testing::Values(
        // 1000 Hz gets the mean of 100 and 10000 Hz's limits; 5050 Hz (their
        // mean in Hz) does not.
        Case{.name = "LimitsRunOverLogFrequency",
             .mask = "absolute\n100 -10 0\n10000 -30 0\n",
             .response = {point(1000, -19.5), point(5050, -25.5)},
             .kind = Kind::Pass, .tested_steps = 2, .worst_db = 0.5, .worst_db_hz = 1000,
             .reason = "2 of 2 tested steps inside the mask, the worst margin 0.50 dB at 1000 Hz"},
        Case{.name = "MidwayInLogFrequencyTheMeanLimitHolds",
             .mask = "absolute\n100 -10 0\n10000 -30 0\n",
             .response = {point(1000, -20.5)},
             .kind = Kind::Fail, .tested_steps = 1, .worst_db = -0.5, .worst_db_hz = 1000, .violations_hz = {1000},
             .reason = "1 of 1 tested step outside the mask, the worst margin -0.50 dB at 1000 Hz"},
        Case{.name = "StepsOutsideTheRangeAreNotTested",
             .mask = "absolute\n100 -1 1\n1000 -1 1\n",
             .response = {point(50, -40), point(100, 0), point(500, 0.5), point(1000, 0),
                          point(2000, -40, std::nullopt, "below_noise")},
             .kind = Kind::Pass, .tested_steps = 3, .worst_db = 0.5, .worst_db_hz = 500,
             .reason = "3 of 3 tested steps inside the mask, the worst margin 0.50 dB at 500 Hz"},
        Case{.name = "DashIsNoLimit",
             .mask = "absolute\n100 - 0\n1000 - 0\n",
             .response = {point(200, -80), point(500, -1)},
             .kind = Kind::Pass, .tested_steps = 2, .worst_db = 1, .worst_db_hz = 500,
             .reason = "2 of 2 tested steps inside the mask, the worst margin 1.00 dB at 500 Hz"},
        // 100 Hz sets a lower limit, 1000 Hz none: none lies between them.
        Case{.name = "DashOnOnePointLeavesTheSegmentOpen",
             .mask = "absolute\n100 -1 1\n1000 - 1\n10000 -1 1\n",
             .response = {point(100, -50), point(300, -50), point(3000, 0)},
             .kind = Kind::Fail, .tested_steps = 3, .worst_db = -49, .worst_db_hz = 100, .violations_hz = {100},
             .reason = "1 of 3 tested steps outside the mask, the worst margin -49.00 dB at 100 Hz"},
        Case{.name = "StepsWhereNoLimitAppliesAreNotTested",
             .mask = "absolute\n100 -1 1\n1000 - -\n10000 -1 1\n",
             .response = {point(100, 0.2), point(300, std::nullopt, std::nullopt, "stale"),
                          point(3000, 9, std::nullopt, "clipped"), point(10000, 0)},
             .kind = Kind::Pass, .tested_steps = 2, .worst_db = 0.8, .worst_db_hz = 100,
             .reason = "2 of 2 tested steps inside the mask, the worst margin 0.80 dB at 100 Hz"},
        Case{.name = "OnTheLimitIsOutside",
             .mask = "absolute\n100 -1 1\n1000 -1 1\n",
             .response = {point(100, 0), point(400, 1)},
             .kind = Kind::Fail, .tested_steps = 2, .worst_db = 0, .worst_db_hz = 400, .violations_hz = {400},
             .reason = "1 of 2 tested steps outside the mask, the worst margin 0.00 dB at 400 Hz"},
        Case{.name = "FlaggedStepsGiveNoVerdict",
             .mask = "absolute\n100 -1 1\n10000 -1 1\n",
             .response = {point(100, 0), point(1000, 0, std::nullopt, "below_noise"),
                          point(2000, 0.1, std::nullopt, "below_noise;unsettled"),
                          point(5000, std::nullopt, std::nullopt, "no_figures")},
             .kind = Kind::NoVerdict, .tested_steps = 4, .worst_db = 1, .worst_db_hz = 100,
             .reason = "3 of 4 tested steps flagged, no clean one outside the mask: below_noise at 1000, 2000 Hz; "
                       "unsettled at 2000 Hz; no_figures at 5000 Hz"},
        Case{.name = "AFlaggedStepOutsideIsNoFail",
             .mask = "absolute\n100 -1 1\n10000 -1 1\n",
             .response = {point(100, 0), point(1000, -50, std::nullopt, "clipped")},
             .kind = Kind::NoVerdict, .tested_steps = 2, .worst_db = 1, .worst_db_hz = 100,
             .reason = "1 of 2 tested steps flagged, no clean one outside the mask: clipped at 1000 Hz"},
        Case{.name = "FailBeatsNoVerdict",
             .mask = "absolute\n100 -1 1\n10000 -1 1\n",
             .response = {point(100, 0), point(1000, 0, std::nullopt, "below_noise"), point(5000, 3)},
             .kind = Kind::Fail, .tested_steps = 3, .worst_db = -2, .worst_db_hz = 5000, .violations_hz = {5000},
             .reason = "1 of 3 tested steps outside the mask, the worst margin -2.00 dB at 5000 Hz; "
                       "1 step flagged, not judged: below_noise at 1000 Hz"},
        Case{.name = "AStepWithoutFiguresIsFlagged",
             .mask = "absolute\n100 -1 1\n10000 -1 1\n",
             .response = {point(100, 0), point(1000, std::nullopt)},
             .kind = Kind::NoVerdict, .tested_steps = 2, .worst_db = 1, .worst_db_hz = 100,
             .reason = "1 of 2 tested steps flagged, no clean one outside the mask: no_figures at 1000 Hz"},
        Case{.name = "NoStepTested",
             .mask = "absolute\n100 -1 1\n1000 -1 1\n",
             .response = {point(2000, 0), point(5000, 0)},
             .kind = Kind::NoVerdict, .tested_steps = 0,
             .reason = "no step of sweep 1 where the mask sets a limit (100 to 1000 Hz)"},
        Case{.name = "WorstMarginAndOnlyTheViolations",
             .mask = "absolute\n100 -1 1\n10000 -1 1\n",
             .response = {point(100, 1.5), point(1000, -3), point(2000, 0.9), point(5000, 1.2)},
             .kind = Kind::Fail, .tested_steps = 4, .worst_db = -2, .worst_db_hz = 1000,
             .violations_hz = {100, 1000, 5000},
             .reason = "3 of 4 tested steps outside the mask, the worst margin -2.00 dB at 1000 Hz"},
        // The reference runs -10 dB per decade; its flagged point is left out
        // (were it used, the reference would be -60 dB at kDecadeMid).
        Case{.name = "RelativeToAReferenceAtOtherFrequencies",
             .mask = "relative\n100 -0.5 0.5\n10000 -0.5 0.5\n",
             .response = {point(kDecadeMid, -15.2), point(10 * kDecadeMid, -25.4)},
             .reference = std::vector{point(100, -10), point(1000, -100, std::nullopt, "below_noise"),
                                      point(10000, -30)},
             .kind = Kind::Pass, .tested_steps = 2, .worst_db = 0.1, .worst_db_hz = 10 * kDecadeMid,
             .reason = "2 of 2 tested steps inside the mask, the worst margin 0.10 dB at 3162.28 Hz"},
        Case{.name = "RelativeToAReferenceFails",
             .mask = "relative\n100 -0.5 0.5\n10000 -0.5 0.5\n",
             .response = {point(kDecadeMid, -15.2), point(10 * kDecadeMid, -25.7)},
             .reference = std::vector{point(100, -10), point(10000, -30)},
             .kind = Kind::Fail, .tested_steps = 2, .worst_db = -0.2, .worst_db_hz = 10 * kDecadeMid,
             .violations_hz = {10 * kDecadeMid},
             .reason = "1 of 2 tested steps outside the mask, the worst margin -0.20 dB at 3162.28 Hz"},
        Case{.name = "RelativeToAReferenceThatDoesNotReach",
             .mask = "relative\n100 -0.5 0.5\n10000 -0.5 0.5\n",
             .response = {point(100, -10), point(1000, -20.1), point(8000, -29)},
             .reference = std::vector{point(200, -13), point(5000, -27)},
             .kind = Kind::NoVerdict, .tested_steps = 3, .worst_db = 0.4, .worst_db_hz = 1000,
             .reason = "2 of 3 tested steps flagged, no clean one outside the mask: outside_reference at 100, 8000 Hz"},
        // The peak is 6 dB at 3000 Hz; the clipped 20 dB step is no passband.
        Case{.name = "RelativeToThePassband",
             .mask = "relative\n100 -40 0.5\n10000 -40 0.5\n",
             .response = {point(100, -20), point(3000, 6), point(8000, 0), point(20000, 20, std::nullopt, "clipped")},
             .kind = Kind::Pass, .tested_steps = 3, .worst_db = 0.5, .worst_db_hz = 3000,
             .reason = "3 of 3 tested steps inside the mask, the worst margin 0.50 dB at 3000 Hz"},
        Case{.name = "RelativeToThePassbandFails",
             .mask = "relative\n100 -3 0.5\n10000 -3 0.5\n",
             .response = {point(100, -20), point(3000, 6), point(8000, 2)},
             .kind = Kind::Fail, .tested_steps = 3, .worst_db = -23, .worst_db_hz = 100, .violations_hz = {100, 8000},
             .reason = "2 of 3 tested steps outside the mask, the worst margin -23.00 dB at 100 Hz"},
        // Between -10..10 deg at 100 Hz and -190..-170 deg at 10000 Hz: 175
        // deg is -185 deg there.
        Case{.name = "PhaseLimitsInTheNearestTurn",
             .mask = "absolute\n100 - - -10 10\n10000 - - -190 -170\n",
             .response = {point(1000, -3, -90), point(10000, -40, 175)},
             .kind = Kind::Pass, .tested_steps = 2, .worst_deg = 5, .worst_deg_hz = 10000,
             .reason = "2 of 2 tested steps inside the mask, the worst margin 5.00 deg at 10000 Hz"},
        Case{.name = "PhaseLimitsFail",
             .mask = "absolute\n100 -1 1 -10 10\n10000 -1 1 -190 -170\n",
             .response = {point(1000, 0.5, -90), point(10000, 0, 165)},
             .kind = Kind::Fail, .tested_steps = 2, .worst_db = 0.5, .worst_db_hz = 1000, .worst_deg = -5,
             .worst_deg_hz = 10000, .violations_hz = {10000},
             .reason = "1 of 2 tested steps outside the mask, the worst margin -5.00 deg at 10000 Hz"},
        Case{.name = "PhaseLimitsOnAStepWithoutPhase",
             .mask = "absolute\n100 -1 1 -10 10\n10000 -1 1 -10 10\n",
             .response = {point(1000, 0, 0), point(2000, 0)},
             .kind = Kind::NoVerdict, .tested_steps = 2, .worst_db = 1, .worst_db_hz = 1000, .worst_deg = 10,
             .worst_deg_hz = 1000,
             .reason = "1 of 2 tested steps flagged, no clean one outside the mask: no_phase at 2000 Hz"}),
    case_name);

// Both steps are clean. The first breaks a dB and a phase limit, the second a dB limit alone,
// which gives three violations from two steps.
TEST(VerdictOf, GivesEachViolationsValueAndTheLimitItCrosses) {
    decide::Verdict v = decide::verdict_of(mask_of("absolute\n100 -1 1 -10 10\n1000 -1 1 -10 10\n"),
                                           Response{"sweep 1", {point(100, -1.5, 12), point(1000, 1.25, 0)}});
    // Steps come in response order, and within a step the dB violation comes before the phase one.
    // The indexes below rely on both.
    ASSERT_EQ(v.violations.size(), 3u);
    EXPECT_FALSE(v.violations[0].phase);
    // The figures can be compared exactly because -1.5, 1.25 and the limits have exact binary
    // forms and both steps sit on mask points. The margin is the value minus the lower limit: -1.5
    // - (-1) = -0.5.
    EXPECT_EQ(v.violations[0].value, -1.5);
    EXPECT_EQ(v.violations[0].limit, -1.0);
    EXPECT_EQ(v.violations[0].margin, -0.5);
    EXPECT_TRUE(v.violations[1].phase);
    // Here the upper limit is the one crossed, so the margin is the limit minus the value, 10 - 12
    // = -2. With this sign rule negative means outside on either side.
    EXPECT_EQ(v.violations[1].limit, 10.0);
    EXPECT_EQ(v.violations[1].margin, -2.0);
    // The text form takes its unit from the phase flag and rounds to two decimals.
    EXPECT_EQ(decide::to_string(v.violations[1]), "100 Hz: 12.00 deg, limit 10.00 deg, margin -2.00 deg");
    EXPECT_EQ(decide::to_string(v.violations[2]), "1000 Hz: 1.25 dB, limit 1.00 dB, margin -0.25 dB");
}

TEST(VerdictOf, TakesARelativeMasksStepsAgainstTheReferenceInTheMasksTerms) {
    // The reference's phase runs from 170 to -170 deg, the short way round
    // through 180: at kDecadeMid it is 180, and the step's -175 is 5 deg on.
    const Response wire{"wire", {point(100, -10, 170), point(1000, -20, -170)}};
    decide::Verdict v = decide::verdict_of(mask_of("relative\n100 -1 1 -10 10\n1000 -1 1 -10 10\n"),
                                           Response{"sweep 1", {point(kDecadeMid, -14.5, -175)}}, &wire);
    ASSERT_EQ(v.steps.size(), 1u);
    const decide::StepMargin& step = v.steps[0];
    // The offset is the reference's level at the step, halfway from -10 to -20 dB. Taking it off
    // leaves -14.5 - (-15) = 0.5 dB as the value to judge.
    EXPECT_NEAR(step.db.offset, -15.0, 1e-12);
    EXPECT_NEAR(*step.db.value, 0.5, 1e-12);
    // The limits stay as the mask states them; it is the measured value that is moved by the
    // offset.
    EXPECT_EQ(step.db.lower, -1.0);
    // The upper limit of 1 dB is nearer than the lower one: 1 - 0.5 = 0.5.
    EXPECT_NEAR(*step.db.margin, 0.5, 1e-12);
    // Folds the difference into one turn, so that an offset of 180 and one of -180 are both
    // accepted. They are the same angle.
    EXPECT_NEAR(std::remainder(step.deg.offset - 180.0, 360.0), 0.0, 1e-9);
    // -175 - 180 is -355 deg, which is 5 deg once a full turn is added. Without that the step
    // would look far outside a limit of 10 deg either side.
    EXPECT_NEAR(*step.deg.value, 5.0, 1e-9);
    EXPECT_NEAR(*step.deg.margin, 5.0, 1e-9);
    // With a reference given, its name is recorded as what the mask was taken against.
    EXPECT_EQ(v.relative_to, "wire");
    EXPECT_EQ(decide::to_string(v.kind), "pass");
}

TEST(VerdictJson, GivesTheVerdictUnderKeysThatSayWhatTheyAre) {
    // Phase limits stand on the last point alone, so the 100 Hz step has none and its phase
    // entries must be null, while the 1000 Hz step has both kinds.
    const std::string text = "absolute\n100 -1 1\n1000 -1 1 -10 10\n";
    decide::Verdict v = decide::verdict_of(mask_of(text),
                                           Response{"sweep 1", {point(100, -1.5), point(1000, 0.25, -20)}});
    nlohmann::json j = decide::to_json(v);
    EXPECT_EQ(j["verdict"], "fail");
    EXPECT_EQ(j["reason"], v.reason);
    EXPECT_EQ(j["tested_steps"], 2);
    // The dB and phase margins are ranked apart, each with its own frequency: the worst level is
    // at 100 Hz, the worst phase at 1000 Hz, where -20 - (-10) = -10 deg.
    EXPECT_EQ(j["worst_margin_db"], -0.5);
    EXPECT_EQ(j["worst_margin_hz"], 100.0);
    EXPECT_EQ(j["worst_phase_margin_deg"], -10.0);
    EXPECT_EQ(j["worst_phase_margin_hz"], 1000.0);
    // Whole objects are compared, so an extra or renamed key fails here as well. The unit is part
    // of each key, and a violation has the keys of its own kind only.
    EXPECT_EQ(j["violations"],
              nlohmann::json::parse(R"([{"hz": 100.0, "value_db": -1.5, "limit_db": -1.0, "margin_db": -0.5},
                                        {"hz": 1000.0, "value_deg": -20.0, "limit_deg": -10.0, "margin_deg": -10.0}])"));
    ASSERT_EQ(j["steps"].size(), 2u);
    EXPECT_EQ(j["steps"][0]["lower_db"], -1.0);
    // An absolute mask shifts nothing, which is written as zero and not as null.
    EXPECT_EQ(j["steps"][0]["offset_db"], 0.0);
    EXPECT_TRUE(j["steps"][0]["deg"].is_null());
    EXPECT_TRUE(j["steps"][0]["margin_deg"].is_null());
    // 1 - 0.25 = 0.75. This step is inside in level and outside in phase, and each is reported on
    // its own.
    EXPECT_EQ(j["steps"][1]["margin_db"], 0.75);
    EXPECT_EQ(j["steps"][1]["flags"], "");
    EXPECT_EQ(j["mask"], "test.mask");
    // Ties the written verdict to the exact mask text it was judged by.
    EXPECT_EQ(j["mask_sha256"], decide::sha256_hex(text));
    EXPECT_TRUE(j["relative_to"].is_null());

    // No steps and no reference: there is no peak to measure from, yet the result must still
    // convert to complete JSON.
    decide::Verdict none = decide::verdict_of(mask_of("relative\n100 -1 1\n1000 -1 1\n"), Response{"sweep 1", {}});
    nlohmann::json n = decide::to_json(none);
    EXPECT_EQ(n["verdict"], "no verdict");
    EXPECT_TRUE(n["worst_margin_db"].is_null());
    // An empty list has to be written as [] and not as null, which the JSON library treats as a
    // different value.
    EXPECT_EQ(n["violations"], nlohmann::json::array());
    // A relative mask without a reference names the passband, even when no step was there to set
    // its level; an absolute mask gives null.
    EXPECT_EQ(n["relative_to"], "passband");
}

}  // namespace
