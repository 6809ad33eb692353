// The master 8259 against its documented behaviour: mask register at 21h,
// commands at 20h, edge-triggered requests, fixed priority with in-service
// blocking, non-specific EOI.

#include "pc/pic.h"

#include <gtest/gtest.h>

#include <array>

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

    void pulse(int irq) {
        pic.set_input(irq, true);
        pic.set_input(irq, false);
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
    pulse(4);
    EXPECT_EQ(pic.irr(), 0x10);  // the request is latched
    EXPECT_EQ(pic.pending_irq(), -1);
    EXPECT_EQ(pic.acknowledge(), -1);
    pic.write(kMask, 0x00);
    EXPECT_EQ(pic.pending_irq(), 4);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
}

TEST_F(PicTest, AcknowledgeMovesTheRequestInService) {
    pulse(3);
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
    pulse(4);
    pic.acknowledge();
    pulse(4);
    EXPECT_EQ(pic.irr(), 0x10);
    EXPECT_EQ(pic.pending_irq(), -1);  // its own level is in service
    pic.write(kCommand, kEoi);
    EXPECT_EQ(pic.pending_irq(), 4);
}

TEST_F(PicTest, LowerIrqNumberHasPriority) {
    pulse(4);
    pulse(3);
    pulse(0);
    EXPECT_EQ(pic.acknowledge(), 0x08);
    pic.write(kCommand, kEoi);
    EXPECT_EQ(pic.acknowledge(), 0x0B);
    pic.write(kCommand, kEoi);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
}

TEST_F(PicTest, InServiceLevelBlocksItselfAndLowerButNotHigher) {
    pulse(3);
    EXPECT_EQ(pic.acknowledge(), 0x0B);
    pulse(4);
    EXPECT_EQ(pic.pending_irq(), -1);
    pulse(1);
    EXPECT_EQ(pic.pending_irq(), 1);  // nests above IRQ 3
    EXPECT_EQ(pic.acknowledge(), 0x09);
    EXPECT_EQ(pic.isr(), 0x0A);
}

TEST_F(PicTest, MaskedInServiceLevelStillBlocksLowerLevels) {
    pulse(3);
    pic.acknowledge();
    pic.write(kMask, 0x08);
    pulse(4);
    EXPECT_EQ(pic.pending_irq(), -1);
}

TEST_F(PicTest, NonSpecificEoiClearsTheHighestInServiceBit) {
    pulse(4);
    pic.acknowledge();
    pulse(1);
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
    pulse(4);
    pulse(6);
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

TEST_F(PicTest, MaskWriteDoesNotDropALatchedRequest) {
    pulse(5);
    pic.write(kMask, 0xFF);
    pic.write(kMask, 0x00);
    EXPECT_EQ(pic.acknowledge(), 0x0D);
}

}  // namespace
}  // namespace pc
