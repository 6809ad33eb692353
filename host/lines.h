#pragma once

#include <memory>
#include <string>

#include "board/board.h"
#include "pc/scheduler.h"
#include "pc/serial_line.h"

namespace host {

// A line that lives in the host: it may have a descriptor to watch and can
// report whether it is up.
class HostLine : public pc::SerialLine {
public:
    // The descriptor to poll for input, or -1.
    virtual int poll_fd() const { return -1; }
    // Called when poll_fd() is readable or has hung up, and now and then otherwise.
    virtual void service() {}
    // A short state for the window title ("connected", "down, retrying"...); empty when always up.
    virtual std::string status() const { return {}; }
};

// Opens what --line names. On failure returns nullptr with one line in `error`.
std::unique_ptr<HostLine> open_line(const std::string& spec, pc::Scheduler& clock, const board::BoardConfig& board,
                                    std::string& error);

}  // namespace host
