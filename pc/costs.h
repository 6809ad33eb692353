#pragma once

#include "pc/time.h"

// What each platform call costs in virtual time. They model an 8 MHz AT-class
// machine: an ISA bus cycle with its IN/OUT instruction is about a microsecond,
// a BIOS or DOS service a few tens of microseconds. All costs live here.
namespace pc::cost {

constexpr Time kPortAccess = nanoseconds(1000);       // IN/OUT on the ISA bus
constexpr Time kInterruptFlag = nanoseconds(250);     // CLI or STI
constexpr Time kMemoryRead = nanoseconds(500);        // a far read of BIOS data
constexpr Time kLoopIteration = nanoseconds(500);     // one pass of a counted delay loop
constexpr Time kInterruptEntry = microseconds(5);     // hardware interrupt entry and IRET
constexpr Time kVectorService = microseconds(20);     // DOS get/set interrupt vector
constexpr Time kKeyboardService = microseconds(30);   // DOS keyboard status or read
constexpr Time kVideoService = microseconds(25);      // a video BIOS call
constexpr Time kTeletypeChar = microseconds(60);      // one character drawn by the BIOS
constexpr Time kStreamWrite = microseconds(20);       // a write to a DOS file (the null device)

}  // namespace pc::cost
