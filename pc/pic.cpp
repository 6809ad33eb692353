#include "pc/pic.h"

namespace pc {

std::uint8_t Pic::read(std::uint16_t offset) {
    if (offset == 1) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic::write(std::uint16_t offset, std::uint8_t value) {
    if (offset == 1) {
        imr_ = value;
        return;
    }
    if (value & kIcw1) {
        unsupported(0, "8259: initialisation (ICW1) is not modelled; the BIOS set-up stays");
        return;
    }
    if (value & kOcw3) {
        if (value & kOcw3ReadRegister) read_isr_ = (value & kOcw3ReadIsr) != 0;
        if (value & kOcw3Poll) unsupported(1, "8259: poll command is not modelled");
        if (value & kOcw3SpecialMask) unsupported(2, "8259: special mask mode is not modelled");
        return;
    }
    // OCW2: only the non-specific EOI is carried out.
    if (value & kOcw2Rotate)
        unsupported(3, "8259: priority rotation is not modelled");
    else if ((value & (kOcw2Eoi | kOcw2Specific)) == (kOcw2Eoi | kOcw2Specific))
        unsupported(4, "8259: specific EOI is not modelled");
    else if (value & kOcw2Eoi)
        end_of_interrupt();
}

int Pic::acknowledge() {
    int irq = pending_irq();
    if (irq < 0) return kVectorBase + kSpuriousIrq;
    std::uint8_t bit = std::uint8_t(1u << irq);
    irr_ &= std::uint8_t(~bit);
    isr_ |= bit;
    return kVectorBase + irq;
}

void Pic::end_of_interrupt() {
    if (isr_ != 0) isr_ &= std::uint8_t(isr_ - 1);  // the highest level in service
}

void Pic::unsupported(int kind, const char* what) {
    if (reported_ & (1u << kind)) return;
    reported_ |= 1u << kind;
    if (report_) report_(what);
}

}  // namespace pc
