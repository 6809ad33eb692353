#pragma once

#include <memory>
#include <string>

#include "host/captures/screen_files.h"
#include "host/common/result.h"
#include "host/lines/lines.h"
#include "host/panel/panel_watch.h"
#include "pc/machine.h"

namespace host {

// Shows the emulated screen and passes the user's keys to the emulated
// keyboard. The session holds a list of them and calls each at the same
// points; a frontend takes the hooks it needs and leaves the others be.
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

    // Before the run: `line` (the port's line) inside whatever the frontend
    // needs to see of the traffic on it.
    virtual std::unique_ptr<HostLine> tap(std::unique_ptr<HostLine> line, pc::Scheduler& /*clock*/) { return line; }
    // Before the run: the watch of the program (its frames and what it waits for).
    virtual void watch(const PanelWatch& /*panel*/) {}
    // After each displayed frame, when the screen and its readouts are whole.
    virtual void frame_displayed(pc::Machine& /*machine*/) {}
    // Just before the system sets a video mode, which clears the screen.
    virtual void before_mode_set(const pc::VideoAdapter& /*video*/) {}
};

// A window (SDL2) of `scale` x 640x480 pixels (0: a size that fits most screens).
Result<std::unique_ptr<Frontend>> open_window(Colours colours, int scale);
// The controlling terminal.
Result<std::unique_ptr<Frontend>> open_terminal(Colours colours);

}  // namespace host
