#include "pc/pic.h"

namespace pc {

std::uint8_t Pic::read(std::uint16_t offset) {
    if (offset == 1) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic::write(std::uint16_t offset, std::uint8_t value) {
    // The command every interrupt handler ends with, first.
    if (offset == 0 && value == kOcw2Eoi) {
        end_of_interrupt();
        return;
    }
    if (offset == 1)
        write_data(value);
    else if (value & kIcw1)
        initialise(value);
    else
        command(value);
}

// ICW1 resets the chip to a known state before the sequence programs it:
// nothing masked or in service, and an input must rise anew to request.
// Reads go to the IRR again; priority (IR0 highest) and special mask mode
// (off) are reset too, but this model has no other.
void Pic::initialise(std::uint8_t icw1) {
    icw1_ = icw1;
    imr_ = 0;
    isr_ = 0;
    irr_ = 0;
    read_isr_ = false;
    if (icw1 & kIcw1Level) unsupported(Unmodelled::LevelTriggered);
    if (!(icw1 & kIcw1Icw4)) set_mode(0);  // ICW4's functions are then all zero
    next_data_ = DataWrite::Icw2;
}

void Pic::write_data(std::uint8_t value) {
    switch (next_data_) {
    case DataWrite::Ocw1:
        imr_ = value;
        return;
    case DataWrite::Icw2:
        vector_base_ = value & kIcw2Vector;
        break;
    case DataWrite::Icw3:
        break;  // which inputs have slaves: none is modelled to address
    case DataWrite::Icw4:
        set_mode(value);
        break;
    }
    next_data_ = after(next_data_);
}

// The initialisation word that follows `step`, as ICW1 asked.
Pic::DataWrite Pic::after(DataWrite step) const {
    if (step == DataWrite::Icw2 && !(icw1_ & kIcw1Single)) return DataWrite::Icw3;
    if (step != DataWrite::Icw4 && (icw1_ & kIcw1Icw4)) return DataWrite::Icw4;
    return DataWrite::Ocw1;
}

// Buffered mode and master/slave (bits 3, 2) only choose what the SP/EN pin
// does, which nothing here looks at.
void Pic::set_mode(std::uint8_t icw4) {
    auto_eoi_ = (icw4 & kIcw4AutoEoi) != 0;
    if (!(icw4 & kIcw4Mode8086)) unsupported(Unmodelled::Mode8080);
    if (icw4 & kIcw4SpecialFullyNested) unsupported(Unmodelled::SpecialFullyNested);
}

void Pic::command(std::uint8_t value) {
    if (value & kOcw3) {
        if (value & kOcw3ReadRegister) read_isr_ = (value & kOcw3ReadIsr) != 0;
        if (value & kOcw3Poll) unsupported(Unmodelled::Poll);
        if (value & kOcw3SpecialMask) unsupported(Unmodelled::SpecialMask);
        return;
    }
    // OCW2: only the non-specific EOI is carried out.
    if (value & kOcw2Rotate)
        unsupported(Unmodelled::Rotation);
    else if ((value & (kOcw2Eoi | kOcw2Specific)) == (kOcw2Eoi | kOcw2Specific))
        unsupported(Unmodelled::SpecificEoi);
    else if (value & kOcw2Eoi)
        end_of_interrupt();
}

int Pic::acknowledge() {
    int irq = pending_irq();
    if (irq < 0) return vector_base_ + kSpuriousIrq;
    std::uint8_t bit = std::uint8_t(1u << irq);
    irr_ &= std::uint8_t(~bit);
    // Auto-EOI ends it at the acknowledge: being the highest level in
    // service, it is the one a non-specific EOI would clear.
    if (!auto_eoi_) isr_ |= bit;
    return vector_base_ + irq;
}

void Pic::end_of_interrupt() {
    if (isr_ != 0) isr_ &= std::uint8_t(isr_ - 1);  // the highest level in service
}

void Pic::unsupported(Unmodelled what) {
    unsigned bit = 1u << unsigned(what);
    if (reported_ & bit) return;
    reported_ |= bit;
    if (!report_) return;
    switch (what) {
    case Unmodelled::LevelTriggered:
        report_("8259: level-triggered mode (ICW1 bit 3) is not modelled; the inputs stay edge-triggered");
        break;
    case Unmodelled::Mode8080:
        report_("8259: 8080/8085 mode (no ICW4, or its bit 0 clear) is not modelled; vectors are as in 8086 mode");
        break;
    case Unmodelled::SpecialFullyNested:
        report_("8259: special fully nested mode (ICW4 bit 4) is not modelled; the priority stays fully nested");
        break;
    case Unmodelled::Poll:
        report_("8259: poll command is not modelled");
        break;
    case Unmodelled::SpecialMask:
        report_("8259: special mask mode is not modelled");
        break;
    case Unmodelled::Rotation:
        report_("8259: priority rotation is not modelled");
        break;
    case Unmodelled::SpecificEoi:
        report_("8259: specific EOI is not modelled");
        break;
    }
}

}  // namespace pc
