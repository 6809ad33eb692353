#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pc/scheduler.h"

namespace pc {

// How a character is framed on the line: rate and format.
struct LineFormat {
    std::uint32_t baud = 0;  // 0: the divisor was never programmed
    int data_bits = 8;
    char parity = 'N';  // N, O, E, M (always 1), S (always 0)
    int stop_bits = 1;  // 1, or 2 (1.5 for 5 data bits is counted as 2)

    bool operator==(const LineFormat&) const = default;

    int bits_per_char() const { return 1 + data_bits + (parity == 'N' ? 0 : 1) + stop_bits; }
    // The time one character takes on the line.
    Time char_time() const {
        return baud == 0 ? kNever : Time(bits_per_char()) * seconds(1) / Time(baud);
    }
};

// The UART's end of a line, as the far end sees it.
class UartPins {
public:
    virtual ~UartPins() = default;
    // A character whose stop bit has just ended arrives at the receiver.
    // Sent with a format other than the receiver's, it arrives garbled.
    virtual void receive(std::uint8_t byte, const LineFormat& sent_with) = 0;
    // True while the receive buffer (or FIFO) has room for a character.
    virtual bool can_receive() const = 0;
    virtual LineFormat format() const = 0;
};

// Whatever a COM port's line is wired to. With nothing attached the line is silent.
class SerialLine {
public:
    virtual ~SerialLine() = default;
    virtual void attach(UartPins* uart) = 0;
    // The UART finished sending `byte` (its stop bit ended now).
    virtual void transmit(std::uint8_t byte, const LineFormat& format) = 0;
    // The UART's line settings or modem control outputs changed.
    virtual void format_changed(const LineFormat&) {}
    virtual void modem_control_changed(bool /*dtr*/, bool /*rts*/) {}
};

// Sends bytes from the far end to the UART one character time apart, as a
// transmitter on that end would. With `wait_for_room` a byte is held back
// until the UART can take it (host-side bursts never become overruns).
class LineTransmitter {
public:
    LineTransmitter(Scheduler& clock, LineFormat format, bool wait_for_room = false)
        : clock_(clock),
          format_(format),
          char_time_(format.char_time()),
          wait_for_room_(wait_for_room),
          stream_(clock.add_stream([this] { finish(); })) {}
    ~LineTransmitter() { clock_.remove_stream(stream_); }
    LineTransmitter(const LineTransmitter&) = delete;
    LineTransmitter& operator=(const LineTransmitter&) = delete;

    void attach(UartPins* uart) { uart_ = uart; }
    void set_format(const LineFormat& format) {
        format_ = format;
        char_time_ = format.char_time();
        if (!busy_) start_next();
    }
    const LineFormat& format() const { return format_; }

    // Queues a byte; its stop bit ends one character time after the previous one's.
    void send(std::uint8_t byte, Time extra_delay = 0);
    // Queues `bytes` back to back, the first of them `extra_delay` late.
    void send(std::span<const std::uint8_t> bytes, Time extra_delay = 0);
    std::size_t queued() const { return queue_.size() - head_; }
    bool idle() const { return queued() == 0; }
    void clear();

private:
    struct Pending {
        std::uint8_t byte;
        Time extra_delay;
    };
    void start_next();
    void finish();

    static constexpr std::size_t kCompactAt = 4096;

    Scheduler& clock_;
    LineFormat format_;
    Time char_time_;  // of format_
    bool wait_for_room_;
    UartPins* uart_ = nullptr;
    // Sent from head_ on; emptied when all is sent, so that it keeps its room.
    std::vector<Pending> queue_;
    std::size_t head_ = 0;
    Scheduler::StreamId stream_;  // armed for the next stop bit while busy
    bool busy_ = false;
};

}  // namespace pc
