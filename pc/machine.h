#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/keyboard.h"
#include "pc/pic.h"
#include "pc/platform.h"
#include "pc/port_bus.h"
#include "pc/scheduler.h"
#include "pc/time.h"
#include "pc/uart.h"
#include "pc/video_adapter.h"

namespace pc {

// Paces virtual time against the wall clock (interactive use, real lines).
class Pacer {
public:
    virtual ~Pacer() = default;
    // Called before the machine moves its clock to `when`. Blocks while `when`
    // lies too far ahead of the wall clock, serving the host meanwhile. Returns
    // early when host input arrived; the result is then the virtual time the
    // input arrived at (at least `now`), otherwise `when`.
    virtual Time wait_until(Time now, Time when) = 0;
    // Up to this virtual time wait_until would return at once with the time
    // it was asked for: the machine calls it only for later times.
    virtual Time free_until() const = 0;
};

// Where the system is when it asks for input; scripts act on these.
enum class InputPoint {
    KeyStatus,    // DOS 0Bh: the main loop or the link looks for a key
    KeyWait,      // DOS 07h with no key buffered: the system is blocked on a key
    LineWait,     // line input: the system is blocked on a typed line
};

// A platform service as the system called it, for observers: a software
// interrupt with the registers it passed, or text written to standard output.
struct Service {
    enum class Kind { Interrupt, ConsoleWrite };
    Kind kind;
    int number = 0;         // Interrupt: 10h video BIOS, 21h DOS
    Regs regs{};            // Interrupt: as passed in
    std::string_view text;  // ConsoleWrite
};

// Thrown by dos_exit and caught by Machine::run.
struct ProgramExit {
    int status;
};

struct MachineConfig {
    // The BIOS tick count at power-on; by default the host's time of day.
    std::int64_t start_ticks = -1;
    // A UART at COMn (index n-1), or none.
    std::array<bool, 4> uarts{true, true, false, false};
    UartModel uart_model = UartModel::Uart16450;
    // Where the DOS null device "nul" writes; empty discards.
    std::string nul_path;
    // Allocation budget for dos_malloc in bytes; negative is unlimited.
    std::int64_t memory_budget = -1;
    // The DOS environment the program starts with: name, value.
    std::map<std::string, std::string> environment;
};

// The emulated PC: clock, memory, I/O bus, 8259, UARTs, video, keyboard, the
// BIOS timer and the DOS services that the system uses.
class Machine {
public:
    static constexpr std::uint32_t kTicksPerDay = 0x1800B0;
    static constexpr std::uint32_t kTickCountAddress = 0x46C;
    static constexpr std::uint32_t kMidnightFlagAddress = 0x470;
    static constexpr std::array<std::uint16_t, 4> kComBase{0x3F8, 0x2F8, 0x3E8, 0x2E8};
    static constexpr std::array<int, 4> kComIrq{4, 3, 4, 3};

    explicit Machine(const MachineConfig& config = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The machine the platform calls of this thread go to.
    static Machine& current() {
        if (!current_) std::abort();
        return *current_;
    }

    // Runs `program` as the DOS program on this machine and returns its exit status.
    int run(const std::function<int()>& program);

    Scheduler& clock() { return clock_; }
    PortBus& ports() { return ports_; }
    Pic& pic() { return pic_; }
    Keyboard& keyboard() { return keyboard_; }
    const Keyboard& keyboard() const { return keyboard_; }
    VideoAdapter& video() { return *video_; }
    Uart* uart(int com) { return (com >= 1 && com <= 4) ? uarts_[com - 1].get() : nullptr; }
    std::uint8_t* memory() { return memory_.data(); }

    std::uint32_t tick_count() const;
    void set_tick_count(std::uint32_t ticks);

    // --- Host side ---
    void set_pacer(Pacer* pacer) {
        pacer_ = pacer;
        paced_until_ = pacer ? pacer->free_until() : kNever;
    }
    // Called at every point where the system looks for or waits on input.
    void set_input_observer(std::function<void(InputPoint)> observer) { input_observer_ = std::move(observer); }
    // Called for every service once it has taken its time, with the
    // registers it was called with; a DOS keyboard call answers only after
    // it (so a key pushed now is the answer's).
    void set_service_observer(std::function<void(const Service&)> observer) { service_observer_ = std::move(observer); }
    // Told, once each, what a device model met but does not carry out.
    void set_notice_observer(std::function<void(const char*)> observer) { notice_observer_ = std::move(observer); }
    // Called just before the system sets a video mode (which clears the screen).
    void set_mode_observer(std::function<void(int mode)> observer) { mode_observer_ = std::move(observer); }
    // Called after the program closed a host file (not the null device).
    void set_file_observer(std::function<void(const std::string& name)> observer) {
        file_observer_ = std::move(observer);
    }
    void file_closed(const std::string& name) {
        if (file_observer_) file_observer_(name);
    }
    // Marks the end of typed input: line input then returns its end.
    void end_input() { input_ended_ = true; }
    bool blocked_on_input() const { return blocked_on_input_; }
    // Blocked on a typed line (a prompt), not on a single key.
    bool blocked_on_line() const { return reading_line_; }
    // A DOS key read would answer now: a key is buffered or held, or the
    // second half of an extended key is due.
    bool key_ready() const { return pending_scan_ >= 0 || key_waiting(); }
    // The next DOS key read answers with the second half of an extended key.
    bool scan_pending() const { return pending_scan_ >= 0; }
    // Called when a write to a host file of the program (the null device's
    // file included) fails, once per opened file, with its host path and the
    // errno value: the program itself only sees the call's result.
    void set_write_failure_observer(std::function<void(const std::string& path, int error)> observer) {
        write_failure_observer_ = std::move(observer);
    }
    void write_failed(const std::string& path, int error) {
        if (write_failure_observer_) write_failure_observer_(path, error);
    }

    // --- Platform implementation (see platform.h) ---
    std::uint8_t port_read(std::uint16_t port);
    void port_write(std::uint16_t port, std::uint8_t value);
    void set_interrupt_flag(bool enabled);
    bool interrupt_flag() const { return interrupt_flag_; }
    InterruptHandler vector(int number) const { return vectors_[number & 0xFF]; }
    void set_vector(int number, InterruptHandler handler) { vectors_[number & 0xFF] = handler; }
    InterruptHandler get_vector_service(int number);
    void set_vector_service(int number, InterruptHandler handler);
    void software_interrupt(int number, Regs& regs);
    std::uint32_t read_dword(std::uint32_t address);
    void loop_pass();
    void console_write(const char* text, std::size_t length);
    bool console_read_line(char* buffer, std::size_t size);
    void* allocate(std::size_t size);
    const std::string& nul_path() const { return config_.nul_path; }
    const std::map<std::string, std::string>& environment() const { return config_.environment; }

    // Advances virtual time by `cost`, running due events and delivering
    // pending interrupts while the interrupt flag is set. Every platform call
    // spends, so the common case (nothing due, nothing pending) is inline.
    [[gnu::always_inline]] void spend(Time cost) {
        Time when = clock_.now() + cost;
        if (clock_.next_event_time() > when && when <= paced_until_)
            clock_.advance_to(when);
        else
            advance_to(when);
        if (interrupt_flag_ && pic_.pending_irq() >= 0) deliver_interrupts();
    }
    // Runs events until the clock reaches `when` (or host input arrives when paced).
    void advance_to(Time when);
    // How far the pacer lets the clock go towards `when`: all the way, or to
    // when host input came.
    Time paced(Time when);

    // The BIOS's default handler for hardware interrupts nobody hooked: EOI.
    static void default_irq_handler();
    static void default_handler();

private:
    void deliver_interrupts();
    // What a poll looks at. A poll waits for the next event once its kind
    // has looked several times in a row with nothing happening in between.
    enum class Poll { Memory, KeyStatus };
    void poll_point(Poll kind);
    void start_bios_timer();
    void schedule_timer_tick();
    static void bios_timer_handler();
    void set_irq_source(int irq, int source, bool level);
    void dos_service(Regs& regs);
    std::uint8_t read_key_blocking();
    void notify_input(InputPoint point);
    void wait_for_event();
    void observe(const Service& service) {
        if (service_observer_) service_observer_(service);
    }
    void served(int number, const Regs& regs) { observe({Service::Kind::Interrupt, number, regs, {}}); }
    bool key_waiting() const { return !keyboard_.empty() || keyboard_.held().has_value(); }

    static inline thread_local Machine* current_ = nullptr;

    MachineConfig config_;
    Scheduler clock_;
    PortBus ports_;
    Pic pic_;
    Keyboard keyboard_;
    std::vector<std::uint8_t> memory_;
    std::unique_ptr<VideoAdapter> video_;
    std::array<std::unique_ptr<Uart>, 4> uarts_;
    std::array<std::uint8_t, 8> irq_sources_{};
    std::array<InterruptHandler, 256> vectors_{};
    bool interrupt_flag_ = true;
    bool activity_ = true;
    std::uint64_t activity_count_ = 0;          // activity seen by polls so far
    std::array<std::uint64_t, 2> poll_seen_{};  // activity_count_ at each kind's last look
    std::array<int, 2> poll_idle_{};            // each kind's looks in a row with no activity
    Pacer* pacer_ = nullptr;
    Time paced_until_ = kNever;  // the pacer's free_until() as of its last call; without one, never
    std::function<void(InputPoint)> input_observer_;
    std::function<void(const Service&)> service_observer_;
    std::function<void(int)> mode_observer_;
    std::function<void(const std::string&)> file_observer_;
    std::function<void(const char*)> notice_observer_;
    std::function<void(const std::string&, int)> write_failure_observer_;
    std::uint64_t timer_ticks_scheduled_ = 0;
    bool input_ended_ = false;
    bool blocked_on_input_ = false;
    bool reading_line_ = false;
    int pending_scan_ = -1;  // the second half of an extended key for DOS 07h
    std::int64_t allocated_ = 0;
    // What dos_malloc handed out: DOS takes a program's memory back when the
    // machine goes away.
    std::vector<void*> allocations_;
};

}  // namespace pc
