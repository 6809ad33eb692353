#include "host/panel/panel_watch.h"

#include "pc/scan_codes.h"

namespace host {

namespace {

constexpr int kVideoBios = 0x10;
constexpr int kDos = 0x21;

}  // namespace

PanelWatch::PanelWatch(pc::Machine& machine) : machine_(machine) {
    machine_.set_service_observer([this](const pc::Service& service) { served(service); });
}

PanelWatch::~PanelWatch() { machine_.set_service_observer(nullptr); }

void PanelWatch::served(const pc::Service& service) {
    if (service.kind == pc::Service::Kind::ConsoleWrite) {
        const std::string_view text = service.text;
        if (text.empty() || text.back() != '\n') return;
        const std::string_view call = text.substr(0, text.size() - 1);
        const std::size_t cut = call.rfind('\n');
        last_output_line_ = cut == std::string_view::npos ? call : call.substr(cut + 1);
        return;
    }
    const Regs& regs = service.regs;
    if (service.number == kVideoBios) {
        const bool home = regs.h.ah == 0x02 && regs.h.dh == 0 && regs.h.dl == 0 && regs.h.bh == 0;
        if (home && machine_.video().mode() == 6) frame_pending_ = true;
        return;
    }
    // Keyboard status or input: the frame drawn before is complete.
    if (service.number == kDos && (regs.h.ah == 0x0B || regs.h.ah == 0x07) && frame_pending_) {
        frame_pending_ = false;
        ++frames_displayed_;
        if (frame_observer_) frame_observer_(frames_displayed_);
    }
}

void request_quit(pc::Machine& machine) {
    machine.keyboard().hold(pc::keys::kEscape);
    machine.end_input();
}

bool quit_requested(const pc::Machine& machine) { return machine.keyboard().held().has_value(); }

}  // namespace host
