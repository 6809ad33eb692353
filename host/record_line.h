#pragma once

#include <memory>
#include <string>

#include "host/lines.h"
#include "host/recording.h"

namespace host {

// A decorator that records every frame the far end of a line completes, with
// the display mode and decimation it was asked for (see recording.h), while
// passing everything through unchanged.
class RecordLine : public HostLine {
public:
    // Wraps `inner`, recording to the file at `path` (created or emptied).
    // On failure returns nullptr with one line in `error`.
    static std::unique_ptr<HostLine> open(std::unique_ptr<HostLine> inner, const std::string& path,
                                          pc::Scheduler& clock, std::string& error);

    RecordLine(std::unique_ptr<HostLine> inner, std::unique_ptr<RecordingWriter> writer, pc::Scheduler& clock);

    void attach(pc::UartPins* uart) override;
    void transmit(std::uint8_t byte, const pc::LineFormat& format) override;
    void format_changed(const pc::LineFormat& format) override { inner_->format_changed(format); }
    void modem_control_changed(bool dtr, bool rts) override { inner_->modem_control_changed(dtr, rts); }

    int poll_fd() const override { return inner_->poll_fd(); }
    void service() override { inner_->service(); }
    std::string status() const override { return inner_->status(); }

private:
    // The UART as the inner line sees it: shows each byte to the watcher on
    // its way in.
    class Tap : public pc::UartPins {
    public:
        explicit Tap(RecordLine& owner) : owner_(owner) {}
        void receive(std::uint8_t byte, const pc::LineFormat& sent_with) override;
        bool can_receive() const override { return owner_.uart_ && owner_.uart_->can_receive(); }
        pc::LineFormat format() const override { return owner_.uart_ ? owner_.uart_->format() : pc::LineFormat{}; }

    private:
        RecordLine& owner_;
    };

    std::unique_ptr<HostLine> inner_;
    std::unique_ptr<RecordingWriter> writer_;
    pc::Scheduler& clock_;
    ExchangeWatcher watcher_;
    Tap tap_;
    pc::UartPins* uart_ = nullptr;
};

}  // namespace host
