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
    if ((value & 0x18) == 0x08) {  // OCW3
        if (value & 0x02) read_isr_ = (value & 0x01) != 0;
        return;
    }
    if ((value & 0x18) == 0x00 && (value & 0xE0) == 0x20) end_of_interrupt();  // OCW2 non-specific EOI
}

void Pic::set_input(int irq, bool level) {
    std::uint8_t bit = std::uint8_t(1u << irq);
    if (level && !(inputs_ & bit)) irr_ |= bit;
    if (level)
        inputs_ |= bit;
    else
        inputs_ &= std::uint8_t(~bit);
}

int Pic::acknowledge() {
    int irq = pending_irq();
    if (irq < 0) return -1;
    std::uint8_t bit = std::uint8_t(1u << irq);
    irr_ &= std::uint8_t(~bit);
    isr_ |= bit;
    return kVectorBase + irq;
}

void Pic::end_of_interrupt() {
    for (int irq = 0; irq < 8; ++irq) {
        std::uint8_t bit = std::uint8_t(1u << irq);
        if (isr_ & bit) {
            isr_ &= std::uint8_t(~bit);
            return;
        }
    }
}

}  // namespace pc
