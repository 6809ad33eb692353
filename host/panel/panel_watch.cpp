#include "host/panel/panel_watch.h"

#include <optional>
#include <string_view>

#include "pc/scan_codes.h"

namespace host {

namespace {

constexpr int kVideoBios = 0x10;
constexpr int kDos = 0x21;
constexpr std::uint8_t kTab = 9;
// What the steps prompt of F8 writes, and no other screen.
constexpr std::string_view kSweepPrompt = "steps per sweep";

}  // namespace

PanelWatch::PanelWatch(pc::Machine& machine) : machine_(machine) {
    machine_.set_service_observer([this](const pc::Service& service) { served(service); });
}

PanelWatch::~PanelWatch() { machine_.set_service_observer(nullptr); }

void PanelWatch::served(const pc::Service& service) {
    const Regs& regs = service.regs;
    // First the keyboard status and input, hundreds of times a frame: the
    // frame drawn before is complete (a sweep's result among them, before its
    // key is waited for).
    if (service.kind == pc::Service::Kind::Interrupt && service.number == kDos &&
        (regs.h.ah == 0x0B || regs.h.ah == 0x07)) {
        if (frame_pending_) frame_shown();
        if (regs.h.ah == 0x0B)
            result_shown_ = false;  // live again
        else
            key_read();
        return;
    }
    if (service.kind == pc::Service::Kind::ConsoleWrite) {
        console_written(service.text);
        return;
    }
    if (service.number != kVideoBios) return;
    if (regs.h.ah == 0x00) {  // a mode set: the steps prompt, if it was one, is answered
        sweep_running_ = sweep_running_ || (sweep_prompt_ && regs.h.al == 6);
        sweep_prompt_ = false;
    }
    const bool home = regs.h.ah == 0x02 && regs.h.dh == 0 && regs.h.dl == 0 && regs.h.bh == 0;
    if (home && machine_.video().mode() == 6) frame_pending_ = true;
}

void PanelWatch::frame_shown() {
    frame_pending_ = false;
    ++frames_displayed_;
    if (frame_observer_) frame_observer_(frames_displayed_);
}

void PanelWatch::console_written(std::string_view text) {
    if (text.find(kSweepPrompt) != std::string_view::npos) sweep_prompt_ = true;
    if (text.empty() || text.back() != '\n') return;
    const std::string_view call = text.substr(0, text.size() - 1);
    const std::size_t cut = call.rfind('\n');
    last_output_line_ = cut == std::string_view::npos ? call : call.substr(cut + 1);
}

// A DOS key read, before it answers: one that finds no key ready blocks.
void PanelWatch::key_read() {
    const bool pause = pause_next_;
    pause_next_ = false;
    if (machine_.key_ready()) {
        std::optional<pc::Keyboard::Key> next = machine_.keyboard().next();
        pause_next_ = !machine_.scan_pending() && next && next->ascii == kTab;
    } else if (sweep_running_ && !pause && machine_.video().mode() == 6) {
        sweep_running_ = false;
        result_shown_ = true;
    }
}

PanelWatch::Wait PanelWatch::waiting_for() const {
    if (machine_.blocked_on_line()) return Wait::Prompt;
    if (!machine_.blocked_on_input()) return Wait::None;
    return result_shown_ ? Wait::SweepResult : Wait::Key;
}

void request_quit(pc::Machine& machine) {
    machine.keyboard().hold(pc::keys::kEscape);
    machine.end_input();
}

bool quit_requested(const pc::Machine& machine) { return machine.keyboard().held().has_value(); }

}  // namespace host
