#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pc/machine.h"

namespace host {

// Watches the front panel's program through the machine's services (it takes
// the machine's service observer): a frame is on screen when the program
// homed the cursor in graphics mode 6 and then looked at the keyboard; the
// last line is that of the last output call ended by a newline.
//
// It also follows the swept-sine measurement: a sweep runs from the graphics
// screen that follows the steps prompt until the panel waits for a key on
// the graphics screen (its result) other than for a pause (Tab).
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

    // What the program is blocked on, as a user would say it.
    enum class Wait { None, Key, Prompt, SweepResult };
    Wait waiting_for() const;
    // A swept-sine measurement is under way (its result not shown yet).
    bool sweep_running() const { return sweep_running_; }

private:
    void served(const pc::Service& service);
    // Out of the way of the keyboard status calls.
    [[gnu::noinline]] void frame_shown();
    [[gnu::noinline]] void key_read();
    [[gnu::noinline]] void console_written(std::string_view text);

    pc::Machine& machine_;
    std::function<void(std::uint64_t)> frame_observer_;
    std::uint64_t frames_displayed_ = 0;
    bool frame_pending_ = false;
    std::string last_output_line_;
    bool sweep_prompt_ = false;   // the steps prompt is the text screen shown
    bool sweep_running_ = false;
    bool pause_next_ = false;     // Tab was read: the next key wait is the pause
    bool result_shown_ = false;   // the sweep's result waits for its key
};

// Asks the program to end as a key outside its command table would: Escape
// is held down for good and typed input ends.
void request_quit(pc::Machine& machine);
bool quit_requested(const pc::Machine& machine);

}  // namespace host
