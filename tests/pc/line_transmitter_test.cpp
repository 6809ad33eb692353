// The far end's transmitter: one character time between stop bits, an extra
// delay before a byte (or a block) when asked, bytes held back while the UART has no room,
// and a stream that never pauses delivered whole and in order.

#include "pc/serial_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/fake_uart.h"
#include "tests/support/line_format.h"

namespace pc {
namespace {

class LineTransmitterTest : public ::testing::Test {
protected:
    LineTransmitterTest() { transmitter.attach(&uart); }

    Scheduler clock;
    test_support::FakeUart uart{clock};
    LineTransmitter transmitter{clock, k28800_8N1};
    const Time char_time = k28800_8N1.char_time();
};

TEST_F(LineTransmitterTest, StopBitsEndOneCharacterTimeApartAfterTheExtraDelay) {
    transmitter.send(0x11, microseconds(40));
    transmitter.send(0x22);
    transmitter.send(0x33);
    // A block: only its first byte waits the extra delay.
    const std::vector<std::uint8_t> block{0x44, 0x55};
    transmitter.send(block, microseconds(10));
    clock.advance_to(seconds(1));
    ASSERT_EQ(uart.bytes(), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(uart.arrivals[0].time, microseconds(40) + char_time);
    EXPECT_EQ(uart.arrivals[1].time, microseconds(40) + 2 * char_time);
    EXPECT_EQ(uart.arrivals[2].time, microseconds(40) + 3 * char_time);
    EXPECT_EQ(uart.arrivals[3].time, microseconds(50) + 4 * char_time);
    EXPECT_EQ(uart.arrivals[4].time, microseconds(50) + 5 * char_time);
    EXPECT_TRUE(transmitter.idle());
}

TEST_F(LineTransmitterTest, WaitingForRoomHoldsTheLineIdle) {
    LineTransmitter careful(clock, k28800_8N1, true);
    careful.attach(&uart);
    uart.room = false;
    careful.send(0x44);
    clock.advance_to(10 * char_time);
    EXPECT_TRUE(uart.arrivals.empty());
    EXPECT_EQ(careful.queued(), 1u);
    uart.room = true;
    clock.advance_to(11 * char_time);
    EXPECT_EQ(uart.bytes(), (std::vector<std::uint8_t>{0x44}));
}

TEST_F(LineTransmitterTest, StreamThatNeverPausesArrivesWholeAndInOrder) {
    // Two bytes queued for each one that arrives: the queue never runs empty.
    constexpr int kBytes = 20000;
    int sent = 0;
    while (sent < kBytes) {
        transmitter.send(std::uint8_t(sent++));
        transmitter.send(std::uint8_t(sent++));
        clock.advance_to(clock.now() + char_time);
    }
    EXPECT_GT(transmitter.queued(), 0u);
    clock.advance_to(clock.now() + kBytes * char_time);
    ASSERT_EQ(uart.arrivals.size(), std::size_t(kBytes));
    for (int i = 0; i < kBytes; ++i) ASSERT_EQ(uart.arrivals[std::size_t(i)].byte, std::uint8_t(i)) << i;
    EXPECT_TRUE(transmitter.idle());
}

}  // namespace
}  // namespace pc
