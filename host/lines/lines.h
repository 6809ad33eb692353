#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "board/board.h"
#include "host/common/result.h"
#include "pc/scheduler.h"
#include "pc/serial_line.h"

namespace host {

// The display mode and decimation of a frame.
struct FrameFormat {
    int disp_mode = 0;
    int decim = 1;
};

// A line that lives in the host: it may have a descriptor to watch and can
// report whether it is up.
class HostLine : public pc::SerialLine {
public:
    using NoticeSink = std::function<void(const std::string&)>;

    // The descriptor to poll for input, or -1.
    virtual int poll_fd() const { return -1; }
    // Called when poll_fd() is readable or has hung up, and now and then otherwise.
    virtual void service() {}
    // A short state for the window title ("connected", "down, retrying"...); empty when always up.
    virtual std::string status() const { return {}; }
    // The format of the frame sent last, where the far end says it whatever
    // the PC asked for (a recording played back); none where the commands tell.
    virtual std::optional<FrameFormat> frame_format() const { return std::nullopt; }

    // Where the line reports that it went down or came back, one line per
    // change; with no sink it keeps quiet (status() still tells).
    void set_notice_sink(NoticeSink sink) { notice_sink_ = std::move(sink); }
    // Where a line that writes a file of its own (a trace, a recording)
    // reports, once, that a write failed and what follows is lost.
    void set_output_failure_sink(NoticeSink sink) { output_failure_sink_ = std::move(sink); }

protected:
    void notice(const std::string& text) const {
        if (notice_sink_) notice_sink_(text);
    }
    void output_failed(const std::string& text) const {
        if (output_failure_sink_) output_failure_sink_(text);
    }

private:
    NoticeSink notice_sink_;
    NoticeSink output_failure_sink_;
};

// A line wrapped around another: everything passes through unchanged, and a
// kind of tap looks at the bytes crossing it both ways. The inner line's
// notices go on as this line's own.
class LineTap : public HostLine {
public:
    void attach(pc::UartPins* uart) override;
    void transmit(std::uint8_t byte, const pc::LineFormat& format) override;
    void format_changed(const pc::LineFormat& format) override { inner_->format_changed(format); }
    void modem_control_changed(bool dtr, bool rts) override { inner_->modem_control_changed(dtr, rts); }

    int poll_fd() const override { return inner_->poll_fd(); }
    void service() override { inner_->service(); }
    std::string status() const override { return inner_->status(); }
    std::optional<FrameFormat> frame_format() const override { return inner_->frame_format(); }

protected:
    explicit LineTap(std::unique_ptr<HostLine> inner);

    // A byte from the PC, before the inner line sends it.
    virtual void from_pc(std::uint8_t byte, const pc::LineFormat& format) = 0;
    // A byte from the far end, before the UART receives it.
    virtual void to_pc(std::uint8_t byte, const pc::LineFormat& sent_with) = 0;
    // A notice of the inner line, on its way out.
    virtual void inner_notice(const std::string& text) { notice(text); }

    // Closes the inner line before the tap's own state goes (it may still
    // report while it closes); nothing may cross the line after this.
    void close_inner() { inner_.reset(); }

private:
    // The UART as the inner line sees it.
    class Pins : public pc::UartPins {
    public:
        explicit Pins(LineTap& owner) : owner_(owner) {}
        void receive(std::uint8_t byte, const pc::LineFormat& sent_with) override;
        bool can_receive() const override { return owner_.uart_ && owner_.uart_->can_receive(); }
        pc::LineFormat format() const override { return owner_.uart_ ? owner_.uart_->format() : pc::LineFormat{}; }

    private:
        LineTap& owner_;
    };

    std::unique_ptr<HostLine> inner_;
    Pins pins_;
    pc::UartPins* uart_ = nullptr;
};

// "28800 8N1", or "8N1, no rate" while the divisor was never programmed.
std::string describe_format(const pc::LineFormat& format);

// Opens what --line names: "board", a serial device path (/dev/ttyUSB0,
// /dev/pts/3), tcp://HOST:PORT, rfc2217://HOST:PORT or replay:FILE (a
// recording made with --record, played as the board). A real line must open
// (or connect) now; later losses are retried by the line itself.
Result<std::unique_ptr<HostLine>> open_line(const std::string& name, pc::Scheduler& clock,
                                            const board::BoardConfig& board);

}  // namespace host
