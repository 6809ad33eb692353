/*
 * Records a line's traffic while passing it on unchanged. PC bytes go through transmit to the
 * watcher and then the inner line; far-end bytes return through the tap, stamped with the
 * scheduler's time. Frames the watcher reports go to the writer.
 */
#include "host/record_line.h"

namespace host {

std::unique_ptr<HostLine> RecordLine::open(std::unique_ptr<HostLine> inner, const std::string& path,
                                           pc::Scheduler& clock, std::string& error) {
    auto writer = std::make_unique<RecordingWriter>();
    if (!writer->open(path, error)) return nullptr;
    return std::make_unique<RecordLine>(std::move(inner), std::move(writer), clock);
}

RecordLine::RecordLine(std::unique_ptr<HostLine> inner, std::unique_ptr<RecordingWriter> writer,
                       pc::Scheduler& clock)
    : inner_(std::move(inner)), writer_(std::move(writer)), clock_(clock),
      watcher_([this](const RecordedFrame& frame) { writer_->write(frame); }), tap_(*this) {
    inner_->set_notice_sink([this](const std::string& text) { notice(text); });
}

void RecordLine::attach(pc::UartPins* uart) {
    uart_ = uart;
    // The inner line gets the tap in place of the real UART; null detaches it too.
    inner_->attach(uart ? &tap_ : nullptr);
}

void RecordLine::transmit(std::uint8_t byte, const pc::LineFormat& format) {
    // Noted before sending, so a reply delivered within transmit finds its request known.
    watcher_.from_pc(byte);
    inner_->transmit(byte, format);
}

void RecordLine::Tap::receive(std::uint8_t byte, const pc::LineFormat& sent_with) {
    owner_.watcher_.from_board(byte, owner_.clock_.now());
    if (owner_.uart_) owner_.uart_->receive(byte, sent_with);
}

}  // namespace host
