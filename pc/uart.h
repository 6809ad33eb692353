#pragma once

#include <cstdint>
#include <functional>

#include "pc/port_bus.h"
#include "pc/scheduler.h"
#include "pc/serial_line.h"

namespace pc {

enum class UartModel { Uart8250, Uart16450, Uart16550A };

// An 8250/16450 UART (or a 16550A with its FIFOs) on a PC serial card: eight
// registers from its base port, the divisor latch under DLAB, character timing
// from the divisor and LCR, interrupt sources by priority, overrun, loopback,
// and the interrupt output gated by OUT2.
class Uart : public IoDevice, public UartPins {
public:
    // `irq_output` receives the level of the card's interrupt line to the 8259.
    Uart(Scheduler& clock, UartModel model, std::function<void(bool)> irq_output);
    ~Uart() override;

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;

    void attach(SerialLine* line);
    SerialLine* line() const { return line_; }

    // UartPins
    void receive(std::uint8_t byte, const LineFormat& sent_with) override;
    bool can_receive() const override;
    LineFormat format() const override;

    UartModel model() const { return model_; }

private:
    struct State;
    Scheduler& clock_;
    UartModel model_;
    std::function<void(bool)> irq_output_;
    SerialLine* line_ = nullptr;
    State* state_;
};

}  // namespace pc
