#pragma once

#include <cstdint>
#include <vector>

namespace pc {

// A device that answers a range of I/O ports; offsets count from its base.
class IoDevice {
public:
    virtual ~IoDevice() = default;
    virtual std::uint8_t read(std::uint16_t offset) = 0;
    virtual void write(std::uint16_t offset, std::uint8_t value) = 0;
};

// The ISA I/O space. A port with nothing behind it reads 0xFF (the bus floats)
// and ignores writes.
class PortBus {
public:
    PortBus() : slots_(0x10000) {}

    void map(std::uint16_t base, std::uint16_t count, IoDevice* device) {
        for (std::uint32_t p = base; p < std::uint32_t(base) + count && p < 0x10000; ++p)
            slots_[p] = Slot{device, base};
    }

    std::uint8_t read(std::uint16_t port) const {
        const Slot& s = slots_[port];
        return s.device ? s.device->read(std::uint16_t(port - s.base)) : 0xFF;
    }
    void write(std::uint16_t port, std::uint8_t value) const {
        const Slot& s = slots_[port];
        if (s.device) s.device->write(std::uint16_t(port - s.base), value);
    }

private:
    struct Slot {
        IoDevice* device = nullptr;
        std::uint16_t base = 0;
    };
    std::vector<Slot> slots_;
};

}  // namespace pc
