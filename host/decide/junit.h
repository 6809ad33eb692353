#pragma once

// Verdicts as a JUnit XML report, the form CI systems and test-station
// frameworks read test results in: one test case per mask. A fail is a
// <failure> whose message gives the worst margin and whose text lists the
// violations; a no verdict is <skipped>, which such tools count as neither
// passed nor failed; every case's <system-out> gives the reason, the steps
// tested and the mask's SHA-256.

#include <string>
#include <utility>
#include <vector>

#include "host/decide/mask.h"

namespace decide {

// The report of `cases` (each a test case's name and its verdict) as one
// test suite named `suite`.
std::string junit_xml(const std::vector<std::pair<std::string, Verdict>>& cases, const std::string& suite);

}  // namespace decide
