// The DOS services the system uses: keyboard status and input (int 21h),
// standard output through the BIOS teletype, line input, and memory.

#include "pc/machine.h"

#include <cstdlib>
#include <string_view>

#include "pc/costs.h"

namespace pc {

void Machine::notify_input(InputPoint point) {
    if (input_observer_) input_observer_(point);
}

void Machine::dos_service(Regs& regs) {
    // Kept because the handlers overwrite AL with their result, while served() is to be given the
    // registers as the caller set them.
    const Regs passed = regs;
    switch (regs.h.ah) {
    case 0x0B:  // keyboard status
        spend(cost::kKeyboardService);
        poll_point(Poll::KeyStatus);
        served(0x21, passed);
        notify_input(InputPoint::KeyStatus);
        // Tested after the observer has run, so a key it supplies counts in this same call. A scan
        // code still owed from an extended key counts as well, or a program that polls before each
        // read would miss the second half.
        regs.h.al = (key_waiting() || pending_scan_ >= 0) ? 0xFF : 0x00;
        break;
    case 0x07:  // direct console input without echo
        activity_ = true;
        spend(cost::kKeyboardService);
        served(0x21, passed);
        regs.h.al = read_key_blocking();
        break;
    default:
        activity_ = true;
        spend(cost::kKeyboardService);
        served(0x21, passed);
        break;
    }
}

// An extended key takes two calls: one with ascii 0 and scan 0x48 returns 0 first and leaves 0x48
// in pending_scan_, which the next call returns without waiting.
std::uint8_t Machine::read_key_blocking() {
    if (pending_scan_ >= 0) {
        std::uint8_t scan = std::uint8_t(pending_scan_);
        pending_scan_ = -1;
        return scan;
    }
    if (!key_waiting()) {
        blocked_on_input_ = true;
        while (!key_waiting()) {
            notify_input(InputPoint::KeyWait);
            // The observer may just have supplied a key; waiting for an event first would hold it
            // up.
            if (key_waiting()) break;
            wait_for_event();
        }
        blocked_on_input_ = false;
    }
    // Queued keys go first. With the queue empty, key_waiting() must mean that held() has a key,
    // since it is dereferenced here.
    Keyboard::Key key = keyboard_.empty() ? *keyboard_.held() : keyboard_.pop();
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
    // The observer gets the caller's text with its bare newlines, as a view that does not own the
    // bytes.
    observe({Service::Kind::ConsoleWrite, 0, {}, std::string_view(text, length)});
}

bool Machine::console_read_line(char* buffer, std::size_t size) {
    activity_ = true;
    std::size_t length = 0;
    blocked_on_input_ = true;
    reading_line_ = true;
    for (;;) {
        // Keys queued before the end of input are still read; only an empty queue ends the line
        // with false, and the buffer is then left without a terminator.
        while (keyboard_.empty() && !input_ended_) {
            notify_input(InputPoint::LineWait);
            if (!keyboard_.empty() || input_ended_) break;
            wait_for_event();
        }
        if (keyboard_.empty()) {  // end of input
            blocked_on_input_ = false;
            reading_line_ = false;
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
        // One byte is kept for the terminator: a size of 4 takes three characters.
        if (key.ascii < 0x20 || length + 1 >= size) continue;  // extended keys and a full line are ignored
        buffer[length++] = char(key.ascii);
        console_write(reinterpret_cast<const char*>(&key.ascii), 1);
    }
    blocked_on_input_ = false;
    reading_line_ = false;
    if (size > 0) buffer[length] = '\0';
    return true;
}

void* Machine::allocate(std::size_t size) {
    activity_ = true;
    // A negative budget means no limit. With 900 of 1000 bytes used, a request for 100 passes and
    // one for 101 gets null.
    if (config_.memory_budget >= 0 && allocated_ + std::int64_t(size) > config_.memory_budget) return nullptr;
    allocated_ += std::int64_t(size);
    void* block = std::malloc(size);
    if (block) allocations_.push_back(block);
    return block;
}

}  // namespace pc
