// The JUnit report: its counts and elements, and text that must be escaped,
// read back by an XML parser as it was written.

#include "host/decide/junit.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "host/decide/sha256.h"

namespace {

// Makes verdicts from a mask text and hand-made points, writes them as a JUnit report and compares
// the result, first as text and then as an XML parser sees it. The verdicts come from parse_mask
// and verdict_of themselves, so the messages expected here depend on the wording of the verdicts
// as well as on the report. One set of three outcomes serves both the test of the elements and
// that of reading back, while the escaping test makes its own case.
decide::Verdict verdict(const std::string& mask_text, std::vector<decide::ResponsePoint> points) {
    host::Result<decide::Mask> mask = decide::parse_mask(mask_text, "band.mask");
    // EXPECT and not ASSERT, which returns without a value and so does not compile in a function
    // that returns one.
    EXPECT_TRUE(mask.ok()) << mask.error();
    return decide::verdict_of(*mask, decide::Response{"sweep 1", std::move(points)});
}

decide::ResponsePoint point(double hz, double db, std::string flags = "") {
    decide::ResponsePoint p;
    p.hz = hz;
    p.db = db;
    p.flags = std::move(flags);
    return p;
}

const std::string kMask = "absolute\n100 -1 1\n1000 -1 1\n";

// The margin is the distance to the nearer limit, negative outside. In "fails", -1.5 dB is 0.5 dB
// below the lower limit and 2 dB is 1 dB above the upper, the worst. In the last case the flagged
// point lies inside the mask, yet its flag alone prevents a pass.
std::vector<std::pair<std::string, decide::Verdict>> one_of_each() {
    return {{"passes", verdict(kMask, {point(100, 0), point(500, 0.5)})},
            {"fails", verdict(kMask, {point(100, 0), point(200, -1.5), point(500, 2)})},
            {"no verdict", verdict(kMask, {point(100, 0), point(500, 0, "below_noise")})}};
}

TEST(JunitXml, GivesACasePerMaskWithTheFailureOrTheSkipAndTheCounts) {
    const std::string xml = decide::junit_xml(one_of_each(), "unit 17");
    // Searching backwards from position 0 can match only at the very start, so this tests how the
    // report begins.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"3\" failures=\"1\" errors=\"0\" "
                        "skipped=\"1\">\n  <testsuite name=\"unit 17\" tests=\"3\" failures=\"1\" errors=\"0\" "
                        "skipped=\"1\">\n",
                        0),
              0u);
    EXPECT_NE(xml.find("<testcase name=\"fails\" classname=\"unit 17\">\n      <failure message=\"2 of 3 tested steps "
                       "outside the mask, the worst margin -1.00 dB at 500 Hz\" type=\"mask\">200 Hz: -1.50 dB, limit "
                       "-1.00 dB, margin -0.50 dB&#10;500 Hz: 2.00 dB, limit 1.00 dB, margin -1.00 dB&#10;</failure>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<skipped message=\"no verdict: 1 of 2 tested steps flagged, no clean one outside the mask: "
                       "below_noise at 500 Hz\"/>"),
              std::string::npos)
        << xml;
    const std::size_t passes = xml.find("<testcase name=\"passes\"");
    ASSERT_NE(passes, std::string::npos);
    // Cut down to this one case, since the other two hold the failure and skipped elements that
    // must be absent here.
    const std::string passing = xml.substr(passes, xml.find("</testcase>", passes) - passes);
    EXPECT_EQ(passing.find("<failure"), std::string::npos);
    EXPECT_EQ(passing.find("<skipped"), std::string::npos);
    EXPECT_NE(passing.find("<system-out>pass: 2 of 2 tested steps inside the mask, the worst margin 0.50 dB at 500 Hz"
                           "&#10;tested steps: 2&#10;mask: band.mask&#10;mask SHA-256: " +
                           decide::sha256_hex(kMask)),
              std::string::npos)
        << passing;
}

TEST(JunitXml, EscapesMarkupQuotesLineEndsAndWhatXmlCannotHold) {
    // Each byte that cannot stand in XML becomes one U+FFFD: one for \x01, six for the malformed
    // run after "café", three for U+FFFF, which is well-formed UTF-8 but no XML character. Tab,
    // carriage return and line feed become character references, because a parser turns raw ones
    // in an attribute into spaces.
    const std::string name = "a<b>&\"c\"\t'd'\r\n\x01 caf\xc3\xa9 \xff\xc0\xaf\xed\xa0\x80 \xef\xbf\xbf end";
    const std::string xml = decide::junit_xml({{name, verdict(kMask, {point(100, 0)})}}, "s&<");
    EXPECT_NE(xml.find("<testcase name=\"a&lt;b&gt;&amp;&quot;c&quot;&#9;&apos;d&apos;&#13;&#10;\xef\xbf\xbd caf\xc3\xa9 "
                       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd "
                       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd end\" classname=\"s&amp;&lt;\">"),
              std::string::npos)
        << xml;
}

// What a CI system reads: the report through python3's XML parser, each
// case's name, outcome and message one a line.
std::string read_back(const std::string& xml) {
    const std::string path = testing::TempDir() + "junit_test_" + std::to_string(getpid()) + ".xml";
    std::ofstream(path, std::ios::binary) << xml;
    // The shell takes the script in single quotes, so its own strings use double ones. It prints
    // the first child of each case; a passing case has system-out there, without a message.
    const std::string command =
        "python3 -c '"
        "import sys, xml.etree.ElementTree as et\n"
        "for case in et.parse(sys.argv[1]).getroot().iter(\"testcase\"):\n"
        "    outcome = next(iter(case), None)\n"
        "    print(repr(case.get(\"name\")), outcome.tag, repr(outcome.get(\"message\", \"\")))\n"
        "' " + path;
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        // A report that does not parse makes python3 exit with an error, which shows here as a
        // status other than 0.
        EXPECT_EQ(pclose(pipe), 0) << out;
    }
    std::remove(path.c_str());
    return out;
}

TEST(JunitXml, ReadsBackThroughAnXmlParserAsWritten) {
    auto cases = one_of_each();
    // The expected name is in Python's repr form: with both kinds of quote in it, repr encloses it
    // in single quotes and puts a backslash before the inner ones.
    cases[0].first = "<mask> & \"quotes\"\nsecond line\ttab 'é'";
    EXPECT_EQ(read_back(decide::junit_xml(cases, "suite")),
              "'<mask> & \"quotes\"\\nsecond line\\ttab \\'é\\'' system-out ''\n"
              "'fails' failure '2 of 3 tested steps outside the mask, the worst margin -1.00 dB at 500 Hz'\n"
              "'no verdict' skipped 'no verdict: 1 of 2 tested steps flagged, no clean one outside the mask: "
              "below_noise at 500 Hz'\n");
}

}  // namespace
