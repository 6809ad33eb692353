#pragma once

// A machine with a scripted far end on COM1, for the serial tests: runs test
// code as the DOS program, waits in virtual time, records port accesses, and
// collects what the link writes to its diagnostics stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.h"
#include "serial/com.h"
#include "serial/link.h"
#include "tests/support/scripted_line.h"
#include "tests/support/test_files.h"

namespace serial_test {

using Bytes = test_support::ScriptedLine::Bytes;

// One character on the line at 28800 baud, 8N1: 10 bits.
constexpr pc::Time kCharTime = pc::nanoseconds(347222);
// One BIOS timer tick: 65536 / 1193182 Hz.
constexpr pc::Time kTick = pc::nanoseconds(54925401);

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr int kCom1Vector = 0x0C;
constexpr std::uint16_t kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5;

// A port access the program made.
struct Access {
    bool write;
    std::uint16_t port;
    std::uint8_t value;      // written, or read back
    bool interrupts;         // the CPU's interrupt flag at that moment
    InterruptHandler vector; // what the watched vector held at that moment

    bool operator==(const Access& o) const {
        return write == o.write && port == o.port && value == o.value && interrupts == o.interrupts;
    }
};

inline Access R(std::uint16_t port, std::uint8_t value, bool interrupts = true) {
    return {false, port, value, interrupts, nullptr};
}
inline Access W(std::uint16_t port, std::uint8_t value, bool interrupts = true) {
    return {true, port, value, interrupts, nullptr};
}

inline void PrintTo(const Access& a, std::ostream* os) {
    char text[48];
    std::snprintf(text, sizeof text, "%s %03X %02X %s", a.write ? "W" : "R", a.port, a.value,
                  a.interrupts ? "sti" : "cli");
    *os << text;
}

// Stands in front of a device on the port bus and logs every access.
class PortSpy : public pc::IoDevice {
public:
    PortSpy(pc::Machine& machine, std::uint16_t base, pc::IoDevice* inner, std::vector<Access>& log,
            const int& watched_vector)
        : machine_(machine), base_(base), inner_(inner), log_(log), watched_vector_(watched_vector) {}

    std::uint8_t read(std::uint16_t offset) override {
        std::uint8_t value = inner_ ? inner_->read(offset) : 0xFF;
        record(false, offset, value);
        return value;
    }
    void write(std::uint16_t offset, std::uint8_t value) override {
        record(true, offset, value);
        if (inner_) inner_->write(offset, value);
    }

private:
    void record(bool write, std::uint16_t offset, std::uint8_t value) {
        log_.push_back({write, std::uint16_t(base_ + offset), value, machine_.interrupt_flag(),
                        machine_.vector(watched_vector_)});
    }

    pc::Machine& machine_;
    std::uint16_t base_;
    pc::IoDevice* inner_;
    std::vector<Access>& log_;
    const int& watched_vector_;
};

inline pc::MachineConfig default_config() {
    pc::MachineConfig config;
    config.start_ticks = 1000;  // a fixed time of day keeps runs deterministic
    return config;
}

class Rig {
    // First, as the machine's configuration names it.
    std::string diag_path_;

public:
    // Ends a program that runs far longer than any test needs.
    static constexpr int kWatchdogStatus = 0x7E57;
    static constexpr pc::Time kWatchdog = pc::seconds(30);

    explicit Rig(pc::MachineConfig config = default_config()) : machine(with_diag_file(config)), line(machine.clock()) {
        machine.uart(1)->attach(&line);
    }

    ~Rig() {
        // The driver's state is static: leave it uninstalled for the next test.
        machine.run([] {
            com_remove();
            return 0;
        });
        if (diag_stream) dos_fclose(diag_stream);
        diag_stream = nullptr;
        std::remove(diag_path_.c_str());
    }

    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Runs `program` as the DOS program; fails the test if the watchdog ends it.
    void run(const std::function<void()>& program) {
        pc::Scheduler::EventId watchdog =
            machine.clock().schedule_in(kWatchdog, [] { throw pc::ProgramExit{kWatchdogStatus}; });
        int status = machine.run([&] {
            program();
            return 0;
        });
        machine.clock().cancel(watchdog);
        EXPECT_NE(status, kWatchdogStatus) << "the program did not finish";
    }

    // --- Inside run() ---

    pc::Time now() { return machine.clock().now(); }

    // Lets virtual time pass in small steps, so interrupts are served as they
    // come, as they would be while the program polls.
    void wait_for(pc::Time duration) {
        pc::Time end = now() + duration;
        while (now() < end) machine.spend(std::min(kStep, end - now()));
    }
    // Waits until `done` holds; false if it did not within `limit`.
    bool wait_until(const std::function<bool()>& done, pc::Time limit = pc::seconds(5)) {
        pc::Time end = now() + limit;
        while (!done()) {
            if (now() >= end) return false;
            machine.spend(kStep);
        }
        return true;
    }
    // Waits until the far end has answered and the UART's receiver is served.
    void settle() {
        wait_until([&] { return line.idle(); });
        wait_for(kCharTime);
    }

    // Opens COM1 the way the program's start-up does.
    void open_port() {
        ASSERT_EQ(com_install(1), 0);
        com_dtr_on();
        com_set_baud(28800);
        com_set_line(0, 1);
    }

    // Opens the diagnostics stream on the null device, which the rig keeps in a file.
    void open_diag() { diag_stream = dos_fopen("nul", "wt"); }

    // --- Anywhere ---

    // A UART register read straight off the bus: no time passes and only
    // registers without read side effects are meant (IER, LCR, MCR).
    // It goes to the UART itself, past any spy.
    std::uint8_t reg(std::uint16_t port) {
        auto [uart, offset] = uart_at(port);
        return uart->read(offset);
    }
    std::uint16_t divisor(std::uint16_t base = kCom1) {
        auto [uart, offset] = uart_at(base);
        std::uint8_t lcr = uart->read(kLcr);
        uart->write(kLcr, std::uint8_t(lcr | 0x80));
        std::uint16_t value = std::uint16_t(uart->read(0) | uart->read(1) << 8);
        uart->write(kLcr, lcr);
        return value;
    }

    // From now on every access to the COM ports and the 8259 is logged in `accesses`.
    void spy_on_ports(int watched_vector = kCom1Vector) {
        watched_vector_ = watched_vector;
        for (int com = 1; com <= 4; ++com) {
            std::uint16_t base = pc::Machine::kComBase[com - 1];
            spies_.push_back(std::make_unique<PortSpy>(machine, base, machine.uart(com), accesses, watched_vector_));
            machine.ports().map(base, 8, spies_.back().get());
        }
        spies_.push_back(std::make_unique<PortSpy>(machine, 0x20, &machine.pic(), accesses, watched_vector_));
        machine.ports().map(0x20, 2, spies_.back().get());
    }

    std::string diag_text() const { return test_support::file_text(diag_path_); }

    pc::Machine machine;
    test_support::ScriptedLine line;
    std::vector<Access> accesses;

private:
    static constexpr pc::Time kStep = pc::microseconds(10);

    std::pair<pc::Uart*, std::uint16_t> uart_at(std::uint16_t port) {
        for (int com = 1; com <= 4; ++com) {
            std::uint16_t base = pc::Machine::kComBase[com - 1];
            if (port >= base && port < base + 8 && machine.uart(com))
                return {machine.uart(com), std::uint16_t(port - base)};
        }
        ADD_FAILURE() << "no UART at port " << port;
        return {machine.uart(1), 0};
    }

    pc::MachineConfig with_diag_file(pc::MachineConfig config) {
        diag_path_ = test_support::test_temp_path("serial_diag_");
        config.nul_path = diag_path_;
        return config;
    }

    int watched_vector_ = kCom1Vector;
    std::vector<std::unique_ptr<PortSpy>> spies_;
};

// A byte pattern that shows any loss, duplication or reordering.
inline std::uint8_t pattern(std::size_t i) { return std::uint8_t(i * 7 + i / 256 * 3 + 1); }

}  // namespace serial_test
