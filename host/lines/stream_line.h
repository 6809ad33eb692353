#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/lines/lines.h"
#include "host/lines/reconnect.h"
#include "pc/serial_line.h"

namespace host {

// `text` starting in lower case, to sit inside a sentence.
std::string in_sentence(std::string text);
// strerror's text, in_sentence.
std::string errno_text(int error);

// A line carried by a descriptor of the host (a serial device or a socket)
// that may go away and come back. It holds what all such lines share:
//  - reconnecting: a lost line is closed, reported once, and tried again
//    every second without blocking the machine; status() tells its state;
//  - receive pacing: bytes from the far end enter the UART one character time
//    apart, in the UART's own format, and only when it has room, so a burst
//    read from the host never becomes an emulated overrun; and the
//    descriptor is read only as far as the UART keeps up, so a far end that
//    floods the line is held back by the host's own flow control, as a real
//    line is by its rate, and nothing read is ever dropped;
//  - sending: what the UART sends is written at once; what the descriptor
//    cannot take yet waits in a bounded buffer, and what overflows it is
//    dropped and told once, as one count, when the far end has caught up
//    (or the line closed).
// A kind of line opens its descriptor and may translate the byte stream.
class StreamLine : public HostLine {
public:
    using Clock = ReconnectState::Clock;
    // Reads the host's time, which paces retries and notices.
    using Now = std::function<Clock::time_point()>;
    static Clock::time_point steady_now() { return Clock::now(); }

    // Bytes held for a far end that does not take them before further ones
    // are dropped.
    static constexpr std::size_t kMaxPendingOutput = 64 * 1024;
    // Bytes read ahead of the UART: a few tens of milliseconds at the rates
    // a board uses.
    static constexpr std::size_t kReadAhead = 256;
    // How long after coming back the status reminds the user that a board
    // that restarted has lost its settings.
    static constexpr std::chrono::seconds kRestartHintTime{60};

    ~StreamLine() override;
    StreamLine(const StreamLine&) = delete;
    StreamLine& operator=(const StreamLine&) = delete;

    // Opens the line for the first time, waiting up to
    // ReconnectState::kOpenTimeout for a connection.
    Result<> open_first();

    const std::string& name() const { return name_; }
    bool up() const { return state_.up(); }

    // pc::SerialLine
    void attach(pc::UartPins* uart) override { receiver_.attach(uart); }
    void transmit(std::uint8_t byte, const pc::LineFormat& format) override;
    void format_changed(const pc::LineFormat& format) override;
    void modem_control_changed(bool dtr, bool rts) override;

    // HostLine: the descriptor only while the line can take what it brings.
    int poll_fd() const override { return receiver_.queued() < kReadAhead ? fd_ : -1; }
    void service() override;
    std::string status() const override;

protected:
    // `clock` is the machine's virtual time, `now` the host's.
    StreamLine(pc::Scheduler& clock, std::string name, Now now = steady_now);

    struct Opened {
        int fd = -1;
        bool connecting = false;  // a socket whose connect is still in progress
        bool socket = false;
    };
    // Opens the far end without blocking.
    virtual Result<Opened> open_endpoint() = 0;
    // The line is up (again): start the session with the far end. The
    // UART's settings follow through settings_changed().
    virtual void connected() {}
    // The UART's format or modem control outputs changed, or the line came up.
    virtual void settings_changed() {}
    // The descriptor was closed: forget what belonged to that connection.
    virtual void disconnected() {}
    // Bytes read from the far end; by default all of them are line data.
    virtual void received(const std::uint8_t* data, std::size_t size);
    // A byte the UART sent; by default written as it is.
    virtual void send_data(std::uint8_t byte) { write_out(&byte, 1); }

    // A byte of line data from the far end, on its way to the UART.
    void deliver(std::uint8_t byte);
    // Queues bytes for the far end and writes what the descriptor takes now.
    void write_out(const std::uint8_t* data, std::size_t size);
    void write_out(const std::vector<std::uint8_t>& bytes) { write_out(bytes.data(), bytes.size()); }
    // The line failed while up: closes it and starts retrying.
    void fail(const std::string& why);

    int fd() const { return fd_; }
    const pc::LineFormat& format() const { return format_; }
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }

private:
    void attempt(Clock::time_point now);
    void check_connect(Clock::time_point now);
    void became_up();
    // Tells the user of a change of the line's state, when one is due.
    void report();
    // Tells how many bytes were dropped, if any, and starts counting anew.
    void report_dropped();
    void pump();
    void flush();
    void close_fd();

    std::string name_;
    Now now_;
    pc::LineTransmitter receiver_;
    ReconnectState state_;
    int fd_ = -1;
    bool socket_ = false;
    std::optional<Clock::time_point> came_back_;  // the line's latest return
    std::vector<std::uint8_t> pending_;  // for the far end, not yet written
    std::size_t dropped_ = 0;            // had no room in pending_ since it was last empty
    pc::LineFormat format_{};
    bool dtr_ = false;
    bool rts_ = false;
};

}  // namespace host
