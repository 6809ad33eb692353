// Start-up, the end of the program and its exit status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/vantrel.h"
#include "app_fixture.h"
#include "pc/machine.h"

namespace {

using app_test::AppTest;

// The PC maps IRQ 0 to 7 onto vectors 8 to 15, so IRQ 4 is 8 + 4.
constexpr int kCom1Vector = 0x0C;  // IRQ 4

// Leading digits count and the rest is ignored; text without a number ends at the lower limit, 1.
// 4294967298 is 2^32 + 2: cut to 32 bits it would pass as port 2, so the expected 4 shows that the
// clamp sees the large value.
TEST(PortArgument, ReadAsADecimalIntegerAndClamped) {
    struct Case {
        const char* argument;
        std::int16_t port;
    };
    const Case cases[] = {
        {"1", 1},  {"2", 2},   {"3", 3},   {"4", 4},  {"0", 1},  {"-3", 1},
        {"9", 4},  {"2x", 2},  {" 3", 3},  {"abc", 1}, {"", 1}, {"+2", 2},
        {"99999999999999999999", 4}, {"-99999999999999999999", 1}, {"4294967298", 4},
    };
    for (const Case& c : cases) EXPECT_EQ(port_argument(c.argument), c.port) << '"' << c.argument << '"';
}

class ProgramTest : public AppTest {
protected:
    // The argv pointers refer to the strings in args, so they are taken only after the program
    // name is inserted, which may move the strings. A null pointer ends the list, as main's
    // callers provide.
    int run_program(std::vector<std::string> args) {
        args.insert(args.begin(), "vantrel");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return machine.run([&] { return vantrel_main(int(args.size()), argv.data()); });
    }
};

// The exit status repeats the error number in the message. This path leaves the video in graphics
// mode 6, unlike a normal end, which returns to text mode 3.
TEST_F(ProgramTest, WithoutAUartTheInstallationErrorEndsTheProgramAtOnce) {
    // COM3 has no UART on this machine.
    EXPECT_EQ(run_program({"3"}), 2);
    EXPECT_EQ(panel.last_output_line(), "com_install() error: 2");
    EXPECT_EQ(machine.video().mode(), 6);
}

TEST_F(ProgramTest, AKeyOutsideTheTableShutsDownWithTheBanner) {
    InterruptHandler before = machine.vector(kCom1Vector);
    // Nothing is attached to the line: only the start-up's empty frame is shown.
    panel.set_frame_observer([&](std::uint64_t frames) {
        if (frames == 1) machine.keyboard().push_char(27);
    });
    EXPECT_EQ(run_program({}), 0);
    EXPECT_EQ(panel.frames_displayed(), 1u);
    EXPECT_EQ(panel.last_output_line(), "Vantrel 1.0 - support@vantrel.example");
    EXPECT_EQ(machine.video().mode(), 3);
    // The serial interrupt vector is back as it was.
    EXPECT_EQ(machine.vector(kCom1Vector), before);
    // Bit 4 of the interrupt mask is IRQ 4: the line is masked again.
    EXPECT_EQ(machine.pic().imr() & 0x10, 0x10);
}

TEST_F(ProgramTest, AQuitRequestEndsTheProgramAsAKeyWould) {
    InterruptHandler before = machine.vector(kCom1Vector);
    panel.set_frame_observer([&](std::uint64_t frames) {
        if (frames == 1) host::request_quit(machine);
    });
    EXPECT_EQ(run_program({"1"}), 0);
    EXPECT_EQ(panel.last_output_line(), "Vantrel 1.0 - support@vantrel.example");
    EXPECT_EQ(machine.vector(kCom1Vector), before);
}

TEST_F(ProgramTest, TheKeysBeforeTheEndStillAct) {
    // "+" acts, Escape ends: the key after Escape is never read.
    panel.set_frame_observer([&](std::uint64_t frames) {
        // Keys are queued on the first frame only, since a later frame would add three more and
        // upset the count of keys left.
        if (frames != 1) return;
        machine.keyboard().push_char('+');
        machine.keyboard().push_char(27);
        machine.keyboard().push_char('+');
    });
    EXPECT_EQ(run_program({}), 0);
    // A second "+" would have made this 2; it is the one key still in the queue.
    EXPECT_EQ(sys_delay, 1);
    EXPECT_EQ(machine.keyboard().size(), 1u);
}

}  // namespace
