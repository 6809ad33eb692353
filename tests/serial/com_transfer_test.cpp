// Moving bytes: com_put through the transmit ring and com_isr to the line,
// the line through com_isr and the receive ring to com_get.

#include "tests/serial/serial_rig.h"
#include "tests/support/line_format.h"

namespace serial_test {
namespace {

// Exercises both directions against a simulated UART, 8259 and far end, checking the bytes on the
// line as well as the ring indexes in com_state(). The transmit ring has 16 slots and the receive
// ring 4096, and several tests go just past those sizes to force a wrap or a wait. An empty
// transmit ring doesn't mean an idle UART, so tests wait some character times more before they
// compare what was sent. The handler tests look at its own port accesses instead, where an
// interrupt identification value with bit 0 set means nothing is pending.
constexpr std::uint8_t kIirNone = 0x01;

TEST(ComTransfer, ABytesRoundTripTakesTheCharacterTimesOf8N1At28800) {
    Rig rig;
    rig.line.echo();
    constexpr std::size_t kCount = 40;  // more than the transmit ring holds
    Bytes received;
    pc::Time started = 0;
    pc::Time finished = 0;
    rig.run([&] {
        rig.open_port();
        started = rig.now();
        for (std::size_t i = 0; i < kCount; ++i) {
            // Once 16 bytes are queued com_put waits for the handler. Echoes that arrive meanwhile
            // collect in the receive ring and are taken out by the loop below.
            com_put(pattern(i));
            // com_get gives 0 to 255 for a byte and -1 for none. The signed 16-bit variable keeps
            // the two apart, so a received 0xFF doesn't end the loop.
            for (std::int16_t c; (c = com_get()) >= 0;) received.push_back(std::uint8_t(c));
        }
        ASSERT_TRUE(rig.wait_until([&] {
            for (std::int16_t c; (c = com_get()) >= 0;) received.push_back(std::uint8_t(c));
            return received.size() == kCount;
        }));
        finished = rig.now();
    });

    Bytes expected;
    for (std::size_t i = 0; i < kCount; ++i) expected.push_back(pattern(i));
    EXPECT_EQ(received, expected);
    EXPECT_EQ(rig.line.heard(), expected);
    const auto& sent = rig.line.sent();
    ASSERT_EQ(sent.size(), kCount);
    // Back to back on the wire: 10 bits each at 115200 / 4.
    EXPECT_NEAR(double(sent[0].time - started), double(kCharTime), 20e3);
    for (std::size_t i = 1; i < kCount; ++i) {
        // Ten bits at 28800 baud take about 347 microseconds. A wider gap would mean the handler
        // refilled the UART too late.
        EXPECT_NEAR(double(sent[i].time - sent[i - 1].time), double(kCharTime), 100) << i;
        EXPECT_EQ(sent[i].format, k28800_8N1);
    }
    // The last echo follows the last byte out by one more character.
    pc::Time round_trip = finished - started;
    EXPECT_GE(round_trip, pc::Time(kCount + 1) * kCharTime);
    EXPECT_LE(round_trip, pc::Time(kCount + 1) * kCharTime + pc::microseconds(50));
}

TEST(ComTransfer, AByteInAnotherFormatIsNotReadByTheFarEnd) {
    Rig rig;
    rig.line.echo();
    rig.run([&] {
        rig.open_port();
        // Only the driver's side moves to 7E1. The far end stays at 8N1 and hears nothing, so its
        // echo has nothing to return.
        com_set_line(1, 1);
        com_put(0x41);
        rig.wait_for(5 * kCharTime);
    });
    ASSERT_EQ(rig.line.sent().size(), 1u);
    EXPECT_EQ(rig.line.sent()[0].format, (pc::LineFormat{28800, 7, 'E', 1}));
    EXPECT_EQ(rig.line.format(), k28800_8N1);
    EXPECT_TRUE(rig.line.heard().empty());
    EXPECT_EQ(com_state().rx_count, 0);
}

TEST(ComTransfer, TheSeventeenthByteQueuedGoesToSlotZero) {
    Rig rig;
    rig.run([&] {
        rig.open_port();
        for (std::size_t i = 0; i < 17; ++i) com_put(pattern(i));
        // The ring index wraps from 15 to 0. The first byte must have left that slot before, which
        // com_put makes sure of by waiting for room.
        EXPECT_EQ(com_state().tx_ring[0], pattern(16));
        EXPECT_EQ(com_state().tx_in, 1);
        // When the ring runs empty, up to two bytes are still in the UART, one waiting and one
        // shifting out. That is why a further wait follows.
        rig.wait_until([] { return com_tx_idle() == 1; });
        EXPECT_EQ(com_state().tx_out, 1);
        EXPECT_EQ(com_state().tx_count, 0);
        rig.wait_for(3 * kCharTime);
        // The transmit interrupt that found the ring empty stopped them.
        EXPECT_EQ(rig.reg(kCom1 + kIer), 0x01);
    });
    Bytes expected;
    for (std::size_t i = 0; i < 17; ++i) expected.push_back(pattern(i));
    EXPECT_EQ(rig.line.sent_bytes(), expected);
}

TEST(ComTransfer, ComPutWaitsForRoomWhileTheRingIsFull) {
    Rig rig;
    rig.run([&] {
        rig.open_port();
        // With nothing sending yet the ring fills: the UART stops at the 8259.
        outportb(0x21, std::uint8_t(inportb(0x21) | 0x10));
        // Mask bit 4 is IRQ4, the line of COM1. While it is set the handler can't run, so 16 is
        // the largest number of puts that return.
        for (int i = 0; i < 16; ++i) com_put(std::int16_t(i));
        EXPECT_EQ(com_tx_room(), 0);
        EXPECT_EQ(com_tx_idle(), 0);
        EXPECT_EQ(com_state().tx_count, 16);
        // Both a full and an empty ring have tx_in equal to tx_out, so tx_count is what tells them
        // apart.
        EXPECT_EQ(com_state().tx_in, com_state().tx_out);
        // The unmasking has to be a clock event. The com_put below doesn't return until the
        // handler has run, so a statement after it would come too late.
        rig.machine.clock().schedule_in(pc::milliseconds(5), [] {
            pc::Machine& m = pc::Machine::current();
            m.pic().write(1, std::uint8_t(m.pic().imr() & ~0x10));
        });
        const pc::Time before = rig.now();
        com_put(16);  // waits until the handler has sent a byte
        EXPECT_GE(rig.now() - before, pc::milliseconds(5));
        rig.wait_until([] { return com_tx_idle() == 1; });
        rig.wait_for(3 * kCharTime);
    });
    Bytes expected;
    for (int i = 0; i <= 16; ++i) expected.push_back(std::uint8_t(i));
    EXPECT_EQ(rig.line.sent_bytes(), expected);
}

TEST(ComTransfer, ComPutRestartsTransmitInterruptsAfterTheRingRanEmpty) {
    Rig rig;
    rig.run([&] {
        rig.open_port();
        com_put(0x55);
        rig.wait_for(3 * kCharTime);
        EXPECT_EQ(rig.reg(kCom1 + kIer), 0x01);
        rig.spy_on_ports();
        com_put(0xAA);
        rig.wait_for(3 * kCharTime);
        EXPECT_EQ(rig.reg(kCom1 + kIer), 0x01);
    });
    ASSERT_GE(rig.accesses.size(), 2u);
    // Bit 1 enables the transmit interrupt, so 0x01 becomes 0x03. With its holding register empty
    // the UART then raises that interrupt, and this gets sending going again.
    EXPECT_EQ(rig.accesses[0], R(kCom1 + kIer, 0x01, false));
    EXPECT_EQ(rig.accesses[1], W(kCom1 + kIer, 0x03, false));
    EXPECT_EQ(rig.line.sent_bytes(), (Bytes{0x55, 0xAA}));
}

TEST(ComTransfer, ComPutStringSendsUpToTheNul) {
    Rig rig;
    rig.run([&] {
        rig.open_port();
        // 0xFF is -1 where char is signed. It must still go out as a single byte and not be taken
        // for the end of the string.
        com_put_string("AT\r\xff");
        com_put_string("");
        rig.wait_for(10 * kCharTime);
    });
    EXPECT_EQ(rig.line.sent_bytes(), (Bytes{'A', 'T', '\r', 0xFF}));
}

// The three values are the ones easily mistaken for something else: 0xFF for -1, 0x00 for no byte,
// and 0x80 for a negative number.
TEST(ComTransfer, ComGetGivesEveryByteValueAndMinusOneWhenNoneWaits) {
    Rig rig;
    rig.run([&] {
        rig.open_port();
        EXPECT_EQ(com_get(), -1);
        EXPECT_EQ(com_rx_empty(), 1);
        rig.line.send({0xFF, 0x00, 0x80});
        rig.settle();
        EXPECT_EQ(com_rx_empty(), 0);
        EXPECT_EQ(com_get(), 255);
        EXPECT_EQ(com_get(), 0);
        EXPECT_EQ(com_get(), 128);
        EXPECT_EQ(com_get(), -1);
        EXPECT_EQ(com_rx_empty(), 1);
    });
}

// Sends pattern(from) up to but not including pattern(to), so a test can rebuild the expected
// bytes from their indexes.
void send_pattern(Rig& rig, std::size_t from, std::size_t to) {
    Bytes bytes;
    for (std::size_t i = from; i < to; ++i) bytes.push_back(pattern(i));
    rig.line.send(bytes);
}

TEST(ComReceive, AFullRingDropsFurtherBytesUntilOneIsTaken) {
    Rig rig;
    rig.run([&] {
        rig.open_port();
        // Of 4101 bytes the last five are lost, not the oldest. Storing 4096 brings rx_in round to
        // 0, where rx_out still stands.
        send_pattern(rig, 0, RX_RING_SIZE + 5);
        rig.settle();
        // A reference to the driver's live state: the checks further down rely on seeing changes
        // made after this line.
        const ComState& s = com_state();
        EXPECT_EQ(s.rx_count, RX_RING_SIZE);
        EXPECT_EQ(s.rx_in, 0);
        EXPECT_EQ(s.rx_out, 0);

        EXPECT_EQ(com_get(), pattern(0));
        rig.line.send({0xEE});
        rig.settle();
        EXPECT_EQ(s.rx_count, RX_RING_SIZE);
        // Taking pattern(0) freed slot 0, and rx_in already pointed there. The new byte lands in
        // the first slot, yet it is read last.
        EXPECT_EQ(s.rx_ring[0], 0xEE);
        rig.line.send({0xDD});  // the ring is full again: dropped
        rig.settle();

        Bytes out;
        for (std::int16_t c; (c = com_get()) >= 0;) out.push_back(std::uint8_t(c));
        Bytes expected;
        for (std::size_t i = 1; i < RX_RING_SIZE; ++i) expected.push_back(pattern(i));
        expected.push_back(0xEE);
        EXPECT_EQ(out, expected);
    });
}

TEST(ComReceive, TheByteAfterSlot4095GoesToSlotZero) {
    Rig rig;
    rig.run([&] {
        rig.open_port();
        send_pattern(rig, 0, RX_RING_SIZE + 1);
        // Three bytes are taken while the others are still arriving, so the 4097th finds room
        // instead of being dropped.
        rig.wait_until([] { return com_state().rx_count >= 10; });
        for (int i = 0; i < 3; ++i) EXPECT_EQ(com_get(), pattern(std::size_t(i)));
        rig.settle();
        const ComState& s = com_state();
        EXPECT_EQ(s.rx_ring[0], pattern(RX_RING_SIZE));
        // 4097 bytes stored put rx_in at 4097 - 4096 = 1. With three read, 4094 remain, which is
        // RX_RING_SIZE - 2. Reading those brings rx_out round to 1 as well.
        EXPECT_EQ(s.rx_in, 1);
        EXPECT_EQ(s.rx_out, 3);
        EXPECT_EQ(s.rx_count, RX_RING_SIZE - 2);
        std::size_t next = 3;
        for (std::int16_t c; (c = com_get()) >= 0; ++next) ASSERT_EQ(c, pattern(next)) << next;
        EXPECT_EQ(next, std::size_t(RX_RING_SIZE) + 1);
        EXPECT_EQ(s.rx_out, 1);
    });
}

TEST(ComFlush, TransmitFlushDropsQueuedBytesAndSendingGoesOnAfterwards) {
    Rig rig;
    rig.run([&] {
        rig.open_port();
        for (int i = 0; i < 10; ++i) com_put(std::int16_t(0x40 + i));
        com_flush_tx();
        EXPECT_EQ(com_tx_idle(), 1);
        EXPECT_EQ(com_state().tx_in, 0);
        EXPECT_EQ(com_state().tx_out, 0);
        rig.wait_for(10 * kCharTime);
        EXPECT_LE(rig.line.sent().size(), 2u);  // what the UART already held
        // Transmit interrupts are off again at this point, so the put below also shows that
        // sending restarts from a flushed ring.
        EXPECT_EQ(rig.reg(kCom1 + kIer), 0x01);
        rig.line.clear_sent();
        com_put(0x7A);
        rig.wait_for(3 * kCharTime);
    });
    EXPECT_EQ(rig.line.sent_bytes(), Bytes{0x7A});
}

TEST(ComFlush, ReceiveFlushEmptiesTheRingAndRestartsAtSlotZero) {
    Rig rig;
    rig.run([&] {
        rig.open_port();
        rig.line.send({1, 2, 3, 4, 5});
        rig.settle();
        EXPECT_EQ(com_get(), 1);
        // Five bytes were stored and one was read, so the indexes stood at 5 and 1. The flush sets
        // both to 0 and doesn't just move rx_out up to rx_in.
        com_flush_rx();
        EXPECT_EQ(com_get(), -1);
        EXPECT_EQ(com_state().rx_in, 0);
        EXPECT_EQ(com_state().rx_out, 0);
        rig.line.send({9});
        rig.settle();
        EXPECT_EQ(com_state().rx_ring[0], 9);
        EXPECT_EQ(com_get(), 9);
    });
}

TEST(ComCarrier, FollowsDataCarrierDetect) {
    Rig rig;  // a cable on COM1 (DCD on), nothing on COM2
    rig.run([&] {
        ASSERT_EQ(com_install(1), 0);
        EXPECT_EQ(com_carrier(), 1);
        rig.machine.uart(1)->set_modem_inputs({.cts = true, .dsr = true, .ri = false, .dcd = false});
        EXPECT_EQ(com_carrier(), 0);
        com_remove();
        EXPECT_EQ(com_carrier(), 0);
        // The carrier is raised again so that the 0 below can come only from the driver's removal
        // and not from the line.
        rig.machine.uart(1)->set_modem_inputs({.cts = true, .dsr = true, .ri = false, .dcd = true});
        EXPECT_EQ(com_carrier(), 0);  // uninstalled
        ASSERT_EQ(com_install(2), 0);
        EXPECT_EQ(com_carrier(), 0);
    });
}

// A 16550A that another program left with its FIFOs enabled reports IIR
// values the 16450 never does (0xC4, 0xCC for a character timeout, 0xC2,
// 0xC1): the handler must still serve them and end.
class FifoLeftOn : public testing::TestWithParam<std::uint8_t> {};

TEST_P(FifoLeftOn, TheHandlerStillMovesEveryByteAndEnds) {
    pc::MachineConfig config = default_config();
    config.uart_model = pc::UartModel::Uart16550A;
    Rig rig(config);
    // Reading this port gives the interrupt identification, while writing it sets FIFO control.
    // The write comes before the port is opened, as if left by an earlier program.
    rig.machine.ports().write(kCom1 + kIir, GetParam());  // FIFO control register
    constexpr std::size_t kCount = 40;
    Bytes received;
    rig.run([&] {
        rig.open_port();
        rig.spy_on_ports();
        send_pattern(rig, 0, kCount);
        // Twenty bytes overfill the 16-slot ring, so com_put has to wait for the handler while
        // bytes are also coming in.
        for (std::size_t i = 0; i < 20; ++i) com_put(pattern(100 + i));
        ASSERT_TRUE(rig.wait_until([&] {
            for (std::int16_t c; (c = com_get()) >= 0;) received.push_back(std::uint8_t(c));
            return received.size() == kCount && com_tx_idle() == 1;
        }));
        rig.wait_for(5 * kCharTime);
    });
    Bytes expected;
    for (std::size_t i = 0; i < kCount; ++i) expected.push_back(pattern(i));
    EXPECT_EQ(received, expected);
    Bytes expected_out;
    for (std::size_t i = 0; i < 20; ++i) expected_out.push_back(pattern(100 + i));
    EXPECT_EQ(rig.line.sent_bytes(), expected_out);

    int entries = 0, eois = 0;
    bool saw_fifo_values = false;
    // The handler reads the identification register until bit 0 is set, so counting those reads
    // counts its entries. A write of 0x20 to port 0x20 is the end-of-interrupt command. One is
    // needed for each entry: with none the 8259 holds back later interrupts, and a second could
    // end someone else's.
    for (const Access& a : rig.accesses) {
        if (!a.write && a.port == kCom1 + kIir) {
            if (a.value & kIirNone) ++entries;  // each entry ends on "nothing pending"
            // Both top bits are set while the FIFOs are on. If they never appeared, the test would
            // have run in plain 16450 mode and shown nothing.
            saw_fifo_values = saw_fifo_values || (a.value & 0xC0) == 0xC0;
        }
        if (a.write && a.port == 0x20 && a.value == 0x20) ++eois;
    }
    EXPECT_TRUE(saw_fifo_values);
    EXPECT_GT(entries, 0);
    EXPECT_EQ(eois, entries);
    EXPECT_EQ(rig.machine.pic().isr(), 0);
}

// Trigger level 1 (data interrupts 0xC4) and 14 (the tail comes as timeouts 0xCC).
INSTANTIATE_TEST_SUITE_P(TriggerLevels, FifoLeftOn, testing::Values(std::uint8_t{0x01}, std::uint8_t{0xC1}));

TEST(ComIsr, ServesLineStatusAndDataInOneEntryWithOneEoi) {
    Rig rig;
    rig.run([&] {
        rig.open_port();
        // Another program enabled line-status interrupts; the IRQ is held at
        // the 8259 while two bytes arrive, so the second overruns the first.
        outportb(kCom1 + kIer, 0x05);
        outportb(0x21, std::uint8_t(inportb(0x21) | 0x10));
        // Without a FIFO the receiver holds one unread byte, so 0x22 replaces 0x11 and the overrun
        // bit is set.
        rig.line.send({0x11, 0x22});
        rig.settle();
        // Spying starts before the mask is lifted, because the handler can run as soon as that
        // write is done.
        rig.spy_on_ports();
        outportb(0x21, std::uint8_t(inportb(0x21) & ~0x10));
        rig.wait_for(kCharTime);
        EXPECT_EQ(com_get(), 0x22);
        EXPECT_EQ(com_get(), -1);
    });
    // The handler runs with interrupts off and the test's own port writes with them on, so the
    // flag separates the two.
    std::vector<Access> handler;
    for (const Access& a : rig.accesses)
        if (!a.interrupts) handler.push_back(a);
    ASSERT_EQ(handler.size(), 6u);
    // Causes are reported by priority: 0x06 for line status, then 0x04 for data, then 0x01 for
    // none. Reading the status register clears the first and reading the data port the second. If
    // either read were skipped, its cause would stay pending and 0x01 would not be reached.
    EXPECT_EQ(handler[0], R(kCom1 + kIir, 0x06, false));
    EXPECT_FALSE(handler[1].write);
    EXPECT_EQ(handler[1].port, kCom1 + kLsr);
    EXPECT_EQ(handler[1].value & 0x02, 0x02);  // the overrun it cleared
    EXPECT_EQ(handler[2], R(kCom1 + kIir, 0x04, false));
    EXPECT_EQ(handler[3], R(kCom1, 0x22, false));
    EXPECT_EQ(handler[4], R(kCom1 + kIir, 0x01, false));
    EXPECT_EQ(handler[5], W(0x20, 0x20, false));
    EXPECT_EQ(rig.machine.pic().isr(), 0);
}

TEST(ComIsr, ServesAModemStatusChangeAndEnds) {
    Rig rig;
    rig.run([&] {
        rig.open_port();
        outportb(kCom1 + kIer, 0x09);  // modem-status interrupts, enabled behind the driver's back
        rig.spy_on_ports();
        rig.machine.uart(1)->set_modem_inputs({.cts = true, .dsr = true, .ri = false, .dcd = false});
        rig.wait_for(kCharTime);
        EXPECT_EQ(com_carrier(), 0);
    });
    std::vector<Access> handler;
    for (const Access& a : rig.accesses)
        if (!a.interrupts) handler.push_back(a);
    ASSERT_EQ(handler.size(), 4u);
    // Zero is a real cause here, a modem status change, since bit 0 clear means pending. A loop
    // that stopped on zero would leave it unserved.
    EXPECT_EQ(handler[0], R(kCom1 + kIir, 0x00, false));
    // Reading this register is what clears the cause, so the next identification read gives 0x01.
    // The carrier's own bit, 0x80, is clear because it has dropped.
    EXPECT_EQ(handler[1], R(kCom1 + 6, 0x38, false));  // CTS, DSR and the change of DCD
    EXPECT_EQ(handler[2], R(kCom1 + kIir, 0x01, false));
    EXPECT_EQ(handler[3], W(0x20, 0x20, false));
    EXPECT_EQ(rig.machine.pic().isr(), 0);
}

}  // namespace
}  // namespace serial_test
