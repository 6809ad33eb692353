#pragma once

#include <string>
#include <vector>

#include "host/common/result.h"

namespace host {

// A serial port of the host as the system's libraries know it.
struct SerialPortInfo {
    std::string name;         // the device path, e.g. /dev/ttyUSB0
    std::string description;  // the driver's or the device's own words
    std::string usb;          // "USB 0403:6001, maker, product, serial ..." for a USB port; else empty
};

// The host's serial ports.
Result<std::vector<SerialPortInfo>> list_serial_ports();

// The listing --list-ports prints: one port a line.
std::string format_port_list(const std::vector<SerialPortInfo>& ports);

}  // namespace host
