#pragma once

#include <bit>
#include <cstdint>

#include "pc/port_bus.h"

namespace pc {

// The master 8259 as the BIOS leaves it: vectors 08h..0Fh, edge-triggered
// inputs, fully nested priority (IRQ 0 highest), non-specific EOI.
// Port 20h takes commands (EOI, OCW3 read select), port 21h is the mask.
class Pic : public IoDevice {
public:
    static constexpr int kVectorBase = 0x08;

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;

    // The level of input `irq`; a rising edge sets its request bit.
    void set_input(int irq, bool level);

    // The IRQ that would be delivered now, or -1.
    int pending_irq() const {
        unsigned requests = irr_ & ~imr_ & 0xFFu;
        if (requests == 0) return -1;
        // A level at or above the highest request in service holds it back.
        int irq = std::countr_zero(requests);
        return std::countr_zero(unsigned(isr_) | 0x100u) <= irq ? -1 : irq;
    }
    // The CPU takes the pending interrupt: request -> in service. Returns its vector.
    int acknowledge();

    std::uint8_t imr() const { return imr_; }
    std::uint8_t irr() const { return irr_; }
    std::uint8_t isr() const { return isr_; }

private:
    void end_of_interrupt();

    std::uint8_t imr_ = 0xB8;  // the BIOS leaves timer, keyboard, cascade and IRQ 6 unmasked
    std::uint8_t irr_ = 0;
    std::uint8_t isr_ = 0;
    std::uint8_t inputs_ = 0;
    bool read_isr_ = false;
};

}  // namespace pc
