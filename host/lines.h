#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "board/board.h"
#include "pc/scheduler.h"
#include "pc/serial_line.h"

namespace host {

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

    // Where the line reports that it went down or came back, one line per
    // change; with no sink it keeps quiet (status() still tells).
    void set_notice_sink(NoticeSink sink) { notice_sink_ = std::move(sink); }

protected:
    void notice(const std::string& text) const {
        if (notice_sink_) notice_sink_(text);
    }

private:
    NoticeSink notice_sink_;
};

// "28800 8N1", or "8N1, no rate" while the divisor was never programmed.
std::string describe_format(const pc::LineFormat& format);

// Opens what --line names: "board", a serial device path (/dev/ttyUSB0,
// /dev/pts/3), tcp://HOST:PORT, rfc2217://HOST:PORT or replay:FILE (a
// recording made with --record, played as the board). A real line must open
// (or connect) now; later losses are retried by the line itself. On failure
// returns nullptr with one line in `error`.
std::unique_ptr<HostLine> open_line(const std::string& spec, pc::Scheduler& clock, const board::BoardConfig& board,
                                    std::string& error);

}  // namespace host
