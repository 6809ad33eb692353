/*
 * Builds the XML report as one string, case by case, with the totals counted beforehand because
 * they stand in the opening tags. Names, reasons and violation lists pass through one escaping
 * step, which checks the text as UTF-8 so that odd bytes in a name cannot make the document
 * ill-formed.
 */
#include "host/decide/junit.h"

#include <algorithm>

namespace decide {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_length(std::string_view text) {
    // Reads the first byte at once, so `text` must not be empty.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // The lead byte sets the length: 0xc3 gives 2, 0xe2 gives 3. A continuation byte such as 0x82
    // cannot lead, and 0xc0 and 0xc1 could only begin overlong forms, so they give 0.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead < 0xe0 ? 2 : lead >= 0xe0 && lead < 0xf0 ? 3
                         : lead >= 0xf0 && lead < 0xf5                  ? 4
                                                                        : 0;
    // A sequence cut off by the end of the text is refused here, which also keeps the reads below
    // within it.
    if (length == 0 || length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xc0) != 0x80) return 0;
    // No overlong forms, no surrogates, nothing above U+10FFFF, no U+FFFE or U+FFFF.
    if ((lead == 0xe0 && byte(1) < 0xa0) || (lead == 0xed && byte(1) >= 0xa0) || (lead == 0xf0 && byte(1) < 0x90) ||
        (lead == 0xf4 && byte(1) >= 0x90) || (lead == 0xef && byte(1) == 0xbf && byte(2) >= 0xbe))
        return 0;
    return length;
}

// `text` as XML character data or an attribute's value: markup and quotes
// escaped, line ends and tabs as character references (an attribute keeps
// them so), and what XML 1.0 cannot hold (other control characters, bytes
// that are not UTF-8) replaced by U+FFFD.
std::string escaped(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const char c = text[0];
        const std::size_t length = utf8_length(text);
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else if (c == '\'') out += "&apos;";
        else if (c == '\n') out += "&#10;";
        else if (c == '\r') out += "&#13;";
        else if (c == '\t') out += "&#9;";
        else if (length == 0 || static_cast<unsigned char>(c) < 0x20) out += "\xef\xbf\xbd";
        else out.append(text.substr(0, length));
        // A bad byte is skipped alone, so the loop always advances and picks up again at the next
        // good character: the bytes e2 82 followed by "x" become two U+FFFD and then "x".
        text.remove_prefix(std::max<std::size_t>(length, 1));
    }
    return out;
}

}  // namespace

std::string junit_xml(const std::vector<std::pair<std::string, Verdict>>& cases, const std::string& suite) {
    const auto count = [&](Verdict::Kind kind) {
        return std::to_string(std::count_if(cases.begin(), cases.end(), [&](const auto& c) { return c.second.kind == kind; }));
    };
    // Both opening tags carry the same totals, as there is a single suite. One pass, one fail and
    // one no verdict give tests 3, failures 1, skipped 1.
    const std::string totals = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                               count(Verdict::Kind::Fail) + "\" errors=\"0\" skipped=\"" +
                               count(Verdict::Kind::NoVerdict) + "\"";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + totals + ">\n";
    xml += "  <testsuite name=\"" + escaped(suite) + "\"" + totals + ">\n";
    for (const auto& [name, verdict] : cases) {
        xml += "    <testcase name=\"" + escaped(name) + "\" classname=\"" + escaped(suite) + "\">\n";
        if (verdict.kind == Verdict::Kind::Fail) {
            // The violations are joined first and escaped as a whole, so the line ends between
            // them become character references too.
            std::string violations;
            for (const Violation& v : verdict.violations) violations += to_string(v) + "\n";
            xml += "      <failure message=\"" + escaped(verdict.reason) + "\" type=\"mask\">" + escaped(violations) +
                   "</failure>\n";
        } else if (verdict.kind == Verdict::Kind::NoVerdict) {
            xml += "      <skipped message=\"no verdict: " + escaped(verdict.reason) + "\"/>\n";
        }
        // Written for each kind of verdict; for a pass it is the only element in the case.
        xml += "      <system-out>" +
               escaped(to_string(verdict.kind) + ": " + verdict.reason + "\ntested steps: " +
                       std::to_string(verdict.tested_steps) + "\nmask: " + verdict.mask +
                       "\nmask SHA-256: " + verdict.mask_sha256 + "\n") +
               "</system-out>\n";
        xml += "    </testcase>\n";
    }
    return xml + "  </testsuite>\n</testsuites>\n";
}

}  // namespace decide
