// Line set-up through the driver: divisor, line format, DTR.

#include <array>

#include "tests/serial/serial_rig.h"
#include "tests/support/line_format.h"

namespace serial_test {
namespace {

// Runs the driver's set-up calls inside Rig::run and checks the register values and divisor that
// the simulated UART ends with. Where the order of port traffic matters, the exact list of
// accesses is compared too. Spying starts only once the port is installed or opened, so a recorded
// list holds just the calls under test. The last argument of R and W is the interrupt flag at that
// access: false means interrupts were off.
struct BaudCase {
    std::uint16_t baud;
    std::uint16_t divisor;
};

class SetBaud : public testing::TestWithParam<BaudCase> {};

TEST_P(SetBaud, ProgramsTheDivisorAndKeepsTheLineFormat) {
    const BaudCase& c = GetParam();
    Rig rig;
    rig.run([&] {
        ASSERT_EQ(com_install(1), 0);
        // Seven data bits, even parity and two stop bits make 0x1E, unlike the usual 0x03, so a
        // baud change that reset the format would show.
        com_set_line(1, 2);
        com_set_baud(c.baud);
    });
    EXPECT_EQ(rig.divisor(), c.divisor);
    EXPECT_EQ(rig.reg(kCom1 + kLcr), 0x1E);  // DLAB clear again, format untouched
}

// The divisor is 115200 / baud rounded down: 115200 / 57601 is 1.99 and gives 1. Rates 0 and 1 get
// the 57600 of 2 baud, as 0 can't divide and 115200 doesn't fit in 16 bits.
INSTANTIATE_TEST_SUITE_P(Rates, SetBaud,
                         testing::Values(BaudCase{0, 57600}, BaudCase{1, 57600}, BaudCase{2, 57600},
                                         BaudCase{3, 38400}, BaudCase{300, 384}, BaudCase{9600, 12},
                                         BaudCase{28800, 4}, BaudCase{57600, 2}, BaudCase{57601, 1},
                                         BaudCase{65535, 1}));

TEST(SetBaudAccesses, WritesTheLatchWithInterruptsDisabledThroughout) {
    Rig rig;
    rig.run([&] {
        ASSERT_EQ(com_install(1), 0);
        rig.spy_on_ports();
        com_set_baud(300);  // divisor 0x0180: both latch bytes nonzero
    });
    // Bit 7 of line control puts the divisor latch in place of the data and interrupt enable
    // registers. An interrupt handler running in between would reach the latch instead of those.
    const std::vector<Access> expected = {R(kCom1 + kLcr, 0x03, false), W(kCom1 + kLcr, 0x83, false),
                                          W(kCom1, 0x80, false),        W(kCom1 + kIer, 0x01, false),
                                          R(kCom1 + kLcr, 0x83, false), W(kCom1 + kLcr, 0x03, false)};
    EXPECT_EQ(rig.accesses, expected);
    EXPECT_TRUE(rig.machine.interrupt_flag());
}

struct LineCase {
    std::int16_t code;
    std::int16_t stop_bits;
    std::uint8_t lcr;
    pc::LineFormat format;  // what the UART then puts on the line at 28800 baud
};

class SetLine : public testing::TestWithParam<LineCase> {};

TEST_P(SetLine, WritesTheFormatsLineControlValue) {
    const LineCase& c = GetParam();
    Rig rig;
    rig.run([&] {
        rig.open_port();
        com_set_line(3, 1);  // something else first
        rig.spy_on_ports();
        com_set_line(c.code, c.stop_bits);
    });
    const std::vector<Access> expected = {W(kCom1 + kLcr, c.lcr, false)};
    EXPECT_EQ(rig.accesses, expected);
    EXPECT_EQ(rig.reg(kCom1 + kLcr), c.lcr);
    EXPECT_EQ(rig.line.uart_format(), c.format);
}

// Only a stop count of 2 adds 0x04, so code 1 gives 0x1A | 0x04 = 0x1E. Counts 0 and 3 act as 1.
INSTANTIATE_TEST_SUITE_P(Formats, SetLine,
                         testing::Values(LineCase{0, 1, 0x03, {28800, 8, 'N', 1}}, LineCase{1, 2, 0x1E, {28800, 7, 'E', 2}},
                                         LineCase{0, 3, 0x03, {28800, 8, 'N', 1}}, LineCase{0, 0, 0x03, {28800, 8, 'N', 1}},
                                         LineCase{2, 1, 0x0A, {28800, 7, 'O', 1}}, LineCase{3, 2, 0x2E, {28800, 7, 'M', 2}},
                                         LineCase{4, 1, 0x3A, {28800, 7, 'S', 1}}, LineCase{0, 2, 0x07, {28800, 8, 'N', 2}}));

TEST(SetLine, IgnoresCodesWithoutALineControlValue) {
    Rig rig;
    rig.run([&] {
        rig.open_port();
        com_set_line(1, 1);
        rig.spy_on_ports();
        // Two stop bits are asked for here and one was set before, so even a partly applied call
        // would change 0x1A.
        for (std::int16_t code : std::to_array<std::int16_t>({5, 6, 100, -1, -32768, 32767})) com_set_line(code, 2);
    });
    EXPECT_TRUE(rig.accesses.empty());
    EXPECT_EQ(rig.reg(kCom1 + kLcr), 0x1A);
}

TEST(ComDtr, TurnsOnlyDtrOnAndOffWithInterruptsDisabled) {
    Rig rig;
    rig.run([&] {
        ASSERT_EQ(com_install(1), 0);
        // 0x0A is RTS plus OUT2, which gates the UART's interrupt line on a PC. Switching DTR, bit
        // 0, must keep both.
        EXPECT_EQ(rig.reg(kCom1 + kMcr), 0x0A);
        EXPECT_FALSE(rig.line.dtr());
        EXPECT_TRUE(rig.line.rts());

        rig.spy_on_ports();
        com_dtr_on();
        EXPECT_EQ(rig.reg(kCom1 + kMcr), 0x0B);
        EXPECT_TRUE(rig.line.dtr());
        com_dtr_off();
        EXPECT_EQ(rig.reg(kCom1 + kMcr), 0x0A);
        EXPECT_FALSE(rig.line.dtr());
        EXPECT_TRUE(rig.line.rts());
    });
    const std::vector<Access> expected = {R(kCom1 + kMcr, 0x0A, false), W(kCom1 + kMcr, 0x0B, false),
                                          R(kCom1 + kMcr, 0x0B, false), W(kCom1 + kMcr, 0x0A, false)};
    EXPECT_EQ(rig.accesses, expected);
}

TEST(ComLine, TheStartUpSequenceSetsTheBoardsFormat) {
    Rig rig;
    rig.run([&] { rig.open_port(); });
    EXPECT_EQ(rig.line.uart_format(), k28800_8N1);
    EXPECT_TRUE(rig.line.dtr());
    EXPECT_EQ(rig.divisor(), 4);
}

}  // namespace
}  // namespace serial_test
