#include "pc/uart.h"

#include <bit>

namespace pc {

namespace {

constexpr std::uint8_t kIerRxData = 0x01;  // received data (and FIFO timeout)
constexpr std::uint8_t kIerThre = 0x02;
constexpr std::uint8_t kIerLineStatus = 0x04;
constexpr std::uint8_t kIerModemStatus = 0x08;

constexpr std::uint8_t kIirNone = 0x01;
constexpr std::uint8_t kIirLineStatus = 0x06;
constexpr std::uint8_t kIirTimeout = 0x0C;
constexpr std::uint8_t kIirRxData = 0x04;
constexpr std::uint8_t kIirThre = 0x02;
constexpr std::uint8_t kIirModemStatus = 0x00;
constexpr std::uint8_t kIirFifoBits = 0xC0;

constexpr std::uint8_t kLcrStopBits = 0x04;
constexpr std::uint8_t kLcrParityEnable = 0x08;
constexpr std::uint8_t kLcrEvenParity = 0x10;
constexpr std::uint8_t kLcrStickParity = 0x20;
constexpr std::uint8_t kLcrBreak = 0x40;
constexpr std::uint8_t kLcrDlab = 0x80;

constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrOut1 = 0x04;
constexpr std::uint8_t kMcrOut2 = 0x08;
constexpr std::uint8_t kMcrLoopback = 0x10;

constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrOverrun = 0x02;
constexpr std::uint8_t kLsrParity = 0x04;
constexpr std::uint8_t kLsrFraming = 0x08;
constexpr std::uint8_t kLsrThrEmpty = 0x20;
constexpr std::uint8_t kLsrTxEmpty = 0x40;
constexpr std::uint8_t kLsrFifoError = 0x80;

constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrRi = 0x40;
constexpr std::uint8_t kMsrDcd = 0x80;
constexpr std::uint8_t kMsrDeltaCts = 0x01;
constexpr std::uint8_t kMsrDeltaDsr = 0x02;
constexpr std::uint8_t kMsrTrailingRi = 0x04;
constexpr std::uint8_t kMsrDeltaDcd = 0x08;

constexpr std::uint8_t kFcrEnable = 0x01;
constexpr std::uint8_t kFcrClearRx = 0x02;
constexpr std::uint8_t kFcrClearTx = 0x04;

// A receiver tolerates four idle character times before a FIFO timeout.
constexpr Time kTimeoutChars = 4;

// The parity bit a transmitter in `format` appends to `data`.
bool parity_bit(std::uint8_t data, const LineFormat& format) {
    bool odd_ones = (std::popcount(unsigned(data)) & 1) != 0;
    switch (format.parity) {
    case 'O': return !odd_ones;
    case 'E': return odd_ones;
    case 'M': return true;
    default: return false;  // 'S'
    }
}

// Bit `index` of the waveform a transmitter in `format` puts on the line for
// `byte`, counted from the start bit; the idle line is a mark (1).
bool frame_bit(std::uint8_t byte, const LineFormat& format, std::uint64_t index) {
    if (index == 0) return false;  // start bit
    std::uint64_t data_end = 1 + std::uint64_t(format.data_bits);
    if (index < data_end) return (byte >> (index - 1)) & 1;
    if (index == data_end && format.parity != 'N') return parity_bit(byte, format);
    return true;  // stop bits, then the idle line
}

}  // namespace

// --- Interrupts ---

// Inline in this file: the UART looks again after every change, on every
// character, and the line mostly keeps its level.
[[gnu::always_inline]] inline std::uint8_t Uart::pending_source() const {
    if ((ier_ & kIerLineStatus) && line_errors_) return kIirLineStatus;
    if (ier_ & kIerRxData) {
        if (fifo_enabled_) {
            if (timeout_pending_) return kIirTimeout;
            if (rx_.size() >= rx_trigger_) return kIirRxData;
        } else if (!rx_.empty()) {
            return kIirRxData;
        }
    }
    if ((ier_ & kIerThre) && thre_pending_) return kIirThre;
    if ((ier_ & kIerModemStatus) && msr_deltas_) return kIirModemStatus;
    return kIirNone;
}

[[gnu::always_inline]] inline void Uart::update_irq() {
    // On a PC card the OUT2 pin enables the driver between the UART and the
    // IRQ line; loopback holds the pin inactive, so no interrupt gets out.
    source_ = pending_source();
    bool level = source_ != kIirNone && (mcr_ & kMcrOut2) && !loopback();
    if (level == irq_level_) return;
    irq_level_ = level;
    irq_output_(level);
}

Uart::Uart(Scheduler& clock, UartModel model, Callback<void(bool)> irq_output)
    : clock_(clock), model_(model), irq_output_(irq_output) {}

Uart::~Uart() {
    clock_.cancel(shift_event_);
    cancel_timeout();
}

bool Uart::loopback() const { return (mcr_ & kMcrLoopback) != 0; }

std::uint8_t Uart::data_mask() const { return std::uint8_t(0xFF >> (3 - (lcr_ & 0x03))); }

LineFormat Uart::format_from_registers() const {
    LineFormat f;
    f.baud = divisor_ == 0 ? 0 : kBaseRate / divisor_;
    f.data_bits = 5 + (lcr_ & 0x03);
    if (!(lcr_ & kLcrParityEnable))
        f.parity = 'N';
    else if (lcr_ & kLcrStickParity)
        f.parity = (lcr_ & kLcrEvenParity) ? 'S' : 'M';
    else
        f.parity = (lcr_ & kLcrEvenParity) ? 'E' : 'O';
    f.stop_bits = (lcr_ & kLcrStopBits) ? 2 : 1;
    return f;
}

Time Uart::char_time_from_registers() const {
    if (divisor_ == 0) return kNever;
    // Computed from the divisor, not the rounded baud, so odd divisors stay exact.
    return Time(format_.bits_per_char()) * divisor_ * seconds(1) / Time(kBaseRate);
}

// --- Registers ---

std::uint8_t Uart::read(std::uint16_t offset) {
    switch (offset & 7) {
    case kData:
        return (lcr_ & kLcrDlab) ? std::uint8_t(divisor_ & 0xFF) : read_rbr();
    case kIer:
        return (lcr_ & kLcrDlab) ? std::uint8_t(divisor_ >> 8) : ier_;
    case kIir:
        if (source_ == kIirThre) return read_iir_thre();
        return std::uint8_t(source_ | (fifo_enabled_ ? kIirFifoBits : 0));
    case kLcr:
        return lcr_;
    case kMcr:
        return mcr_;
    case kLsr:
        return read_lsr();
    case kMsr:
        return read_msr();
    default:
        return scratch_;
    }
}

void Uart::write(std::uint16_t offset, std::uint8_t value) {
    switch (offset & 7) {
    case kData:
        if (lcr_ & kLcrDlab)
            set_divisor(std::uint16_t((divisor_ & 0xFF00) | value));
        else
            write_thr(value);
        break;
    case kIer:
        if (lcr_ & kLcrDlab)
            set_divisor(std::uint16_t((divisor_ & 0x00FF) | (value << 8)));
        else
            write_ier(value);
        break;
    case kIir:
        write_fcr(value);
        break;
    case kLcr:
        write_lcr(value);
        break;
    case kMcr:
        write_mcr(value);
        break;
    case kScratch:
        scratch_ = value;
        break;
    default:  // LSR and MSR are not written
        break;
    }
}

std::uint8_t Uart::read_rbr() {
    if (!rx_.empty()) {
        last_rbr_ = rx_.front().byte;
        rx_.pop_front();
        // The next character's errors show once it reaches the top.
        if (!rx_.empty()) line_errors_ |= rx_.front().errors;
    }
    timeout_pending_ = false;
    restart_timeout();
    update_irq();
    return last_rbr_;
}

// Reading IIR while it names THRE clears that source.
std::uint8_t Uart::read_iir_thre() {
    thre_pending_ = false;
    update_irq();
    return std::uint8_t(kIirThre | (fifo_enabled_ ? kIirFifoBits : 0));
}

std::uint8_t Uart::read_lsr() {
    std::uint8_t value = line_errors_;
    if (!rx_.empty()) value |= kLsrDataReady;
    if (tx_.empty()) value |= kLsrThrEmpty;
    if (tx_.empty() && !shifting_) value |= kLsrTxEmpty;
    if (fifo_error_) value |= kLsrFifoError;
    line_errors_ = 0;
    fifo_error_ = false;
    if (fifo_enabled_)
        for (std::size_t i = 0; i < rx_.size(); ++i) fifo_error_ = fifo_error_ || rx_[i].errors != 0;
    update_irq();
    return value;
}

std::uint8_t Uart::read_msr() {
    std::uint8_t value = std::uint8_t(msr_lines_ | msr_deltas_);
    msr_deltas_ = 0;
    update_irq();
    return value;
}

void Uart::write_thr(std::uint8_t value) {
    if (tx_.size() < fifo_depth())
        tx_.push_back(value);
    else if (!fifo_enabled_)
        tx_.back() = value;  // a full THR is overwritten; a full FIFO drops the byte
    thre_pending_ = false;
    if (!shifting_) start_shift();
    if (tx_.empty()) thre_pending_ = true;  // the byte went straight on to the shift register
    update_irq();
}

void Uart::write_ier(std::uint8_t value) {
    ier_ = value & 0x0F;
    // An interrupt-driven driver starts sending by setting this bit.
    if ((ier_ & kIerThre) && tx_.empty()) thre_pending_ = true;
    update_irq();
}

void Uart::write_fcr(std::uint8_t value) {
    if (model_ != UartModel::Uart16550A) return;  // no FIFO control register
    bool enable = (value & kFcrEnable) != 0;
    if (enable != fifo_enabled_) {
        fifo_enabled_ = enable;
        clear_rx();
        clear_tx();
    }
    if (enable) {
        if (value & kFcrClearRx) clear_rx();
        if (value & kFcrClearTx) clear_tx();
        static constexpr std::size_t kTriggers[4] = {1, 4, 8, 14};
        rx_trigger_ = kTriggers[value >> 6];
        restart_timeout();  // the trigger decides whether the timer runs
    }
    update_irq();
}

void Uart::write_lcr(std::uint8_t value) {
    if ((value & kLcrBreak) && !break_reported_) {
        break_reported_ = true;
        if (report_) report_("UART: a break (LCR bit 6) is not sent on the line");
    }
    LineFormat before = format_;
    lcr_ = value;
    format_ = format_from_registers();
    char_time_ = char_time_from_registers();
    format_may_have_changed(before);
}

void Uart::write_mcr(std::uint8_t value) {
    mcr_ = value & 0x1F;
    update_modem_status();
    update_modem_control();
    update_irq();
}

void Uart::set_divisor(std::uint16_t divisor) {
    LineFormat before = format_;
    divisor_ = divisor;
    format_ = format_from_registers();
    char_time_ = char_time_from_registers();
    // A character waiting for the baud generator to start begins now.
    if (shifting_ && !clock_.pending(shift_event_)) {
        shift_format_ = format();
        schedule_shift_end();
    }
    format_may_have_changed(before);
}

// --- Transmitter ---

void Uart::start_shift() {
    shift_byte_ = tx_.front();
    tx_.pop_front();
    shifting_ = true;
    shift_format_ = format();
    schedule_shift_end();
}

void Uart::schedule_shift_end() {
    Time t = char_time();
    if (t == kNever) return;  // held until a divisor is programmed
    shift_event_ = clock_.schedule_in(t, [this] { shift_end(); });
}

void Uart::shift_end() {
    std::uint8_t byte = std::uint8_t(shift_byte_ & (0xFF >> (8 - shift_format_.data_bits)));
    LineFormat sent_with = shift_format_;
    shifting_ = false;
    if (!tx_.empty()) {
        start_shift();
        if (tx_.empty()) thre_pending_ = true;
    }
    if (loopback())
        store_received(byte, 0);
    else if (line_)
        line_->transmit(byte, sent_with);
    update_irq();
}

// --- Receiver ---

void Uart::receive(std::uint8_t byte, const LineFormat& sent_with) {
    if (loopback()) return;       // the receiver hears only its own transmitter
    if (divisor_ == 0) return;    // no baud clock, nothing is sampled
    if (sent_with == format_)
        store_received(byte & data_mask(), 0);
    else
        receive_garbled(byte, sent_with);
}

void Uart::receive_garbled(std::uint8_t byte, const LineFormat& sent_with) {
    if (sent_with.baud == 0) return;  // a transmitter without a rate sends nothing
    const LineFormat& own = format_;
    // Sample the sender's waveform in the middle of each of our bit cells.
    auto sample = [&](std::uint64_t bit) {
        std::uint64_t index = (2 * bit + 1) * divisor_ * sent_with.baud / (2 * std::uint64_t(kBaseRate));
        return frame_bit(byte, sent_with, index);
    };
    std::uint8_t data = 0;
    for (int i = 0; i < own.data_bits; ++i)
        if (sample(1 + std::uint64_t(i))) data |= std::uint8_t(1u << i);
    std::uint8_t errors = kLsrFraming;
    if (own.parity != 'N' && sample(1 + std::uint64_t(own.data_bits)) != parity_bit(data, own)) errors |= kLsrParity;
    store_received(data, errors);
}

bool Uart::can_receive() const { return rx_.size() < fifo_depth(); }

void Uart::store_received(std::uint8_t byte, std::uint8_t errors) {
    if (rx_.size() < fifo_depth()) {
        rx_.push_back({byte, errors});
        if (rx_.size() == 1) line_errors_ |= errors;
        if (fifo_enabled_ && errors) fifo_error_ = true;
    } else {
        line_errors_ |= kLsrOverrun;
        if (!fifo_enabled_) {  // the unread byte in RBR is lost; a full FIFO keeps its contents
            rx_.back() = {byte, errors};
            line_errors_ |= errors;
        }
    }
    restart_timeout();
    update_irq();
}

void Uart::clear_rx() {
    rx_.clear();
    fifo_error_ = false;
    timeout_pending_ = false;
    cancel_timeout();
}

void Uart::clear_tx() {
    if (tx_.empty()) return;
    tx_.clear();
    thre_pending_ = true;  // THR became empty; the shift register goes on
}

// The timeout runs while the FIFO holds fewer characters than the trigger
// level, from the last character received or read. Restarting it leaves an
// indicated timeout pending; only reading RBR clears that.
void Uart::restart_fifo_timeout() {
    cancel_timeout();
    if (!fifo_enabled_ || rx_.empty() || rx_.size() >= rx_trigger_) return;
    Time t = char_time();
    if (t == kNever) return;
    timeout_event_ = clock_.schedule_in(kTimeoutChars * t, [this] { timeout_expired(); });
}

// Without a FIFO (or below its trigger) no timer runs: nothing to cancel.
void Uart::cancel_timeout() {
    if (timeout_event_ == 0) return;
    clock_.cancel(timeout_event_);
    timeout_event_ = 0;
}

void Uart::timeout_expired() {
    timeout_event_ = 0;
    if (!fifo_enabled_ || rx_.empty() || rx_.size() >= rx_trigger_) return;
    timeout_pending_ = true;
    update_irq();
}

// --- Modem lines ---

void Uart::set_modem_inputs(const ModemInputs& inputs) {
    inputs_ = inputs;
    update_modem_status();
    update_irq();
}

void Uart::update_modem_status() {
    std::uint8_t lines = 0;
    if (loopback()) {
        if (mcr_ & kMcrRts) lines |= kMsrCts;
        if (mcr_ & kMcrDtr) lines |= kMsrDsr;
        if (mcr_ & kMcrOut1) lines |= kMsrRi;
        if (mcr_ & kMcrOut2) lines |= kMsrDcd;
    } else {
        if (inputs_.cts) lines |= kMsrCts;
        if (inputs_.dsr) lines |= kMsrDsr;
        if (inputs_.ri) lines |= kMsrRi;
        if (inputs_.dcd) lines |= kMsrDcd;
    }
    std::uint8_t changed = lines ^ msr_lines_;
    if (changed & kMsrCts) msr_deltas_ |= kMsrDeltaCts;
    if (changed & kMsrDsr) msr_deltas_ |= kMsrDeltaDsr;
    if ((msr_lines_ & kMsrRi) && !(lines & kMsrRi)) msr_deltas_ |= kMsrTrailingRi;
    if (changed & kMsrDcd) msr_deltas_ |= kMsrDeltaDcd;
    msr_lines_ = lines;
}

void Uart::format_may_have_changed(const LineFormat& before) {
    if (line_ && format_ != before) line_->format_changed(format_);
}

// In loopback the outputs to the connector are held inactive.
void Uart::update_modem_control() {
    bool dtr = !loopback() && (mcr_ & kMcrDtr);
    bool rts = !loopback() && (mcr_ & kMcrRts);
    if (dtr == dtr_out_ && rts == rts_out_) return;
    dtr_out_ = dtr;
    rts_out_ = rts;
    if (line_) line_->modem_control_changed(dtr, rts);
}

void Uart::attach(SerialLine* line) {
    if (line_ == line) return;
    if (line_) line_->attach(nullptr);
    line_ = line;
    if (line_) {
        line_->attach(this);
        line_->format_changed(format());
        line_->modem_control_changed(dtr_out_, rts_out_);
    }
    ModemInputs cable;
    cable.cts = cable.dsr = cable.dcd = line_ != nullptr;
    set_modem_inputs(cable);
}

}  // namespace pc
