// The front panel's reading of the PC's services: frames, the last line of
// output, the quit.

#include "host/panel/panel_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/platform.h"

namespace host {
namespace {

// Calls the BIOS video service, interrupt 10h, with the function number in AH. Registers not set
// here are zero.
void video(std::uint8_t ah, std::uint8_t al = 0, std::uint16_t dx = 0, std::uint8_t bh = 0) {
    Regs r{};
    r.h.ah = ah;
    r.h.al = al;
    r.x.dx = dx;
    r.h.bh = bh;
    int86(0x10, r);
}

// Calls DOS, interrupt 21h. Of the functions used below, 0Bh asks whether a key is ready, 07h
// reads one without echo, and 30h asks for the DOS version.
void dos(std::uint8_t ah) {
    Regs r{};
    r.h.ah = ah;
    int86(0x21, r);
}

void set_mode(std::uint8_t mode) { video(0x00, mode); }
// Function 02h places the cursor: row in the high byte of DX, column in the low byte, page in BH.
// So 0 is the top left corner and 0x0100 is the start of the second row.
void home(std::uint16_t dx = 0, std::uint8_t page = 0) { video(0x02, 0, dx, page); }

// Homing the cursor arms a frame and the next look at the keyboard counts it. A second look
// without a new homing adds nothing, and a second homing before the look does not add one either.
TEST(PanelWatch, AFrameIsTheCursorHomedInMode6ThenALookAtTheKeyboard) {
    struct Case {
        const char* name;
        void (*calls)();
        std::uint64_t frames;
    };
    const Case cases[] = {
        {"home, key status", [] { set_mode(6); home(); dos(0x0B); }, 1},
        {"home, key read", [] { set_mode(6); home(); dos(0x07); }, 1},
        {"two looks count once", [] { set_mode(6); home(); dos(0x0B); dos(0x0B); }, 1},
        {"two homes count once", [] { set_mode(6); home(); home(); dos(0x0B); }, 1},
        {"a frame each", [] { set_mode(6); home(); dos(0x0B); home(); dos(0x0B); }, 2},
        {"text mode", [] { set_mode(3); home(); dos(0x0B); }, 0},
        {"not home", [] { set_mode(6); home(0x0100); dos(0x0B); }, 0},
        {"another page", [] { set_mode(6); home(0, 1); dos(0x0B); }, 0},
        {"no look", [] { set_mode(6); home(); dos(0x30); }, 0},
    };
    for (const Case& c : cases) {
        // A new machine for each case, so no video mode or half-finished frame is left from the
        // last.
        pc::Machine machine;
        PanelWatch panel(machine);
        machine.keyboard().push_char(' ');  // for the key reads
        std::vector<std::uint64_t> told;
        panel.set_frame_observer([&](std::uint64_t frames) { told.push_back(frames); });
        // int86 is not told which machine it is for, so the calls are made from inside a program
        // that this machine runs.
        machine.run([&] {
            c.calls();
            return 0;
        });
        EXPECT_EQ(panel.frames_displayed(), c.frames) << c.name;
        std::vector<std::uint64_t> counts;
        for (std::uint64_t n = 1; n <= c.frames; ++n) counts.push_back(n);
        // The observer gets the running count once per frame: two frames give 1, 2.
        EXPECT_EQ(told, counts) << c.name;
    }
}

// Text without a newline leaves the earlier line in place, while a newline alone makes the last
// line empty.
TEST(PanelWatch, TheLastLineIsThatOfTheLastOutputEndedByANewline) {
    struct Case {
        std::vector<const char*> writes;
        const char* line;
    };
    const Case cases[] = {
        {{"one\n"}, "one"},
        {{"one\ntwo\n"}, "two"},
        {{"one\n", "partial"}, "one"},
        {{"one\n", "\n"}, ""},
        {{"abc"}, ""},
    };
    for (const Case& c : cases) {
        pc::Machine machine;
        PanelWatch panel(machine);
        machine.run([&] {
            for (const char* text : c.writes) dos_printf("%s", text);
            return 0;
        });
        EXPECT_EQ(panel.last_output_line(), c.line) << c.writes.front();
    }
}

TEST(PanelWatch, AQuitIsEscapeHeldAndTheEndOfTypedInput) {
    pc::Machine machine;
    EXPECT_FALSE(quit_requested(machine));
    // Typed before the quit, this key must not be lost: the first read returns it and the second
    // returns Escape, 27.
    machine.keyboard().push_char('+');
    request_quit(machine);
    EXPECT_TRUE(quit_requested(machine));
    std::vector<int> keys;
    char line[8];
    // Starts as true so that the false expected below can come only from the line read.
    bool got_line = true;
    machine.run([&] {
        for (int i = 0; i < 2; ++i) {
            Regs r{};
            r.h.ah = 0x07;
            int86(0x21, r);
            keys.push_back(r.h.al);
        }
        got_line = dos_read_line(line, sizeof line);
        return 0;
    });
    EXPECT_EQ(keys, (std::vector<int>{'+', 27}));
    EXPECT_FALSE(got_line);
}

}  // namespace
}  // namespace host
