// The emulated PC as the system sees it through the platform calls: the I/O
// bus, the BIOS tick count and its midnight reset, interrupt delivery and the
// virtual time each call costs.

#include "pc/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "pc/costs.h"
#include "pc/platform.h"

namespace pc {
namespace {

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint16_t kCom2 = 0x2F8;
constexpr int kCom1Vector = 0x0C;  // IRQ 4
constexpr int kCom2Vector = 0x0B;  // IRQ 3

// The time of the n-th timer tick after power-on: 65536 PIT clocks of 1193182 Hz.
Time tick_time(std::int64_t n) { return Time((__int128)n * 65536 * seconds(1) / 1193182); }

MachineConfig quiet_config(std::int64_t start_ticks = 0) {
    MachineConfig config;
    config.start_ticks = start_ticks;
    return config;
}

std::uint32_t tick_count() { return peek_dword(0x0040, 0x006C); }

// What the interrupt handlers below saw; handlers are plain functions.
struct HandlerLog {
    std::vector<std::string> events;
    bool interrupt_flag_inside = true;
    Time entered_at = -1;
};
HandlerLog g_log;

// Serves COM1: reads IIR (which clears a THR-empty request) and sends EOI.
void com1_handler() {
    Machine& m = Machine::current();
    g_log.interrupt_flag_inside = m.interrupt_flag();
    g_log.entered_at = m.clock().now();
    g_log.events.push_back("com1 enter");
    inportb(kCom1 + 2);
    g_log.events.push_back("com1 leave");
    outportb(0x20, 0x20);
}

// COM1's handler that also starts a COM2 THR-empty request (IRQ 3, above IRQ 4).
void com1_handler_raising_com2() {
    g_log.events.push_back("com1 enter");
    g_log.interrupt_flag_inside = Machine::current().interrupt_flag();
    outportb(kCom2 + 1, 0x02);
    inportb(kCom1 + 5);
    inportb(kCom1 + 2);
    g_log.events.push_back("com1 leave");
    outportb(0x20, 0x20);
}

void com2_handler() {
    g_log.events.push_back("com2");
    inportb(kCom2 + 2);
    outportb(0x20, 0x20);
}

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { g_log = HandlerLog{}; }

    // Hooks COM1's interrupt and unmasks IRQ 4, with OUT2 set.
    static void hook_com1(InterruptHandler handler) {
        setvect(kCom1Vector, handler);
        outportb(kCom1 + 4, 0x08);
        outportb(0x21, std::uint8_t(inportb(0x21) & ~0x10));
    }
};

TEST_F(MachineTest, PortWithoutDeviceReadsFF) {
    MachineConfig config = quiet_config();
    config.uarts = {true, false, false, false};
    Machine m(config);
    m.run([] {
        for (std::uint16_t port : std::to_array<std::uint16_t>({0x2F8, 0x2F9, 0x3E9, 0x2EE, 0x300, 0x378})) {
            EXPECT_EQ(inportb(port), 0xFF) << "port " << std::hex << port;
            outportb(port, 0x00);  // ignored: still floating
            EXPECT_EQ(inportb(port), 0xFF) << "port " << std::hex << port;
        }
        outportb(kCom1 + 1, 0x00);  // a UART answers the IER probe
        EXPECT_EQ(inportb(kCom1 + 1), 0x00);
        return 0;
    });
}

TEST_F(MachineTest, WordOutputWritesLowByteThenHighByteAtTheNextPort) {
    Machine m(quiet_config());
    m.run([&] {
        outportb(kCom1 + 3, 0x83);
        outport(kCom1, 0x0180);
        EXPECT_EQ(inportb(kCom1), 0x80);
        EXPECT_EQ(inportb(kCom1 + 1), 0x01);
        outportb(kCom1 + 3, 0x03);
        return 0;
    });
    EXPECT_EQ(m.uart(1)->divisor(), 0x0180);
}

TEST_F(MachineTest, TickCountAdvances1193182Over65536TimesASecond) {
    Machine m(quiet_config(1000));
    m.run([&] {
        EXPECT_EQ(tick_count(), 1000u);
        std::vector<std::int64_t> checkpoints{1, 2, 18, 19, 182};
        std::size_t next = 0;
        while (next < checkpoints.size()) {
            std::uint32_t ticks = tick_count();
            if (ticks < 1000 + checkpoints[next]) continue;
            if (ticks != 1000 + checkpoints[next]) {
                ADD_FAILURE() << "tick " << checkpoints[next] << " was skipped";
                return 1;
            }
            Time seen = m.clock().now();
            EXPECT_GE(seen, tick_time(checkpoints[next])) << "tick " << checkpoints[next];
            EXPECT_LT(seen, tick_time(checkpoints[next]) + microseconds(100)) << "tick " << checkpoints[next];
            ++next;
        }
        return 0;
    });
    // 182 ticks are just under ten seconds.
    EXPECT_NEAR(double(m.clock().now()) / 1e9, 182 * 65536.0 / 1193182.0, 1e-3);
}

TEST_F(MachineTest, TickCountWrapsToZeroAtMidnightAndIncrementsTheFlag) {
    Machine m(quiet_config(0x1800B0 - 2));
    m.run([&] {
        const std::uint8_t* midnight = far_pointer(0x0040, 0x0070);
        using Seen = std::pair<std::uint32_t, int>;  // tick count, midnight flag
        std::vector<Seen> seen{{tick_count(), *midnight}};
        while (seen.size() < 4) {
            std::uint32_t ticks = tick_count();
            if (ticks != seen.back().first) seen.emplace_back(ticks, *midnight);
        }
        EXPECT_EQ(seen, (std::vector<Seen>{{0x1800AE, 0}, {0x1800AF, 0}, {0, 1}, {1, 1}}));
        return 0;
    });
}

TEST_F(MachineTest, InterruptWaitsWhileTheFlagIsClearAndComesWithEnable) {
    Machine m(quiet_config());
    m.run([&] {
        hook_com1(&com1_handler);
        disable();
        outportb(kCom1 + 1, 0x02);  // THR empty: the UART requests at once
        for (int i = 0; i < 5; ++i) inportb(kCom1 + 5);
        cpu_loop_pass();
        EXPECT_TRUE(g_log.events.empty());
        Time enabled_at = m.clock().now();
        enable();
        EXPECT_EQ(g_log.events, (std::vector<std::string>{"com1 enter", "com1 leave"}));
        EXPECT_GE(g_log.entered_at, enabled_at);
        EXPECT_TRUE(m.interrupt_flag());
        return 0;
    });
}

TEST_F(MachineTest, InterruptIsTakenAtTheEndOfTheCallThatRaisedIt) {
    Machine m(quiet_config());
    m.run([&] {
        hook_com1(&com1_handler);
        Time before = m.clock().now();
        outportb(kCom1 + 1, 0x02);
        EXPECT_EQ(g_log.events.size(), 2u);
        EXPECT_EQ(g_log.entered_at, before + cost::kPortAccess + cost::kInterruptEntry);
        return 0;
    });
}

TEST_F(MachineTest, HandlerRunsWithInterruptsDisabled) {
    Machine m(quiet_config());
    m.run([&] {
        setvect(kCom2Vector, &com2_handler);
        outportb(kCom2 + 4, 0x08);
        hook_com1(&com1_handler_raising_com2);
        outportb(0x21, std::uint8_t(inportb(0x21) & ~0x08));
        outportb(kCom1 + 1, 0x02);
        // IRQ 3 outranks IRQ 4 but waits for the IRET of the running handler.
        EXPECT_EQ(g_log.events, (std::vector<std::string>{"com1 enter", "com1 leave", "com2"}));
        EXPECT_FALSE(g_log.interrupt_flag_inside);
        EXPECT_TRUE(m.interrupt_flag());
        return 0;
    });
    EXPECT_EQ(m.pic().isr(), 0x00);
}

// The 8259 drops a request whose input went low before the CPU took it: a
// request the program served by polling does not enter the handler again.
TEST_F(MachineTest, RequestServedWhileInterruptsAreOffEntersNoHandler) {
    Machine m(quiet_config());
    m.run([&] {
        hook_com1(&com1_handler);
        disable();
        outportb(kCom1 + 1, 0x02);                    // THR empty: IRQ 4 goes up
        EXPECT_EQ(inportb(kCom1 + 2) & 0x0F, 0x02);  // read by polling: IRQ 4 goes down
        enable();
        return 0;
    });
    EXPECT_TRUE(g_log.events.empty());
    EXPECT_EQ(m.pic().isr(), 0x00);
    EXPECT_EQ(m.pic().irr(), 0x00);
}

TEST_F(MachineTest, UnhookedHardwareInterruptIsEndedByTheBios) {
    Machine m(quiet_config());
    m.run([&] {
        outportb(kCom1 + 4, 0x08);
        outportb(0x21, std::uint8_t(inportb(0x21) & ~0x10));
        outportb(kCom1 + 1, 0x02);
        inportb(kCom1 + 5);
        return 0;
    });
    EXPECT_EQ(m.pic().isr(), 0x00);
    EXPECT_EQ(m.pic().irr(), 0x00);
}

TEST_F(MachineTest, VectorServicesSetAndGetHandlers) {
    Machine m(quiet_config());
    m.run([&] {
        InterruptHandler original = getvect(kCom1Vector);
        setvect(kCom1Vector, &com1_handler);
        EXPECT_EQ(getvect(kCom1Vector), &com1_handler);
        setvect(kCom1Vector, original);
        EXPECT_EQ(getvect(kCom1Vector), original);
        return 0;
    });
}

TEST_F(MachineTest, EveryPlatformCallCostsItsNamedTime) {
    struct Case {
        const char* name;
        std::function<void()> call;
        Time cost;
    };
    const std::vector<Case> cases = {
        {"inportb", [] { inportb(kCom1 + 5); }, cost::kPortAccess},
        {"outportb", [] { outportb(kCom1 + 7, 0x55); }, cost::kPortAccess},
        {"outport", [] { outport(kCom1 + 6, 0x1234); }, 2 * cost::kPortAccess},
        {"disable", [] { disable(); }, cost::kInterruptFlag},
        {"enable", [] { enable(); }, cost::kInterruptFlag},
        {"getvect", [] { getvect(0x0C); }, cost::kVectorService},
        {"setvect", [] { setvect(0x0C, getvect(0x0C)); }, 2 * cost::kVectorService},
        {"peek_dword", [] { peek_dword(0x0040, 0x006C); }, cost::kMemoryRead},
        {"cpu_loop_pass", [] { cpu_loop_pass(); }, cost::kLoopIteration},
        {"key status", [] { Regs r{}; r.h.ah = 0x0B; int86(0x21, r); }, cost::kKeyboardService},
        {"video mode", [] { Regs r{}; r.h.ah = 0x0F; int86(0x10, r); }, cost::kVideoService},
        {"teletype", [] { Regs r{}; r.h.ah = 0x0E; r.h.al = 'A'; int86(0x10, r); }, cost::kTeletypeChar},
        {"dos_printf", [] { dos_printf("ab"); }, 2 * cost::kTeletypeChar},
    };
    for (const Case& c : cases) {
        Machine m(quiet_config());
        m.run([&] {
            Time before = m.clock().now();
            c.call();
            EXPECT_EQ(m.clock().now() - before, c.cost) << c.name;
            return 0;
        });
    }
}

// Observers see each service with the registers it was called with, once it
// has taken its time and before it answers; and standard output as written.
TEST_F(MachineTest, ServiceObserverSeesEachCallAsPassedBeforeItsAnswer) {
    Machine m(quiet_config());
    std::vector<std::string> seen;
    m.set_service_observer([&](const Service& s) {
        if (s.kind == Service::Kind::ConsoleWrite) {
            seen.push_back("out '" + std::string(s.text) + "'");
            return;
        }
        char line[64];
        std::snprintf(line, sizeof line, "int %02Xh ah=%02X dx=%04X at %lld", s.number, s.regs.h.ah, s.regs.x.dx,
                      static_cast<long long>(m.clock().now()));
        seen.push_back(line);
        m.keyboard().push_char('k');  // pressed while the service runs
    });
    Regs status{};
    m.run([&] {
        Regs r{};
        r.h.ah = 0x03;  // cursor position: answered in DX
        r.x.dx = 0x1234;
        int86(0x10, r);
        status.h.ah = 0x0B;
        int86(0x21, status);
        dos_printf("a\nb");
        return 0;
    });
    const Time video_done = cost::kVideoService;
    const Time status_done = video_done + cost::kKeyboardService;
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "int 10h ah=03 dx=1234 at " + std::to_string(video_done),
                        "int 21h ah=0B dx=0000 at " + std::to_string(status_done),
                        "out 'a\nb'",
                    }));
    EXPECT_EQ(status.h.al, 0xFF);  // the key pressed meanwhile is the answer's
}

// Standard output is written whole, however long a text is formatted: the
// texts of 255 and 256 characters lie either side of where a line's buffer ends.
TEST_F(MachineTest, PrintfWritesEveryTextWhole) {
    for (std::size_t length : {std::size_t(0), std::size_t(253), std::size_t(254), std::size_t(2000)}) {
        Machine m(quiet_config());
        std::string written;
        m.set_service_observer([&](const Service& s) {
            if (s.kind == Service::Kind::ConsoleWrite) written += s.text;
        });
        const std::string text(length, 'x');
        int n = 0;
        m.run([&] {
            n = dos_printf("%s|%d", text.c_str(), 7);
            return 0;
        });
        EXPECT_EQ(written, text + "|7") << length;
        EXPECT_EQ(n, int(length + 2)) << length;
    }
}

// A key held down for good is always waiting once the typed keys are used
// up; line input takes only typed keys and ends with the input.
TEST_F(MachineTest, AHeldKeyAlwaysWaitsAfterTheTypedOnes) {
    Machine m(quiet_config());
    m.keyboard().push_char('x');
    m.keyboard().hold({0x01, 27});
    m.end_input();
    std::vector<int> keys;
    char line[8] = "?";
    bool got_line = true;
    m.run([&] {
        for (int i = 0; i < 3; ++i) {
            Regs r{};
            r.h.ah = 0x0B;
            int86(0x21, r);
            keys.push_back(r.h.al);
            r.h.ah = 0x07;
            int86(0x21, r);
            keys.push_back(r.h.al);
        }
        got_line = dos_read_line(line, sizeof line);
        return 0;
    });
    EXPECT_EQ(keys, (std::vector<int>{0xFF, 'x', 0xFF, 27, 0xFF, 27}));
    EXPECT_FALSE(got_line);
}

TEST_F(MachineTest, ProgramExitStatusIsReturnedByRun) {
    Machine m(quiet_config());
    EXPECT_EQ(m.run([] { return 7; }), 7);
    EXPECT_EQ(m.run([]() -> int { dos_exit(3); }), 3);
}

// A pacer on a wall clock of the test's own, which reaches each time the
// machine asks for: virtual time may run `kLead` past its last reading, and
// input due by a time asked for stops the clock where it came.
struct StepPacer final : Pacer {
    static constexpr Time kLead = microseconds(10);
    Time wall = 0;
    Time input_at = kNever;
    std::vector<Time> asked;

    Time wait_until(Time now, Time when) override {
        asked.push_back(when);
        wall = std::min(when, std::max(now, input_at));
        if (wall < when) input_at = kNever;
        return wall;
    }
    Time free_until() const override { return wall + kLead; }
};

TEST_F(MachineTest, PacerIsAskedOnlyBeyondWhatItLetsRunAndInputStopsTheClock) {
    Machine m(quiet_config());
    StepPacer pacer;
    pacer.input_at = microseconds(30);
    m.set_pacer(&pacer);
    m.run([&] {
        for (int i = 0; i < 100; ++i) cpu_loop_pass();  // 500 ns each
        return 0;
    });
    // The call that would end at 31.5 us finds input that came before it
    // began: it takes no time.
    EXPECT_EQ(pacer.asked, (std::vector<Time>{nanoseconds(10500), microseconds(21), nanoseconds(31500),
                                              nanoseconds(41500)}));
    EXPECT_EQ(m.clock().now(), microseconds(50) - nanoseconds(500));
}

}  // namespace
}  // namespace pc
