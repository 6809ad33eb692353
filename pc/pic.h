#pragma once

#include <bit>
#include <cstdint>
#include <functional>

#include "pc/port_bus.h"

namespace pc {

// The master 8259A. It powers on as the BIOS leaves it: vectors 08h..0Fh,
// edge-triggered inputs, fully nested priority (IRQ 0 highest), non-specific
// EOI. Port 20h takes ICW1 and then OCW2/OCW3; port 21h takes the ICW2..ICW4
// that an ICW1 asks for and otherwise OCW1, the mask. Of ICW4's modes, auto-EOI
// is carried out.
//
// Edge-triggered, as its datasheet has it: a rising edge requests, and the
// request lasts only while the input stays high. One that goes away before
// the CPU takes it is dropped; one that goes away between the INT it raised
// and the CPU's acknowledge gives the default IR7 (a spurious interrupt, with
// nothing put in service).
class Pic : public IoDevice {
public:
    static constexpr int kBiosVectorBase = 0x08;  // IRQ 0's vector until an ICW2 moves it
    static constexpr int kSpuriousIrq = 7;

    // Port 20h commands.
    static constexpr std::uint8_t kIcw1 = 0x10;              // begins initialisation
    static constexpr std::uint8_t kIcw1Icw4 = 0x01;          // IC4: an ICW4 follows
    static constexpr std::uint8_t kIcw1Single = 0x02;        // SNGL: no slaves, so no ICW3
    static constexpr std::uint8_t kIcw1Level = 0x08;         // LTIM: level-triggered inputs
    static constexpr std::uint8_t kOcw3 = 0x08;              // with kIcw1 clear: OCW3, else OCW2
    static constexpr std::uint8_t kOcw3ReadRegister = 0x02;  // RR: RIS selects what 20h reads
    static constexpr std::uint8_t kOcw3ReadIsr = 0x01;       // RIS
    static constexpr std::uint8_t kOcw3Poll = 0x04;          // P
    static constexpr std::uint8_t kOcw3SpecialMask = 0x40;   // ESMM
    static constexpr std::uint8_t kOcw2Eoi = 0x20;           // EOI
    static constexpr std::uint8_t kOcw2Specific = 0x40;      // SL: the level in bits 0-2
    static constexpr std::uint8_t kOcw2Rotate = 0x80;        // R
    // Port 21h initialisation words.
    static constexpr std::uint8_t kIcw2Vector = 0xF8;              // T7-T3: the vector of IRQ 0
    static constexpr std::uint8_t kIcw4Mode8086 = 0x01;            // uPM, else 8080/8085 mode
    static constexpr std::uint8_t kIcw4AutoEoi = 0x02;             // AEOI
    static constexpr std::uint8_t kIcw4SpecialFullyNested = 0x10;  // SFNM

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

    // What this model does not carry out (see Unmodelled) is told here, each
    // kind once.
    void set_report(std::function<void(const char*)> report) { report_ = std::move(report); }

    std::uint8_t imr() const { return imr_; }
    std::uint8_t irr() const { return irr_; }
    std::uint8_t isr() const { return isr_; }

private:
    // Modes and commands the model leaves out, and what it does instead.
    enum class Unmodelled {
        LevelTriggered,      // ICW1 LTIM: inputs stay edge-triggered
        Mode8080,            // ICW4 uPM clear (or no ICW4): vectors as in 8086 mode
        SpecialFullyNested,  // ICW4 SFNM: fully nested
        Poll,                // OCW3 P: ignored
        SpecialMask,         // OCW3 ESMM: ignored
        Rotation,            // OCW2 R: ignored
        SpecificEoi,         // OCW2 SL with EOI: ignored
    };
    // What the next write to port 21h is.
    enum class DataWrite { Ocw1, Icw2, Icw3, Icw4 };

    // Out of line, so that write() saves no registers for the EOI that every
    // interrupt handler ends with.
    [[gnu::noinline]] void initialise(std::uint8_t icw1);
    [[gnu::noinline]] void write_data(std::uint8_t value);
    DataWrite after(DataWrite step) const;
    void set_mode(std::uint8_t icw4);
    [[gnu::noinline]] void command(std::uint8_t value);
    void end_of_interrupt();
    void unsupported(Unmodelled what);

    std::uint8_t imr_ = 0xB8;  // the BIOS leaves timer, keyboard, cascade and IRQ 6 unmasked
    std::uint8_t irr_ = 0;
    std::uint8_t isr_ = 0;
    std::uint8_t inputs_ = 0;
    bool read_isr_ = false;
    int vector_base_ = kBiosVectorBase;
    bool auto_eoi_ = false;
    std::uint8_t icw1_ = 0;  // the last ICW1: which ICWs its sequence holds
    DataWrite next_data_ = DataWrite::Ocw1;
    std::function<void(const char*)> report_;
    unsigned reported_ = 0;  // a bit for each kind told
};

}  // namespace pc
