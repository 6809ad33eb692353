#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pc/machine.h"

namespace host {

// Watches the front panel's program through the machine's services (it takes
// the machine's service observer): a frame is on screen when the program
// homed the cursor in graphics mode 6 and then looked at the keyboard; the
// last line is that of the last output call ended by a newline.
class PanelWatch {
public:
    explicit PanelWatch(pc::Machine& machine);
    ~PanelWatch();
    PanelWatch(const PanelWatch&) = delete;
    PanelWatch& operator=(const PanelWatch&) = delete;

    // Called after each displayed frame with the count so far.
    void set_frame_observer(std::function<void(std::uint64_t frames)> observer) { frame_observer_ = std::move(observer); }
    std::uint64_t frames_displayed() const { return frames_displayed_; }
    pc::Machine& machine() const { return machine_; }
    // Without its newline.
    const std::string& last_output_line() const { return last_output_line_; }

private:
    void served(const pc::Service& service);

    pc::Machine& machine_;
    std::function<void(std::uint64_t)> frame_observer_;
    std::uint64_t frames_displayed_ = 0;
    bool frame_pending_ = false;
    std::string last_output_line_;
};

// Asks the program to end as a key outside its command table would: Escape
// is held down for good and typed input ends.
void request_quit(pc::Machine& machine);
bool quit_requested(const pc::Machine& machine);

}  // namespace host
