/*
 * Keeps a client's errors in a bounded queue and their classes as event bits, and works out the
 * status byte from both whenever it is asked for, so no stored summary can go stale.
 */
#include "host/scpi/status.h"

namespace host::scpi {

void Status::error(const Error& error) {
    const int code = error.code;
    if (code <= -100 && code > -200) events_ |= kCommandErrorBit;
    else if (code <= -200 && code > -300) events_ |= kExecutionErrorBit;
    else if (code <= -300 && code > -400) events_ |= kDeviceError;
    else if (code <= -400 && code > -500) events_ |= kQueryError;
    // The eleventh error replaces the tenth with -350; later ones are dropped but still set their
    // class bit above.
    if (errors_.size() < kQueueLength) {
        errors_.push_back(error);
    } else if (errors_.back().code != kQueueOverflow) {
        errors_.back() = {kQueueOverflow, {}};
        events_ |= kDeviceError;
    }
}

std::string Status::next_error() {
    Error error;
    if (!errors_.empty()) {
        error = errors_.front();
        errors_.pop_front();
    }
    std::string text = error_text(error.code);
    if (!error.info.empty()) text += ";" + error.info;
    std::string quoted;
    // A quote inside the quoted text is doubled.
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return std::to_string(error.code) + ",\"" + quoted + "\"";
}

int Status::read_events() {
    const int events = events_;
    events_ = 0;
    return events;
}

int Status::status_byte() const {
    int byte = 0;
    if (!errors_.empty()) byte |= kErrorAvailable;
    if (events_ & event_enable) byte |= kEventSummary;
    // With both enables at 32, a queued command error gives 4 + 32, and the match adds 64: 100.
    // The master bit is masked out so it can't summarise itself.
    if (byte & service_enable & ~kMasterSummary) byte |= kMasterSummary;
    return byte;
}

void Status::clear() {
    // The enable masks stay as they are.
    errors_.clear();
    events_ = 0;
}

}  // namespace host::scpi
