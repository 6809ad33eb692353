/*
 * Drives the emulated PC: virtual time advances as platform calls spend their cost, and device
 * events and interrupts happen inside those calls. A cost goes through spend to advance_to, which
 * runs the events that fall due, and then to deliver_interrupts, which calls the handlers in
 * vectors_. activity_ links the calls to poll_point: it records that something happened, so that a
 * program merely spinning on a value can be moved straight to the next event.
 */
#include "pc/machine.h"

#include <cstdlib>
#include <cstring>

#include "pc/costs.h"

namespace pc {

Machine::Machine(const MachineConfig& config) : config_(config), memory_(0x100000, 0) {
    for (auto& v : vectors_) v = &Machine::default_handler;
    for (int irq = 0; irq < 8; ++irq) vectors_[Pic::kBiosVectorBase + irq] = &Machine::default_irq_handler;

    // Looks the observer up at each call, so one set after construction still gets the devices'
    // notices.
    auto notice = [this](const char* what) {
        if (notice_observer_) notice_observer_(what);
    };
    pic_.set_report(notice);
    ports_.map(0x20, 2, &pic_);
    video_ = std::make_unique<VideoAdapter>(memory_.data());
    for (int i = 0; i < 4; ++i) {
        if (!config_.uarts[i]) continue;
        int irq = kComIrq[i];
        uarts_[i] = std::make_unique<Uart>(clock_, config_.uart_model,
                                           [this, irq, i](bool level) { set_irq_source(irq, i, level); });
        uarts_[i]->set_report(notice);
        ports_.map(kComBase[i], 8, uarts_[i].get());
    }

    start_bios_timer();
}

Machine::~Machine() {
    // Another machine may be current by now; its registration must stay.
    if (current_ == this) current_ = nullptr;
    for (void* block : allocations_) std::free(block);
}

int Machine::run(const std::function<int()>& program) {
    Machine* previous = current_;
    current_ = this;
    int status;
    try {
        status = program();
    } catch (const ProgramExit& exit) {
        status = exit.status;
    }
    current_ = previous;
    return status;
}

// Without this EOI the request would stay in service and hold back its own level and those below
// it.
void Machine::default_irq_handler() { outportb(0x20, 0x20); }

void Machine::default_handler() {}

// --- Time and interrupts ---

void Machine::set_irq_source(int irq, int source, bool level) {
    // One bit per UART, because COM1 and COM3 share IRQ 4 (COM2 and COM4 IRQ 3). With sources
    // 0b101, COM1 going low leaves 0b100 and the input stays high.
    std::uint8_t& sources = irq_sources_[irq];
    if (level)
        sources |= std::uint8_t(1u << source);
    else
        sources &= std::uint8_t(~(1u << source));
    pic_.set_input(irq, sources != 0);
}

Time Machine::paced(Time when) {
    // Without a pacer paced_until_ is kNever, so this returns before pacer_ is dereferenced.
    if (when <= paced_until_) return when;
    Time reached = pacer_->wait_until(clock_.now(), when);
    paced_until_ = pacer_->free_until();
    return reached;
}

void Machine::advance_to(Time when) {
    while (clock_.next_event_time() <= when) {
        Time next = clock_.next_event_time();
        Time reached = paced(next);
        // Host input came before the event: stop there with the event still queued, and count the
        // input as activity so that polls look again.
        if (reached < next) {
            clock_.advance_to(reached);
            activity_ = true;
            return;
        }
        clock_.run_next();
        activity_ = true;
    }
    if (when > clock_.now()) {
        Time reached = paced(when);
        if (reached < when) {
            clock_.advance_to(reached);
            activity_ = true;
            return;
        }
    }
    clock_.advance_to(when);
}

void Machine::deliver_interrupts() {
    while (interrupt_flag_ && pic_.pending_irq() >= 0) {
        int vector = pic_.acknowledge();
        // Cleared before time is spent, so spend cannot nest another delivery unless the handler
        // itself enables interrupts.
        interrupt_flag_ = false;
        activity_ = true;
        spend(cost::kInterruptEntry);
        vectors_[vector]();
        interrupt_flag_ = true;  // IRET restores the flags of the interrupted code
    }
}

void Machine::wait_for_event() {
    advance_to(clock_.next_event_time());
    deliver_interrupts();
}

void Machine::poll_point(Poll kind) {
    // Looks of one kind in a row, with nothing happening in between, before
    // the program is taken to be spinning in a loop on what it looks at. A
    // loop alternating between kinds (the tick count and the key status)
    // still sees every event, and a waiting key or byte is seen at once.
    constexpr int kIdleLooks = 3;
    if (activity_) {
        activity_ = false;
        ++activity_count_;
    }
    std::size_t k = std::size_t(kind);
    // After activity the first look gives 0 and the next three give 1, 2, 3, so the fourth waits.
    // Comparing counts lets each kind notice activity that the other kind's look has already
    // cleared from the flag.
    poll_idle_[k] = poll_seen_[k] == activity_count_ ? poll_idle_[k] + 1 : 0;
    poll_seen_[k] = activity_count_;
    // Nothing can change before the next event. After waiting for it
    // activity_ stays set: the program has yet to look at what it changed.
    if (poll_idle_[k] >= kIdleLooks) wait_for_event();
}

// --- Platform calls ---

std::uint8_t Machine::port_read(std::uint16_t port) {
    activity_ = true;
    std::uint8_t value = ports_.read(port);
    spend(cost::kPortAccess);
    return value;
}

void Machine::port_write(std::uint16_t port, std::uint8_t value) {
    activity_ = true;
    // The write lands before time is spent, so after an EOI to port 20h this same spend can
    // deliver the next request.
    ports_.write(port, value);
    spend(cost::kPortAccess);
}

void Machine::set_interrupt_flag(bool enabled) {
    activity_ = true;
    interrupt_flag_ = enabled;
    spend(cost::kInterruptFlag);
}

InterruptHandler Machine::get_vector_service(int number) {
    activity_ = true;
    spend(cost::kVectorService);
    return vector(number);
}

void Machine::set_vector_service(int number, InterruptHandler handler) {
    activity_ = true;
    set_vector(number, handler);
    spend(cost::kVectorService);
}

std::uint32_t Machine::read_dword(std::uint32_t address) {
    spend(cost::kMemoryRead);
    // Polls before reading, so the value returned includes what a wait changed.
    poll_point(Poll::Memory);
    std::uint32_t value;
    std::memcpy(&value, &memory_[address & 0xFFFFF], 4);
    return value;
}

void Machine::loop_pass() {
    activity_ = true;
    spend(cost::kLoopIteration);
}

void Machine::software_interrupt(int number, Regs& regs) {
    switch (number) {
    case 0x10: {
        activity_ = true;
        // The BIOS call may change regs; observers are given the values passed in.
        const Regs passed = regs;
        if (passed.h.ah == 0x00 && mode_observer_) mode_observer_(passed.h.al);
        video_->bios(regs);
        spend(passed.h.ah == 0x0E ? cost::kTeletypeChar : cost::kVideoService);
        served(number, passed);
        break;
    }
    case 0x21:
        dos_service(regs);
        break;
    default:
        activity_ = true;
        spend(cost::kVideoService);
        served(number, regs);
        break;
    }
}

}  // namespace pc
