#pragma once

// The IEEE 488.2 status model of one client: the error/event queue, the
// standard event status register with its enable mask, and the status byte
// with its service request enable mask.

#include <cstdint>
#include <deque>
#include <string>

#include "host/scpi/parser.h"

namespace host::scpi {

class Status {
public:
    static constexpr std::size_t kQueueLength = 10;
    // Event status register bits.
    static constexpr int kOperationComplete = 1 << 0;
    static constexpr int kQueryError = 1 << 2;
    static constexpr int kDeviceError = 1 << 3;
    static constexpr int kExecutionErrorBit = 1 << 4;
    static constexpr int kCommandErrorBit = 1 << 5;
    // Status byte bits.
    static constexpr int kErrorAvailable = 1 << 2;
    static constexpr int kEventSummary = 1 << 5;
    static constexpr int kMasterSummary = 1 << 6;

    // Queues an error and sets its class's event bit. A full queue keeps its
    // oldest entries and its last becomes -350, "Queue overflow".
    void error(const Error& error);
    // The oldest entry as SYSTem:ERRor? gives it: -113,"Undefined header;FOO".
    std::string next_error();
    std::size_t error_count() const { return errors_.size(); }
    void operation_complete() { events_ |= kOperationComplete; }
    // *ESR?: the register, read and cleared.
    int read_events();
    int status_byte() const;
    // *CLS
    void clear();

    int event_enable = 0;    // *ESE
    int service_enable = 0;  // *SRE

private:
    std::deque<Error> errors_;
    int events_ = 0;
};

}  // namespace host::scpi
