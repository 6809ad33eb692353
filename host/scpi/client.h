#pragma once

// One SCPI client's session with the instrument: its commands carried out in
// order over the command model, its status model and its output. A setting
// is a sequential command (the next waits until the panel has taken it);
// INITiate is overlapped (it runs on while others come; *WAI, *OPC and *OPC?
// wait for it).

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/control/instrument.h"
#include "host/scpi/parser.h"
#include "host/scpi/status.h"

namespace host::scpi {

class Client {
public:
    explicit Client(control::Instrument& instrument);

    // A whole line from the client; only while ready().
    void take(const std::string& line);
    // Goes on with the line taken as far as the instrument lets it.
    void run();
    // No line is under way: the next may be taken.
    bool ready() const { return pending_.empty() && !blocked(); }
    // What to send the client, taken out.
    std::string take_output();
    // The line was longer than a line may be: -363, and the line is lost.
    void overrun() { status_.error({kInputBufferOverrun, {}}); }

private:
    using Unit = std::variant<Command, Error>;
    using Figure = std::optional<double> analysis::ScopeFigures::*;

    bool blocked() const { return waiting_for_.has_value() || waiting_all_.has_value(); }
    void execute(const Command& command);
    void common(const Command& command);
    void respond(const std::string& text) { responses_.push_back(text); }
    void fail(int code, const std::string& info) { status_.error({code, info}); }
    // A sequential operation: the line waits until it has finished.
    void apply(control::Operation operation);
    // The failures of overlapped operations, and *OPC's bit, once they come.
    void check_overlapped();
    // The command's one parameter as a number in `range`; none after an error.
    std::optional<double> number(const Command& command, const NumericRange& range);
    std::optional<std::size_t> named(const Command& command, std::span<const char* const> choices);
    bool no_parameters(const Command& command);
    std::string numbers(const std::vector<double>& values) const;
    // A number to answer with; missing ones as SCPI's 9.91E37 (NaN).
    static std::string number_text(std::optional<double> value);

    control::Instrument& instrument_;
    Status status_;
    std::deque<Unit> pending_;          // of the line under way
    std::vector<std::string> responses_;  // of the line under way
    std::string output_;
    std::optional<std::uint64_t> waiting_for_;  // a sequential operation
    std::optional<std::uint64_t> waiting_all_;  // *WAI or *OPC?: all up to this one
    bool answer_opc_ = false;                   // *OPC? answers when waiting_all_ ends
    std::optional<Figure> answer_;              // MEASure's answer once waiting_for_ has finished
    std::vector<std::uint64_t> overlapped_;     // INITiate's, not yet finished
    std::optional<std::uint64_t> opc_at_;       // *OPC: sets the bit when all up to this have finished
    bool binary_ = false;                       // FORMat:DATA REAL,64
    bool swapped_ = false;                      // FORMat:BORDer SWAPped: little-endian
};

}  // namespace host::scpi
