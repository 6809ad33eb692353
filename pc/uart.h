#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "pc/callback.h"
#include "pc/port_bus.h"
#include "pc/scheduler.h"
#include "pc/serial_line.h"

namespace pc {

enum class UartModel { Uart8250, Uart16450, Uart16550A };

// The levels of the modem status inputs at the UART's connector.
struct ModemInputs {
    bool cts = false;
    bool dsr = false;
    bool ri = false;
    bool dcd = false;

    bool operator==(const ModemInputs&) const = default;
};

// An 8250/16450 UART (or a 16550A with its FIFOs) on a PC serial card: eight
// registers from its base port, the divisor latch under DLAB, character timing
// from the divisor and LCR, interrupt sources by priority, overrun, loopback,
// and the interrupt output gated by OUT2.
//
// The 8250 differs from the 16450 in its slower bus timing (the 16450 is made
// for the AT bus) and, in the first 8250, a missing scratch register; neither
// is modelled (the port costs do not tell the parts apart), so --uart 8250
// runs the 16450's model. A break (LCR bit 6) is not put on the line: it is
// ignored and told once.
class Uart final : public IoDevice, public UartPins {
public:
    // Register offsets from the base port.
    static constexpr std::uint16_t kData = 0;  // RBR / THR; divisor low byte under DLAB
    static constexpr std::uint16_t kIer = 1;   // divisor high byte under DLAB
    static constexpr std::uint16_t kIir = 2;   // read; FCR when written (16550A)
    static constexpr std::uint16_t kLcr = 3;
    static constexpr std::uint16_t kMcr = 4;
    static constexpr std::uint16_t kLsr = 5;
    static constexpr std::uint16_t kMsr = 6;
    static constexpr std::uint16_t kScratch = 7;

    // The rate of a divisor of 1: 1.8432 MHz / 16.
    static constexpr std::uint32_t kBaseRate = 115200;
    // Capacity of each 16550A FIFO.
    static constexpr std::size_t kFifoSize = 16;

    // `irq_output` receives the level of the card's interrupt line to the 8259
    // each time it changes.
    Uart(Scheduler& clock, UartModel model, Callback<void(bool)> irq_output);
    ~Uart() override;
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;

    // Wires the port to `line` (nullptr: nothing attached) and tells the line
    // the current format and modem control outputs. The cable is modelled as
    // one to a device that keeps its outputs on: with a line attached CTS, DSR
    // and DCD are asserted and RI is not; with nothing attached all four are
    // low. A line backend that knows better reports with set_modem_inputs.
    void attach(SerialLine* line);

    // The modem status inputs as the far end drives them. Changes show in
    // MSR's change bits (outside loopback).
    void set_modem_inputs(const ModemInputs& inputs);

    // UartPins
    void receive(std::uint8_t byte, const LineFormat& sent_with) override;
    bool can_receive() const override;
    LineFormat format() const override { return format_; }

    // What the model does not carry out is told here, once.
    void set_report(std::function<void(const char*)> report) { report_ = std::move(report); }

    UartModel model() const { return model_; }
    // The level of the interrupt line to the 8259, as last reported.
    bool irq_level() const { return irq_level_; }
    std::uint16_t divisor() const { return divisor_; }
    // One character in the current format at the current divisor; kNever while
    // the divisor is 0 (the baud generator does not run).
    Time char_time() const { return char_time_; }

private:
    // The chip's buffer of up to kFifoSize characters, oldest first.
    template <typename T>
    class Fifo {
    public:
        bool empty() const { return size_ == 0; }
        std::size_t size() const { return size_; }
        const T& operator[](std::size_t i) const { return items_[(head_ + i) % kFifoSize]; }
        const T& front() const { return items_[head_]; }
        T& back() { return items_[(head_ + size_ - 1) % kFifoSize]; }
        void push_back(const T& item) { items_[(head_ + size_++) % kFifoSize] = item; }
        void pop_front() {
            head_ = (head_ + 1) % kFifoSize;
            --size_;
        }
        void clear() { head_ = size_ = 0; }

    private:
        std::array<T, kFifoSize> items_{};
        std::size_t head_ = 0;
        std::size_t size_ = 0;
    };

    struct RxChar {
        std::uint8_t byte;
        std::uint8_t errors;  // LSR parity / framing bits it arrived with
    };

    std::size_t fifo_depth() const { return fifo_enabled_ ? kFifoSize : 1; }
    bool loopback() const;
    std::uint8_t data_mask() const;
    LineFormat format_from_registers() const;
    Time char_time_from_registers() const;

    // Out of line, so that read() saves no registers for the ones it does not
    // call: the interrupt handler reads IIR twice a character.
    [[gnu::noinline]] std::uint8_t read_rbr();
    [[gnu::noinline]] std::uint8_t read_iir_thre();
    [[gnu::noinline]] std::uint8_t read_lsr();
    [[gnu::noinline]] std::uint8_t read_msr();
    void write_thr(std::uint8_t value);
    void write_ier(std::uint8_t value);
    void write_fcr(std::uint8_t value);
    void write_lcr(std::uint8_t value);
    void write_mcr(std::uint8_t value);
    void set_divisor(std::uint16_t divisor);

    void start_shift();
    void schedule_shift_end();
    void shift_end();
    // A character sent in another format than ours, as our receiver samples it.
    [[gnu::noinline]] void receive_garbled(std::uint8_t byte, const LineFormat& sent_with);
    void store_received(std::uint8_t byte, std::uint8_t errors);
    void clear_rx();
    void clear_tx();
    // Without a FIFO no timer runs (turning the FIFO off stops it): nothing to do.
    void restart_timeout() {
        if (fifo_enabled_ || timeout_event_ != 0) restart_fifo_timeout();
    }
    [[gnu::noinline]] void restart_fifo_timeout();
    void cancel_timeout();
    void timeout_expired();

    // The IIR code of the highest-priority enabled source (0x01: none).
    std::uint8_t pending_source() const;
    // After every change of what pending_source() looks at: keeps its code
    // for IIR and drives the interrupt line.
    void update_irq();
    void update_modem_status();
    void format_may_have_changed(const LineFormat& before);
    void update_modem_control();

    Scheduler& clock_;
    UartModel model_;
    Callback<void(bool)> irq_output_;
    SerialLine* line_ = nullptr;

    std::uint16_t divisor_ = 0;  // never programmed at power-on
    std::uint8_t ier_ = 0;
    std::uint8_t lcr_ = 0;
    std::uint8_t mcr_ = 0;
    std::uint8_t scratch_ = 0;
    // Of lcr_ and divisor_.
    LineFormat format_ = format_from_registers();
    Time char_time_ = char_time_from_registers();

    // Receiver: RBR is a buffer of depth 1, the 16550A's FIFO one of 16.
    Fifo<RxChar> rx_;
    std::uint8_t last_rbr_ = 0;    // what RBR reads when nothing is waiting
    std::uint8_t line_errors_ = 0; // LSR overrun/parity/framing/break, until LSR is read
    bool fifo_error_ = false;      // LSR bit 7: an erroneous character in the FIFO

    // Transmitter: THR (or the transmit FIFO) feeding the shift register.
    Fifo<std::uint8_t> tx_;
    bool shifting_ = false;
    std::uint8_t shift_byte_ = 0;
    LineFormat shift_format_;
    Scheduler::EventId shift_event_ = 0;
    bool thre_pending_ = false;

    // 16550A FIFO control.
    bool fifo_enabled_ = false;
    std::size_t rx_trigger_ = 1;
    bool timeout_pending_ = false;
    Scheduler::EventId timeout_event_ = 0;  // 0: no timer runs

    // Modem status: MSR's upper four bits and its change bits.
    ModemInputs inputs_;
    std::uint8_t msr_lines_ = 0;
    std::uint8_t msr_deltas_ = 0;

    std::uint8_t source_ = 0x01;  // pending_source() as of the last update_irq()
    // Outputs as last reported to the 8259 and to the line.
    bool irq_level_ = false;
    bool dtr_out_ = false;
    bool rts_out_ = false;

    std::function<void(const char*)> report_;
    bool break_reported_ = false;
};

}  // namespace pc
