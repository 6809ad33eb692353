#pragma once

#include <bit>
#include <cstdint>
#include <functional>

#include "pc/port_bus.h"

namespace pc {

// The master 8259A as the BIOS leaves it: vectors 08h..0Fh, edge-triggered
// inputs, fully nested priority (IRQ 0 highest), non-specific EOI.
// Port 20h takes commands (EOI, OCW3 read select), port 21h is the mask.
//
// Edge-triggered, as its datasheet has it: a rising edge requests, and the
// request lasts only while the input stays high. One that goes away before
// the CPU takes it is dropped; one that goes away between the INT it raised
// and the CPU's acknowledge gives the default IR7 (a spurious interrupt, with
// nothing put in service).
class Pic : public IoDevice {
public:
    static constexpr int kVectorBase = 0x08;
    static constexpr int kSpuriousIrq = 7;

    // Port 20h commands.
    static constexpr std::uint8_t kIcw1 = 0x10;              // begins initialisation
    static constexpr std::uint8_t kOcw3 = 0x08;              // with kIcw1 clear: OCW3, else OCW2
    static constexpr std::uint8_t kOcw3ReadRegister = 0x02;  // RR: RIS selects what 20h reads
    static constexpr std::uint8_t kOcw3ReadIsr = 0x01;       // RIS
    static constexpr std::uint8_t kOcw3Poll = 0x04;          // P
    static constexpr std::uint8_t kOcw3SpecialMask = 0x40;   // ESMM
    static constexpr std::uint8_t kOcw2Eoi = 0x20;           // EOI
    static constexpr std::uint8_t kOcw2Specific = 0x40;      // SL: the level in bits 0-2
    static constexpr std::uint8_t kOcw2Rotate = 0x80;        // R

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;

    // The level of input `irq`: a rising edge requests, a low level withdraws
    // a request not yet acknowledged.
    void set_input(int irq, bool level) {
        std::uint8_t bit = std::uint8_t(1u << irq);
        if (level) {
            if (!(inputs_ & bit)) irr_ |= bit;
            inputs_ |= bit;
        } else {
            irr_ &= std::uint8_t(~bit);
            inputs_ &= std::uint8_t(~bit);
        }
    }

    // The IRQ that would be delivered now (the INT line is up), or -1.
    int pending_irq() const {
        unsigned requests = irr_ & ~imr_ & 0xFFu;
        if (requests == 0) return -1;
        // A level at or above the highest request in service holds it back.
        int irq = std::countr_zero(requests);
        return std::countr_zero(unsigned(isr_) | 0x100u) <= irq ? -1 : irq;
    }
    // The CPU takes the interrupt it saw pending: request -> in service.
    // Returns its vector, the IR7 vector if the request went away meanwhile.
    int acknowledge();

    // Commands this model does not carry out (rotation, specific EOI, polling,
    // special mask, re-initialisation) are ignored and told here, each once.
    void set_report(std::function<void(const char*)> report) { report_ = std::move(report); }

    std::uint8_t imr() const { return imr_; }
    std::uint8_t irr() const { return irr_; }
    std::uint8_t isr() const { return isr_; }

private:
    void end_of_interrupt();
    void unsupported(int kind, const char* what);

    std::uint8_t imr_ = 0xB8;  // the BIOS leaves timer, keyboard, cascade and IRQ 6 unmasked
    std::uint8_t irr_ = 0;
    std::uint8_t isr_ = 0;
    std::uint8_t inputs_ = 0;
    bool read_isr_ = false;
    std::function<void(const char*)> report_;
    unsigned reported_ = 0;  // a bit for each kind told
};

}  // namespace pc
