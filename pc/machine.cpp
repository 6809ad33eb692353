#include "pc/machine.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pc/costs.h"

namespace pc {

namespace {

constexpr std::uint8_t kEscape = 27;
constexpr int kTimerIrq = 0;
constexpr std::int64_t kPitHz = 1193182;
constexpr std::int64_t kPitDivisor = 65536;

// Time of the n-th timer tick after power-on, without drift.
Time tick_offset(std::uint64_t n) {
    return Time((__int128)n * kPitDivisor * seconds(1) / kPitHz);
}

std::uint32_t ticks_since_midnight() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::int64_t secs = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return std::uint32_t(secs * kPitHz / kPitDivisor);
}

}  // namespace

Machine::Machine(const MachineConfig& config) : config_(config), memory_(0x100000, 0) {
    for (auto& v : vectors_) v = &Machine::default_handler;
    for (int irq = 0; irq < 8; ++irq) vectors_[Pic::kVectorBase + irq] = &Machine::default_irq_handler;
    vectors_[Pic::kVectorBase + kTimerIrq] = &Machine::bios_timer_handler;

    ports_.map(0x20, 2, &pic_);
    video_ = std::make_unique<VideoAdapter>(memory_.data());
    for (int i = 0; i < 4; ++i) {
        if (!config_.uarts[i]) continue;
        int irq = kComIrq[i];
        uarts_[i] = std::make_unique<Uart>(clock_, config_.uart_model,
                                           [this, irq, i](bool level) { set_irq_source(irq, i, level); });
        ports_.map(kComBase[i], 8, uarts_[i].get());
    }

    set_tick_count(config_.start_ticks >= 0 ? std::uint32_t(config_.start_ticks) : ticks_since_midnight());
    schedule_timer_tick();
}

Machine::~Machine() {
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

// --- The BIOS timer ---

std::uint32_t Machine::tick_count() const {
    std::uint32_t ticks;
    std::memcpy(&ticks, &memory_[kTickCountAddress], 4);
    return ticks;
}

void Machine::set_tick_count(std::uint32_t ticks) { std::memcpy(&memory_[kTickCountAddress], &ticks, 4); }

void Machine::schedule_timer_tick() {
    Time when = tick_offset(++timer_ticks_scheduled_);
    clock_.schedule_at(when, [this] {
        set_irq_source(kTimerIrq, 0, true);
        set_irq_source(kTimerIrq, 0, false);
        schedule_timer_tick();
    });
}

void Machine::bios_timer_handler() {
    Machine& m = current();
    std::uint32_t ticks = m.tick_count() + 1;
    if (ticks >= kTicksPerDay) {
        ticks = 0;
        ++m.memory_[kMidnightFlagAddress];
    }
    m.set_tick_count(ticks);
    outportb(0x20, 0x20);
}

void Machine::default_irq_handler() { outportb(0x20, 0x20); }

void Machine::default_handler() {}

// --- Time and interrupts ---

void Machine::set_irq_source(int irq, int source, bool level) {
    std::uint8_t& sources = irq_sources_[irq];
    if (level)
        sources |= std::uint8_t(1u << source);
    else
        sources &= std::uint8_t(~(1u << source));
    pic_.set_input(irq, sources != 0);
}

void Machine::advance_to(Time when) {
    while (clock_.next_event_time() <= when) {
        Time next = clock_.next_event_time();
        if (pacer_) {
            Time reached = pacer_->wait_until(clock_.now(), next);
            if (reached < next) {
                clock_.advance_to(reached);
                activity_ = true;
                return;
            }
        }
        clock_.run_next();
        activity_ = true;
    }
    if (pacer_ && when > clock_.now()) {
        Time reached = pacer_->wait_until(clock_.now(), when);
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
        std::uint8_t function = regs.h.ah;
        bool home = function == 0x02 && regs.h.dh == 0 && regs.h.dl == 0 && regs.h.bh == 0;
        if (function == 0x00 && mode_observer_) mode_observer_(regs.h.al);
        video_->bios(regs);
        if (home && video_->mode() == 6) frame_pending_ = true;
        spend(function == 0x0E ? cost::kTeletypeChar : cost::kVideoService);
        break;
    }
    case 0x21:
        dos_service(regs);
        break;
    default:
        activity_ = true;
        spend(cost::kVideoService);
        break;
    }
}

void Machine::key_status_seen() {
    if (!frame_pending_) return;
    frame_pending_ = false;
    ++frames_displayed_;
    if (frame_observer_) frame_observer_(frames_displayed_);
}

void Machine::notify_input(InputPoint point) {
    if (input_observer_) input_observer_(point);
}

void Machine::dos_service(Regs& regs) {
    switch (regs.h.ah) {
    case 0x0B:  // keyboard status
        spend(cost::kKeyboardService);
        poll_point(Poll::KeyStatus);
        key_status_seen();
        notify_input(InputPoint::KeyStatus);
        regs.h.al = (!keyboard_.empty() || pending_scan_ >= 0 || quit_requested_) ? 0xFF : 0x00;
        break;
    case 0x07:  // direct console input without echo
        activity_ = true;
        spend(cost::kKeyboardService);
        key_status_seen();
        regs.h.al = read_key_blocking();
        break;
    default:
        activity_ = true;
        spend(cost::kKeyboardService);
        break;
    }
}

std::uint8_t Machine::read_key_blocking() {
    if (pending_scan_ >= 0) {
        std::uint8_t scan = std::uint8_t(pending_scan_);
        pending_scan_ = -1;
        return scan;
    }
    if (keyboard_.empty() && !quit_requested_) {
        blocked_on_input_ = true;
        while (keyboard_.empty() && !quit_requested_) {
            notify_input(InputPoint::KeyWait);
            if (!keyboard_.empty() || quit_requested_) break;
            wait_for_event();
        }
        blocked_on_input_ = false;
    }
    if (keyboard_.empty()) return kEscape;  // quit requested
    Keyboard::Key key = keyboard_.pop();
    if (key.ascii == 0) {
        pending_scan_ = key.scan;
        return 0;
    }
    return key.ascii;
}

void Machine::console_write(const char* text, std::size_t length) {
    activity_ = true;
    for (std::size_t i = 0; i < length; ++i) {
        // Standard output is a text stream: a newline goes out as CR LF.
        if (text[i] == '\n') {
            video_->teletype('\r');
            spend(cost::kTeletypeChar);
        }
        video_->teletype(std::uint8_t(text[i]));
        spend(cost::kTeletypeChar);
    }
    if (length > 0 && text[length - 1] == '\n') {
        std::string call(text, length - 1);
        std::size_t cut = call.rfind('\n');
        last_output_line_ = cut == std::string::npos ? call : call.substr(cut + 1);
    }
}

bool Machine::console_read_line(char* buffer, std::size_t size) {
    activity_ = true;
    std::size_t length = 0;
    blocked_on_input_ = true;
    for (;;) {
        while (keyboard_.empty() && !quit_requested_ && !input_ended_) {
            notify_input(InputPoint::LineWait);
            if (!keyboard_.empty() || quit_requested_ || input_ended_) break;
            wait_for_event();
        }
        if (keyboard_.empty()) {  // end of input
            blocked_on_input_ = false;
            return false;
        }
        Keyboard::Key key = keyboard_.pop();
        spend(cost::kKeyboardService);
        if (key.ascii == '\r') {
            console_write("\n", 1);  // the echo of Enter: CR LF
            break;
        }
        if (key.ascii == '\b') {
            if (length > 0) {
                --length;
                console_write("\b \b", 3);
            }
            continue;
        }
        if (key.ascii < 0x20 || length + 1 >= size) continue;  // extended keys and a full line are ignored
        buffer[length++] = char(key.ascii);
        console_write(reinterpret_cast<const char*>(&key.ascii), 1);
    }
    blocked_on_input_ = false;
    if (size > 0) buffer[length] = '\0';
    return true;
}

void* Machine::allocate(std::size_t size) {
    activity_ = true;
    if (config_.memory_budget >= 0 && allocated_ + std::int64_t(size) > config_.memory_budget) return nullptr;
    allocated_ += std::int64_t(size);
    void* block = std::malloc(size);
    if (block) allocations_.push_back(block);
    return block;
}

}  // namespace pc
