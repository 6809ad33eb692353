// The master 8259A against its documented behaviour: mask register at 21h,
// commands at 20h, edge-triggered requests that last while the input stays
// high, the default IR7 for one gone before the acknowledge, fixed priority
// with in-service blocking, non-specific EOI, unmodelled commands told once.

#include "pc/pic.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace pc {
namespace {

constexpr std::uint16_t kCommand = 0;  // port 20h
constexpr std::uint16_t kMask = 1;     // port 21h
constexpr std::uint8_t kEoi = 0x20;
constexpr std::uint8_t kReadIrr = 0x0A;  // OCW3
constexpr std::uint8_t kReadIsr = 0x0B;

class PicTest : public ::testing::Test {
protected:
    void SetUp() override { pic.write(kMask, 0x00); }

    // A rising edge; the input then stays high, as a request must until the
    // CPU takes it.
    void raise(int irq) {
        pic.set_input(irq, false);
        pic.set_input(irq, true);
    }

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
    raise(4);
    EXPECT_EQ(pic.irr(), 0x10);  // the request is latched
    EXPECT_EQ(pic.pending_irq(), -1);
    EXPECT_EQ(pic.acknowledge(), 0x0F);  // without INT, only the default IR7
    EXPECT_EQ(pic.irr(), 0x10);
    pic.write(kMask, 0x00);
    EXPECT_EQ(pic.pending_irq(), 4);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
}

TEST_F(PicTest, AcknowledgeMovesTheRequestInService) {
    raise(3);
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
    raise(4);
    pic.acknowledge();
    raise(4);
    EXPECT_EQ(pic.irr(), 0x10);
    EXPECT_EQ(pic.pending_irq(), -1);  // its own level is in service
    pic.write(kCommand, kEoi);
    EXPECT_EQ(pic.pending_irq(), 4);
}

TEST_F(PicTest, LowerIrqNumberHasPriority) {
    raise(4);
    raise(3);
    raise(0);
    EXPECT_EQ(pic.acknowledge(), 0x08);
    pic.write(kCommand, kEoi);
    EXPECT_EQ(pic.acknowledge(), 0x0B);
    pic.write(kCommand, kEoi);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
}

TEST_F(PicTest, InServiceLevelBlocksItselfAndLowerButNotHigher) {
    raise(3);
    EXPECT_EQ(pic.acknowledge(), 0x0B);
    raise(4);
    EXPECT_EQ(pic.pending_irq(), -1);
    raise(1);
    EXPECT_EQ(pic.pending_irq(), 1);  // nests above IRQ 3
    EXPECT_EQ(pic.acknowledge(), 0x09);
    EXPECT_EQ(pic.isr(), 0x0A);
}

TEST_F(PicTest, MaskedInServiceLevelStillBlocksLowerLevels) {
    raise(3);
    pic.acknowledge();
    pic.write(kMask, 0x08);
    raise(4);
    EXPECT_EQ(pic.pending_irq(), -1);
}

TEST_F(PicTest, NonSpecificEoiClearsTheHighestInServiceBit) {
    raise(4);
    pic.acknowledge();
    raise(1);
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
    raise(4);
    raise(6);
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
    raise(4);
    ASSERT_EQ(pic.pending_irq(), 4);
    pic.set_input(4, false);
    EXPECT_EQ(pic.irr(), 0x00);
    EXPECT_EQ(pic.pending_irq(), -1);
    // Masked meanwhile, the same: nothing is left to deliver on unmasking.
    pic.write(kMask, 0x10);
    raise(4);
    pic.set_input(4, false);
    pic.write(kMask, 0x00);
    EXPECT_EQ(pic.pending_irq(), -1);
}

TEST_F(PicTest, RequestGoneBeforeTheAcknowledgeGivesTheDefaultIr7) {
    raise(3);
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
    for (const Case& c : std::to_array<Case>({{0x11, "initialisation"},
                                              {0xA0, "rotation"},  // rotate on non-specific EOI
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
    raise(5);
    pic.write(kMask, 0xFF);
    pic.write(kMask, 0x00);
    EXPECT_EQ(pic.acknowledge(), 0x0D);
}

}  // namespace
}  // namespace pc
