// The master 8259A against its documented behaviour: mask register at 21h,
// commands at 20h, edge-triggered requests that last while the input stays
// high, the default IR7 for one gone before the acknowledge, fixed priority
// with in-service blocking, non-specific EOI, the initialisation sequence
// (ICW1 at 20h, ICW2..ICW4 at 21h as ICW1 asks) and what it resets, and
// unmodelled commands told once.

#include "pc/pic.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/platform.h"

namespace pc {
namespace {

constexpr std::uint16_t kCommand = 0;  // port 20h
constexpr std::uint16_t kMask = 1;     // port 21h
constexpr std::uint8_t kEoi = 0x20;
constexpr std::uint8_t kReadIrr = 0x0A;  // OCW3
constexpr std::uint8_t kReadIsr = 0x0B;

// A rising edge; the input then stays high, as a request must until the CPU
// takes it.
void raise(Pic& pic, int irq) {
    pic.set_input(irq, false);
    pic.set_input(irq, true);
}

// ICW1 to port 20h, then the rest of `words` to port 21h.
void initialise(Pic& pic, const std::vector<std::uint8_t>& words) {
    pic.write(kCommand, words.front());
    for (std::size_t i = 1; i < words.size(); ++i) pic.write(kMask, words[i]);
}

// The BIOS's: edge-triggered, cascaded (so an ICW3: a slave on IR2), ICW4
// for 8086 mode; vectors 08h..0Fh.
const std::vector<std::uint8_t> kBiosSequence{0x11, 0x08, 0x04, 0x01};

class PicTest : public ::testing::Test {
protected:
    void SetUp() override { pic.write(kMask, 0x00); }

    Pic pic;
};

TEST_F(PicTest, MaskRegisterReadsBackWhatWasWritten) {
    for (std::uint8_t mask : std::to_array<std::uint8_t>({0x00, 0xFF, 0xB8, 0x10, 0xEF})) {
        pic.write(kMask, mask);
        EXPECT_EQ(pic.read(kMask), mask);
    }
}

TEST_F(PicTest, MaskedRequestWaitsUntilUnmasked) {
    pic.write(kMask, 0x10);
    raise(pic, 4);
    EXPECT_EQ(pic.irr(), 0x10);  // the request is latched
    EXPECT_EQ(pic.pending_irq(), -1);
    EXPECT_EQ(pic.acknowledge(), 0x0F);  // without INT, only the default IR7
    EXPECT_EQ(pic.irr(), 0x10);
    pic.write(kMask, 0x00);
    EXPECT_EQ(pic.pending_irq(), 4);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
}

TEST_F(PicTest, AcknowledgeMovesTheRequestInService) {
    raise(pic, 3);
    EXPECT_EQ(pic.acknowledge(), 0x0B);
    EXPECT_EQ(pic.irr(), 0x00);
    EXPECT_EQ(pic.isr(), 0x08);
    pic.write(kCommand, kEoi);
    EXPECT_EQ(pic.isr(), 0x00);
}

TEST_F(PicTest, HeldLevelMakesOneRequest) {
    pic.set_input(4, true);
    pic.set_input(4, true);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
    pic.write(kCommand, kEoi);
    EXPECT_EQ(pic.pending_irq(), -1);  // still high, but no new edge
    pic.set_input(4, true);
    EXPECT_EQ(pic.pending_irq(), -1);
    pic.set_input(4, false);
    pic.set_input(4, true);
    EXPECT_EQ(pic.pending_irq(), 4);
}

TEST_F(PicTest, EdgeWhileInServiceIsRequestedAgainAfterEoi) {
    raise(pic, 4);
    pic.acknowledge();
    raise(pic, 4);
    EXPECT_EQ(pic.irr(), 0x10);
    EXPECT_EQ(pic.pending_irq(), -1);  // its own level is in service
    pic.write(kCommand, kEoi);
    EXPECT_EQ(pic.pending_irq(), 4);
}

TEST_F(PicTest, LowerIrqNumberHasPriority) {
    raise(pic, 4);
    raise(pic, 3);
    raise(pic, 0);
    EXPECT_EQ(pic.acknowledge(), 0x08);
    pic.write(kCommand, kEoi);
    EXPECT_EQ(pic.acknowledge(), 0x0B);
    pic.write(kCommand, kEoi);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
}

TEST_F(PicTest, InServiceLevelBlocksItselfAndLowerButNotHigher) {
    raise(pic, 3);
    EXPECT_EQ(pic.acknowledge(), 0x0B);
    raise(pic, 4);
    EXPECT_EQ(pic.pending_irq(), -1);
    raise(pic, 1);
    EXPECT_EQ(pic.pending_irq(), 1);  // nests above IRQ 3
    EXPECT_EQ(pic.acknowledge(), 0x09);
    EXPECT_EQ(pic.isr(), 0x0A);
}

TEST_F(PicTest, MaskedInServiceLevelStillBlocksLowerLevels) {
    raise(pic, 3);
    pic.acknowledge();
    pic.write(kMask, 0x08);
    raise(pic, 4);
    EXPECT_EQ(pic.pending_irq(), -1);
}

TEST_F(PicTest, NonSpecificEoiClearsTheHighestInServiceBit) {
    raise(pic, 4);
    pic.acknowledge();
    raise(pic, 1);
    pic.acknowledge();
    ASSERT_EQ(pic.isr(), 0x12);
    pic.write(kCommand, kEoi);
    EXPECT_EQ(pic.isr(), 0x10);
    pic.write(kCommand, kEoi);
    EXPECT_EQ(pic.isr(), 0x00);
    pic.write(kCommand, kEoi);  // nothing in service: no effect
    EXPECT_EQ(pic.isr(), 0x00);
}

TEST_F(PicTest, Ocw3SelectsWhatPort20hReads) {
    raise(pic, 4);
    raise(pic, 6);
    pic.acknowledge();  // IRQ 4
    pic.write(kCommand, kReadIrr);
    EXPECT_EQ(pic.read(kCommand), 0x40);
    pic.write(kCommand, kReadIsr);
    EXPECT_EQ(pic.read(kCommand), 0x10);
    pic.write(kCommand, kEoi);  // an EOI does not change the selection
    EXPECT_EQ(pic.read(kCommand), 0x00);
    pic.write(kCommand, kReadIrr);
    EXPECT_EQ(pic.read(kCommand), 0x40);
}

TEST_F(PicTest, RequestWithdrawnBeforeItIsTakenIsDropped) {
    raise(pic, 4);
    ASSERT_EQ(pic.pending_irq(), 4);
    pic.set_input(4, false);
    EXPECT_EQ(pic.irr(), 0x00);
    EXPECT_EQ(pic.pending_irq(), -1);
    // Masked meanwhile, the same: nothing is left to deliver on unmasking.
    pic.write(kMask, 0x10);
    raise(pic, 4);
    pic.set_input(4, false);
    pic.write(kMask, 0x00);
    EXPECT_EQ(pic.pending_irq(), -1);
}

TEST_F(PicTest, RequestGoneBeforeTheAcknowledgeGivesTheDefaultIr7) {
    raise(pic, 3);
    ASSERT_EQ(pic.pending_irq(), 3);  // INT is up
    pic.set_input(3, false);
    EXPECT_EQ(pic.acknowledge(), 0x0F);
    EXPECT_EQ(pic.isr(), 0x00);  // nothing is put in service: its handler sends no EOI
}

TEST_F(PicTest, CommandsItDoesNotModelAreIgnoredAndToldOnce) {
    struct Case {
        std::uint8_t command;
        const char* told;
    };
    for (const Case& c : std::to_array<Case>({{0xA0, "rotation"},  // rotate on non-specific EOI
                                              {0xC3, "rotation"},  // set priority
                                              {0x64, "specific EOI"},
                                              {0x0C, "poll"},
                                              {0x68, "special mask"}})) {
        Pic fresh;
        std::vector<std::string> told;
        fresh.set_report([&](const char* what) { told.push_back(what); });
        fresh.write(kMask, 0x00);
        fresh.set_input(4, true);
        fresh.acknowledge();
        fresh.write(kCommand, c.command);
        fresh.write(kCommand, c.command);
        ASSERT_EQ(told.size(), 1u) << int(c.command);
        EXPECT_NE(told[0].find(c.told), std::string::npos) << told[0];
        EXPECT_EQ(fresh.isr(), 0x10) << int(c.command);  // no EOI of any kind took place
    }
}

TEST_F(PicTest, MaskWriteDoesNotDropALatchedRequest) {
    raise(pic, 5);
    pic.write(kMask, 0xFF);
    pic.write(kMask, 0x00);
    EXPECT_EQ(pic.acknowledge(), 0x0D);
}

// Each sequence is as long as its ICW1 says: the next write to 21h is the
// mask. ICW1 leaves nothing masked; ICW2's bits 7-3 give the vector of IRQ 0.
TEST(PicInitialisation, SequenceSetsTheVectorsAndThenTheMaskTakesWrites) {
    struct Case {
        std::vector<std::uint8_t> words;
        int irq0_vector;
    };
    for (const Case& c : std::to_array<Case>({
             {kBiosSequence, 0x08},
             {{0x11, 0x20, 0x04, 0x01}, 0x20},  // moved to 20h..27h
             {{0x13, 0x50, 0x01}, 0x50},        // single: no ICW3
             {{0x10, 0x68, 0x04}, 0x68},        // no IC4: no ICW4
             {{0x12, 0x78}, 0x78},              // single without IC4: ICW2 alone
             {{0x11, 0x0F, 0x04, 0x01}, 0x08},  // bits 2-0 are the level's, not ICW2's
         })) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Pic pic;
        initialise(pic, c.words);
        EXPECT_EQ(pic.read(kMask), 0x00);
        pic.write(kMask, 0x10);  // OCW1: IRQ 4 masked
        EXPECT_EQ(pic.read(kMask), 0x10);
        raise(pic, 4);
        raise(pic, 3);
        EXPECT_EQ(pic.acknowledge(), c.irq0_vector + 3);
        pic.write(kCommand, kEoi);
        EXPECT_EQ(pic.pending_irq(), -1);
        EXPECT_EQ(pic.acknowledge(), c.irq0_vector + 7);  // the default IR7
    }
}

TEST_F(PicTest, Icw1EndsWhatIsInServiceSoItNoLongerBlocks) {
    raise(pic, 3);
    pic.acknowledge();
    raise(pic, 4);
    ASSERT_EQ(pic.pending_irq(), -1);
    initialise(pic, kBiosSequence);
    EXPECT_EQ(pic.isr(), 0x00);
    raise(pic, 4);
    EXPECT_EQ(pic.pending_irq(), 4);
}

// The edge sense is reset: after ICW1 an input must go from low to high to
// request, both one that requested before and one held high since.
TEST_F(PicTest, Icw1DropsRequestsAndWantsANewEdge) {
    pic.set_input(4, true);
    initialise(pic, kBiosSequence);
    EXPECT_EQ(pic.irr(), 0x00);
    pic.set_input(4, true);
    EXPECT_EQ(pic.pending_irq(), -1);
    pic.set_input(4, false);
    pic.set_input(4, true);
    EXPECT_EQ(pic.pending_irq(), 4);
}

TEST_F(PicTest, Icw1SelectsTheIrrForReadsAndOcw3StillSelectsTheIsr) {
    pic.write(kCommand, kReadIsr);
    initialise(pic, kBiosSequence);
    raise(pic, 5);
    raise(pic, 6);
    pic.acknowledge();  // IRQ 5
    EXPECT_EQ(pic.read(kCommand), 0x40);
    pic.write(kCommand, kReadIsr);
    EXPECT_EQ(pic.read(kCommand), 0x20);
}

// ICW4 bit 1: the acknowledge itself ends the interrupt.
TEST_F(PicTest, AutoEoiPutsNothingInService) {
    initialise(pic, {0x11, 0x08, 0x04, 0x03});
    raise(pic, 4);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
    EXPECT_EQ(pic.isr(), 0x00);
    raise(pic, 4);
    EXPECT_EQ(pic.pending_irq(), 4);  // no EOI was needed
}

// Modes the model leaves out are told, each once however often chosen; the
// ones it carries out (or that change nothing here) are not.
TEST(PicInitialisation, ModesItDoesNotModelAreToldOnce) {
    struct Case {
        std::vector<std::uint8_t> words;
        const char* told;  // nullptr: nothing
    };
    for (const Case& c : std::to_array<Case>({
             {kBiosSequence, nullptr},
             {{0x13, 0x08, 0x03}, nullptr},                  // auto-EOI
             {{0x13, 0x08, 0x0D}, nullptr},                  // buffered master
             {{0x19, 0x08, 0x04, 0x01}, "level-triggered"},  // LTIM
             {{0x12, 0x08}, "8080"},                         // no ICW4: its bits are zero
             {{0x13, 0x08, 0x00}, "8080"},                   // uPM clear
             {{0x13, 0x08, 0x11}, "special fully nested"},   // SFNM
         })) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Pic pic;
        std::vector<std::string> told;
        pic.set_report([&](const char* what) { told.push_back(what); });
        initialise(pic, c.words);
        initialise(pic, c.words);
        if (!c.told) {
            EXPECT_EQ(told, std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(c.told), std::string::npos) << told[0];
    }
}

// The CPU takes its vector from the 8259: a program that moves the master's
// vectors has the timer's IRQ 0 enter its own handler, not the BIOS's.
int g_moved_timer_ticks = 0;
void moved_timer_handler() {
    ++g_moved_timer_ticks;
    outportb(0x20, 0x20);
}

TEST(PicInitialisation, TheMachineDispatchesWithTheVectorsOfIcw2) {
    MachineConfig config;
    config.start_ticks = 0;
    Machine m(config);
    g_moved_timer_ticks = 0;
    m.run([&] {
        setvect(0x50, &moved_timer_handler);
        outportb(0x20, 0x11);
        for (std::uint8_t word : std::to_array<std::uint8_t>({0x50, 0x04, 0x01})) outportb(0x21, word);
        outportb(0x21, 0xFE);  // only the timer
        while (g_moved_timer_ticks < 2 && m.clock().now() < seconds(1)) cpu_loop_pass();
        return 0;
    });
    EXPECT_EQ(g_moved_timer_ticks, 2);
    EXPECT_EQ(m.tick_count(), 0u);  // the BIOS's handler at 08h never ran
}

}  // namespace
}  // namespace pc
