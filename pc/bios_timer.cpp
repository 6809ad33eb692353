// The BIOS timer: channel 0 of the 8254 at 1193182 / 65536 Hz on IRQ 0, and
// the BIOS's tick count and midnight flag in its data area.

#include "pc/machine.h"

#include <cstring>
#include <ctime>

namespace pc {

namespace {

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

void Machine::start_bios_timer() {
    vectors_[Pic::kBiosVectorBase + kTimerIrq] = &Machine::bios_timer_handler;
    set_tick_count(config_.start_ticks >= 0 ? std::uint32_t(config_.start_ticks) : ticks_since_midnight());
    schedule_timer_tick();
}

std::uint32_t Machine::tick_count() const {
    std::uint32_t ticks;
    std::memcpy(&ticks, &memory_[kTickCountAddress], 4);
    return ticks;
}

void Machine::set_tick_count(std::uint32_t ticks) { std::memcpy(&memory_[kTickCountAddress], &ticks, 4); }

void Machine::schedule_timer_tick() {
    Time when = tick_offset(++timer_ticks_scheduled_);
    // The counter's square wave, as the 8259 sees it: a rising edge at each
    // tick. Its output is held high until the next tick rather than for half
    // the period, so that no second event a tick is needed; the request stays
    // until the CPU takes it either way.
    clock_.schedule_at(when, [this] {
        set_irq_source(kTimerIrq, 0, false);
        set_irq_source(kTimerIrq, 0, true);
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

}  // namespace pc
