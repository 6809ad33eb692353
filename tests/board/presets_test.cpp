/*
 * Checks that system names and enum values convert both ways, and that a refused name leaves the
 * caller's value alone.
 */
#include <gtest/gtest.h>

#include "board/board.h"

namespace {

using board::SystemUnderTest;

TEST(BoardPresets, NamesParseAndPrintBothWays) {
    struct Case {
        const char* name;
        SystemUnderTest system;
    };
    for (Case c : {Case{"wire", SystemUnderTest::Wire}, Case{"lowpass", SystemUnderTest::LowPass},
                   Case{"bandpass", SystemUnderTest::BandPass}}) {
        // Starts from a different value than expected (BandPass for "wire", else Wire), so a parse
        // that wrote nothing fails.
        SystemUnderTest parsed = c.system == SystemUnderTest::Wire ? SystemUnderTest::BandPass : SystemUnderTest::Wire;
        EXPECT_TRUE(board::parse_system_under_test(c.name, parsed)) << c.name;
        EXPECT_EQ(parsed, c.system);
        EXPECT_STREQ(board::system_under_test_name(c.system), c.name);
    }
}

TEST(BoardPresets, UnknownNamesAreRefusedAndLeaveTheValue) {
    // Matching is exact: capitals, a hyphen or a trailing space are enough to refuse.
    for (const char* name : {"", "Wire", "low-pass", "bandpass ", "notch"}) {
        SystemUnderTest value = SystemUnderTest::LowPass;
        EXPECT_FALSE(board::parse_system_under_test(name, value)) << name;
        EXPECT_EQ(value, SystemUnderTest::LowPass);
    }
}

}  // namespace
