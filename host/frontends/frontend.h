#pragma once

#include <memory>
#include <string>

#include "host/captures/screen_files.h"
#include "host/common/result.h"
#include "pc/machine.h"

namespace host {

// Shows the emulated screen and passes the user's keys to the emulated keyboard.
class Frontend {
public:
    virtual ~Frontend() = default;
    // Redraws if the screen changed since the last call.
    virtual void refresh(pc::Machine& machine) = 0;
    // Waits up to `timeout_ms` (0: only looks) for user input and hands it to
    // the machine: keys to its keyboard, a close request as request_quit().
    // True when something arrived.
    virtual bool pump(pc::Machine& machine, int timeout_ms) = 0;
    // A short line about the state of the serial line, shown beside the screen.
    virtual void set_status(const std::string& /*status*/) {}
    // A descriptor that becomes readable when input is waiting, for the host
    // to wait on together with its others (pump is then called with 0), or -1
    // when pump must do the waiting itself.
    virtual int input_fd() const { return -1; }
};

// A window (SDL2) of `scale` x 640x480 pixels (0: a size that fits most screens).
Result<std::unique_ptr<Frontend>> open_window(Colours colours, int scale);
// The controlling terminal.
Result<std::unique_ptr<Frontend>> open_terminal(Colours colours);

}  // namespace host
