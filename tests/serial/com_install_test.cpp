// Installing and removing the serial driver: what it programs in the UART,
// the 8259 and the vector table, in which order, and what it restores.

#include <array>

#include "tests/serial/serial_rig.h"

namespace serial_test {
namespace {

// The 8259's mask register, where a set bit blocks that IRQ.
constexpr std::uint16_t kPicMask = 0x21;

// Ports 3 and 4 have no UART in the default configuration, and installing there would fail with 2.
pc::MachineConfig all_ports() {
    pc::MachineConfig config = default_config();
    config.uarts = {true, true, true, true};
    return config;
}

// COM1 and COM3 share IRQ 4 (mask bit 10h, vector 0Ch), COM2 and COM4 share IRQ 3 (08h, 0Bh). The
// found_ values are put in the UART beforehand, to be recognised when they are restored.
struct PortCase {
    std::int16_t port;
    std::uint16_t base;
    int vector;
    std::uint8_t irq_bit;
    std::uint8_t found_mcr;
    std::uint8_t found_ier;
};

class InstallOnPort : public testing::TestWithParam<PortCase> {};

TEST_P(InstallOnPort, ProgramsTheUartHooksTheVectorAndRestoresAll) {
    const PortCase& c = GetParam();
    Rig rig(all_ports());
    const std::uint16_t base = c.base;
    rig.machine.ports().write(std::uint16_t(base + kMcr), c.found_mcr);
    rig.machine.ports().write(std::uint16_t(base + kIer), c.found_ier);
    const std::uint8_t found_mask = rig.machine.pic().imr();
    const InterruptHandler found_vector = rig.machine.vector(c.vector);
    // If the driver's handler were already in place, the later check that installation hooked it
    // would prove nothing.
    ASSERT_NE(found_vector, &com_isr);

    rig.run([&] {
        // A failing ASSERT inside the lambda leaves the lambda, not the test body, so code after
        // run() would still execute.
        ASSERT_EQ(com_install(c.port), 0);
        const ComState& s = com_state();
        EXPECT_EQ(s.com_installed, 1);
        EXPECT_EQ(s.data_port, base);
        EXPECT_EQ(s.ier_port, base + 1);
        EXPECT_EQ(s.iir_port, base + 2);
        EXPECT_EQ(s.lcr_port, base + 3);
        EXPECT_EQ(s.mcr_port, base + 4);
        EXPECT_EQ(s.lsr_port, base + 5);
        EXPECT_EQ(s.msr_port, base + 6);
        EXPECT_EQ(s.com_vector, c.vector);
        EXPECT_EQ(s.irq_bit, c.irq_bit);
        EXPECT_EQ(s.saved_ier, c.found_ier);
        EXPECT_EQ(s.saved_mcr, c.found_mcr);
        EXPECT_EQ(s.saved_pic_mask, found_mask);
        EXPECT_EQ(s.saved_vector, found_vector);

        // Received-data interrupts are the one kind enabled, and line control 03h is 8 data bits,
        // no parity and one stop bit.
        EXPECT_EQ(rig.reg(base + kIer), 0x01);
        EXPECT_EQ(rig.reg(base + kLcr), 0x03);
        // DTR, bit 0, is kept as found, while RTS and OUT2 (0Ah) are set and the other bits
        // dropped. A found 1Fh gives 0Bh; a found 06h gives 0Ah.
        EXPECT_EQ(rig.reg(base + kMcr), (c.found_mcr & 0x01) | 0x0A);
        EXPECT_EQ(rig.machine.pic().imr(), found_mask & ~c.irq_bit);
        EXPECT_EQ(rig.machine.vector(c.vector), &com_isr);

        // Changes the modem control register after installation, so the check after removal shows
        // that the found value comes back and not the current one.
        com_dtr_on();
        EXPECT_EQ(rig.reg(base + kMcr), 0x0B);

        com_remove();
        EXPECT_EQ(com_state().com_installed, 0);
        EXPECT_EQ(rig.reg(base + kMcr), c.found_mcr);
        EXPECT_EQ(rig.reg(base + kIer), c.found_ier);
        EXPECT_EQ(rig.reg(base + kLcr), 0x03);  // the line keeps its last format
        EXPECT_EQ(rig.machine.pic().imr(), found_mask);
        EXPECT_EQ(rig.machine.vector(c.vector), found_vector);
    });
}

INSTANTIATE_TEST_SUITE_P(Ports, InstallOnPort,
                         testing::Values(PortCase{1, 0x3F8, 0x0C, 0x10, 0x00, 0x00},
                                         PortCase{2, 0x2F8, 0x0B, 0x08, 0x01, 0x00},
                                         PortCase{3, 0x3E8, 0x0C, 0x10, 0x1F, 0x0F},
                                         PortCase{4, 0x2E8, 0x0B, 0x08, 0x06, 0x02}));

TEST(ComInstall, TakesItsStepsInOrderWithTheIrqMaskedMeanwhile) {
    Rig rig;
    rig.machine.ports().write(kCom1 + kMcr, 0x01);  // DTR left on by whoever ran before
    const InterruptHandler found_vector = rig.machine.vector(kCom1Vector);
    rig.run([&] {
        // Written before spying starts, so it does not show up in the recorded accesses.
        outportb(kPicMask, 0xA8);  // IRQ 4 unmasked before installation
        rig.spy_on_ports();
        ASSERT_EQ(com_install(1), 0);
    });
    // The first three accesses probe for a UART by writing 0 to the interrupt enable register and
    // reading it back. Then IRQ 4 is masked, A8h | 10h = B8h, and it stays so until the last
    // write, after the UART has been set up.
    const std::vector<Access> expected = {
        R(kCom1 + kIer, 0x00),        W(kCom1 + kIer, 0x00),        R(kCom1 + kIer, 0x00),
        R(kPicMask, 0xA8, false),     W(kPicMask, 0xB8, false),     W(kCom1 + kLcr, 0x03),
        R(kCom1 + kMcr, 0x01, false), W(kCom1 + kMcr, 0x0B, false), W(kCom1 + kIer, 0x01),
        R(kPicMask, 0xB8, false),     W(kPicMask, 0xA8, false),
    };
    // An ASSERT, because the loop below relies on the accesses being the ones listed.
    ASSERT_EQ(rig.accesses, expected);
    // The vector is exchanged between masking the IRQ and programming the UART.
    for (std::size_t i = 0; i < rig.accesses.size(); ++i)
        EXPECT_EQ(rig.accesses[i].vector, i < 5 ? found_vector : &com_isr) << "access " << i;
}

TEST(ComInstall, RejectsPortNumbersOutsideOneToFourWithoutTouchingAnything) {
    // Includes both ends of the 16-bit range, where a port number used as an index before the
    // check would reach far outside a table.
    for (std::int16_t port : std::to_array<std::int16_t>({0, 5, -1, -32768, 32767})) {
        Rig rig;
        const InterruptHandler found_vector = rig.machine.vector(kCom1Vector);
        rig.run([&] {
            rig.spy_on_ports();
            EXPECT_EQ(com_install(port), 1) << port;
        });
        EXPECT_TRUE(rig.accesses.empty()) << port;
        EXPECT_EQ(com_state().com_installed, 0);
        EXPECT_EQ(rig.machine.vector(kCom1Vector), found_vector);
        // No port uses vector 0Dh, so finding both equal shows that vector 0Bh was not hooked for
        // COM2 or COM4.
        EXPECT_EQ(rig.machine.vector(0x0B), rig.machine.vector(0x0D));
    }
}

TEST(ComInstall, ASecondInstallationIsRefusedBeforeItLooksAtThePort) {
    Rig rig;
    rig.run([&] {
        ASSERT_EQ(com_install(1), 0);
        const InterruptHandler saved = com_state().saved_vector;
        const InterruptHandler com2_vector = rig.machine.vector(0x0B);
        // The spy starts after the first installation, so any access it records belongs to a
        // refused call.
        rig.spy_on_ports();
        EXPECT_EQ(com_install(1), 3);
        EXPECT_EQ(com_install(2), 3);
        EXPECT_EQ(com_install(0), 3);  // the installed check comes first
        EXPECT_TRUE(rig.accesses.empty());
        EXPECT_EQ(rig.machine.vector(kCom1Vector), &com_isr);
        EXPECT_EQ(rig.machine.vector(0x0B), com2_vector);
        // Saving the vector a second time would store com_isr itself, and removal would then put
        // the driver's own handler back.
        EXPECT_EQ(com_state().saved_vector, saved);
        EXPECT_EQ(com_state().data_port, kCom1);
    });
}

TEST(ComInstall, APortWithoutUartGivesTwoAndLeavesThe8259AndVectorAlone) {
    for (std::int16_t port : std::to_array<std::int16_t>({3, 4})) {
        Rig rig;  // UARTs at COM1 and COM2 only
        const std::uint16_t base = pc::Machine::kComBase[port - 1];
        const int vector = port == 3 ? 0x0C : 0x0B;
        const InterruptHandler found_vector = rig.machine.vector(vector);
        const std::uint8_t found_mask = rig.machine.pic().imr();
        rig.run([&] {
            // The spy is given this port's vector, as the accesses record the handler in place
            // when they happen.
            rig.spy_on_ports(vector);
            EXPECT_EQ(com_install(port), 2);
        });
        // With no UART the bus reads FFh. The register still reads FFh after 0 was written to it,
        // so the probe fails and nothing further is accessed.
        const std::vector<Access> expected = {R(base + kIer, 0xFF), W(base + kIer, 0x00), R(base + kIer, 0xFF)};
        EXPECT_EQ(rig.accesses, expected);
        EXPECT_EQ(com_state().com_installed, 0);
        // The port addresses are filled in even when installation fails, so com_installed, not
        // data_port, tells whether the driver may be used.
        EXPECT_EQ(com_state().data_port, base);
        EXPECT_EQ(rig.machine.pic().imr(), found_mask);
        EXPECT_EQ(rig.machine.vector(vector), found_vector);
    }
}

// Every call an uninstalled driver gets: none may reach a port.
void call_everything_uninstalled() {
    com_remove();
    com_set_baud(28800);
    com_set_line(0, 1);
    com_dtr_on();
    com_dtr_off();
    com_put(0x41);
    com_put_string("AT");
    EXPECT_EQ(com_get(), -1);
    // Room and idle both read as true, so a caller looping until it can send or until sending is
    // done does not hang without a driver.
    EXPECT_EQ(com_tx_room(), 1);
    EXPECT_EQ(com_tx_idle(), 1);
    EXPECT_EQ(com_rx_empty(), 1);
    EXPECT_EQ(com_carrier(), 0);
    com_flush_tx();
    com_flush_rx();
}

TEST(ComUninstalled, EveryCallIsHarmlessAndReachesNoPort) {
    Rig rig;
    rig.run([&] {
        rig.spy_on_ports();
        call_everything_uninstalled();
        // Gives bytes wrongly queued by the calls time to show up on the line.
        rig.wait_for(10 * kCharTime);
    });
    EXPECT_TRUE(rig.accesses.empty());
    EXPECT_TRUE(rig.line.sent().empty());
}

TEST(ComUninstalled, AfterRemovalTheOldPortIsNoLongerTouched) {
    Rig rig;
    rig.run([&] {
        rig.open_port();
        // These bytes are received but never read, so com_get() returning -1 after removal shows
        // that it looks at the installed state and not just at the ring.
        rig.line.send({0x31, 0x32});
        rig.settle();
        com_remove();
        const std::uint16_t divisor = rig.divisor();
        rig.spy_on_ports();
        call_everything_uninstalled();
        rig.wait_for(10 * kCharTime);
        EXPECT_TRUE(rig.accesses.empty());
        EXPECT_EQ(rig.divisor(), divisor);
    });
    EXPECT_TRUE(rig.line.sent().empty());
}

TEST(ComInstall, AfterNoUartTheDriverBehavesAsUninstalled) {
    Rig rig;
    rig.run([&] {
        // The failed installation has still stored COM3's addresses, so each call must be stopped
        // by the installed check.
        ASSERT_EQ(com_install(3), 2);
        rig.spy_on_ports();
        call_everything_uninstalled();
    });
    EXPECT_TRUE(rig.accesses.empty());
}

// Removal puts back just the port's own bit and leaves the others as it finds them. For the first
// case, B8h becomes A8h on installation, the flip of 82h makes it 2Ah, and removal sets bit 10h
// again for 3Ah.
struct MaskCase {
    std::int16_t port;
    std::uint8_t before;      // the 8259 mask before installation
    std::uint8_t changed;     // bits someone else flips while installed
    std::uint8_t after;       // the mask after removal
};

class RemoveMask : public testing::TestWithParam<MaskCase> {};

TEST_P(RemoveMask, RestoresOnlyThePortsOwnBit) {
    const MaskCase& c = GetParam();
    Rig rig;
    rig.run([&] {
        outportb(kPicMask, c.before);
        ASSERT_EQ(com_install(c.port), 0);
        // The flip may include the port's own bit, as with 11h and 48h; removal must still return
        // that bit to its state before installation.
        outportb(kPicMask, std::uint8_t(inportb(kPicMask) ^ c.changed));
        com_remove();
        EXPECT_EQ(inportb(kPicMask), c.after);
    });
}

INSTANTIATE_TEST_SUITE_P(Masks, RemoveMask,
                         testing::Values(MaskCase{1, 0xB8, 0x82, 0x3A},    // IRQ 4 masked again, 7 and 1 keep theirs
                                         MaskCase{1, 0xA8, 0x11, 0xA9},    // IRQ 4 was unmasked: unmasked again
                                         MaskCase{2, 0xB8, 0x01, 0xB9},    // IRQ 3 masked again, IRQ 0 keeps its mask
                                         MaskCase{2, 0xB0, 0x48, 0xF0}));  // IRQ 3 was unmasked and stays so

TEST(ComRemove, RestoresMcrIerAndTheVectorWithTheIrqMaskedThenThe8259Bit) {
    Rig rig;
    rig.machine.ports().write(kCom1 + kMcr, 0x04);
    const InterruptHandler found_vector = rig.machine.vector(kCom1Vector);
    rig.run([&] {
        outportb(kPicMask, 0xA8);
        // Leaves the port installed and its speed set; the divisor check at the end relies on
        // that.
        rig.open_port();
        rig.spy_on_ports();
        com_remove();
    });
    // The IRQ is masked first, so no interrupt can arrive while the UART registers and the vector
    // belong partly to the driver and partly to the previous owner.
    const std::vector<Access> expected = {R(kPicMask, 0xA8, false), W(kPicMask, 0xB8, false),
                                          W(kCom1 + kMcr, 0x04),    W(kCom1 + kIer, 0x00),
                                          R(kPicMask, 0xB8, false), W(kPicMask, 0xA8, false)};
    ASSERT_EQ(rig.accesses, expected);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rig.accesses[i].vector, &com_isr) << "access " << i;
    // The IRQ is unmasked again only once the vector is back.
    for (std::size_t i = 4; i < 6; ++i) EXPECT_EQ(rig.accesses[i].vector, found_vector) << "access " << i;
    EXPECT_EQ(rig.machine.vector(kCom1Vector), found_vector);
    EXPECT_EQ(rig.divisor(), 4);  // the divisor keeps its last value
}

TEST(ComRemove, LeavesInterruptsOfThePreviousOwnerToItsHandler) {
    Rig rig;
    // The previous owner ran the port with every interrupt enabled.
    rig.machine.ports().write(kCom1 + kMcr, 0x0B);
    rig.machine.ports().write(kCom1 + kIer, 0x0F);
    // Static because the handler has to be a lambda without captures to convert to a plain
    // function pointer. It is reset below since it would keep its value if the test ran again in
    // the same process.
    static int previous_handler_entries;
    previous_handler_entries = 0;
    rig.run([&] {
        outportb(kPicMask, 0xA8);
        setvect(kCom1Vector, [] {
            ++previous_handler_entries;
            // Sends end of interrupt to the 8259, which otherwise holds back further interrupts of
            // this and lower priority.
            outportb(0x20, 0x20);
        });
        rig.open_port();
        rig.line.send({0x61});
        rig.settle();
        com_remove();
        rig.wait_for(kCharTime);
    });
    EXPECT_EQ(rig.reg(kCom1 + kIer), 0x0F);
    EXPECT_EQ(rig.reg(kCom1 + kMcr), 0x0B);
    // Counts from setvect() to the end of the run. The byte 61h arrives while com_isr is hooked,
    // so it must not add an entry here.
    EXPECT_EQ(previous_handler_entries, 1);
    EXPECT_EQ(rig.machine.pic().imr(), 0xA8);
}

TEST(ComRemove, DoesNotWaitForQueuedBytes) {
    Rig rig;
    rig.run([&] {
        rig.open_port();
        for (int i = 0; i < 10; ++i) com_put(std::int16_t(0x30 + i));
        com_remove();
        // Twice the time ten characters need, so bytes still being sent from the ring after
        // removal would show up on the line.
        rig.wait_for(20 * kCharTime);
    });
    // At most the bytes already in the UART (holding and shift register) go out.
    EXPECT_LE(rig.line.sent().size(), 2u);
    EXPECT_EQ(rig.reg(kCom1 + kIer), 0x00);
}

TEST(ComInstall, AgainAfterRemovalStartsWithEmptyRings) {
    Rig rig;
    rig.run([&] {
        rig.open_port();
        rig.line.send({1, 2, 3});
        rig.settle();
        // Makes sure the ring really holds unread bytes, without which the zero counts after
        // reinstalling would mean nothing.
        ASSERT_EQ(com_state().rx_count, 3);
        com_remove();
        ASSERT_EQ(com_install(1), 0);
        EXPECT_EQ(com_state().rx_count, 0);
        EXPECT_EQ(com_state().rx_in, 0);
        EXPECT_EQ(com_state().rx_out, 0);
        EXPECT_EQ(com_get(), -1);
        EXPECT_EQ(rig.machine.vector(kCom1Vector), &com_isr);
        EXPECT_NE(com_state().saved_vector, &com_isr);  // not hooked onto itself
    });
}

}  // namespace
}  // namespace serial_test
