#pragma once

// The UART's side of a line for tests of line backends: records what
// arrives and when, and can refuse room.

#include <cstdint>
#include <vector>

#include "pc/scheduler.h"
#include "pc/serial_line.h"
#include "tests/support/line_format.h"

namespace test_support {

class FakeUart : public pc::UartPins {
public:
    struct Arrival {
        std::uint8_t byte;
        pc::Time time;
        pc::LineFormat format;
    };

    explicit FakeUart(pc::Scheduler& clock, pc::LineFormat format = k28800_8N1)
        : clock_(clock), format_(format) {}

    void receive(std::uint8_t byte, const pc::LineFormat& sent_with) override {
        arrivals.push_back({byte, clock_.now(), sent_with});
    }
    bool can_receive() const override { return room; }
    pc::LineFormat format() const override { return format_; }

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> list;
        for (const Arrival& a : arrivals) list.push_back(a.byte);
        return list;
    }

    std::vector<Arrival> arrivals;
    bool room = true;

private:
    pc::Scheduler& clock_;
    pc::LineFormat format_;
};

}  // namespace test_support
