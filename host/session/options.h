#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "board/board.h"
#include "host/captures/screen_files.h"
#include "host/common/command_line.h"
#include "host/decide/judge.h"
#include "host/results/recorder.h"
#include "pc/uart.h"

namespace host {

enum class UiKind { Auto, Window, Terminal, None };

struct Options {
    // The system's own argument (the COM port), passed on as it was given.
    std::optional<std::string> port_argument;

    UiKind ui = UiKind::Auto;
    std::string line = "board";
    bool fast = false;
    std::optional<std::uint64_t> frames;
    std::optional<std::string> keys;  // key script: from --keys, then --keys-file; none without either
    std::string screenshot;
    std::string diag;
    std::string screen_text;
    std::string trace;  // file for the line traffic
    std::string sweep_csv;  // file for each swept-sine result shown
    std::string record;     // file for the frames the board sends
    std::string frames_csv; // the same frames as CSV
    std::string analysis_csv;  // file for the figures of every scope frame
    decide::JudgeConfig judge;  // what each sweep is judged with, and where that goes
    results::RecorderConfig results;  // the results store, and who and what the results are of
    Colours colours = Colours::Readable;
    int scale = 0;  // window scale; 0 picks one that fits

    board::BoardConfig board;
    std::array<bool, 4> uarts{true, true, false, false};
    pc::UartModel uart_model = pc::UartModel::Uart16450;
    std::int64_t start_ticks = -1;

    bool stats = false;  // print run statistics to standard error at the end

    // The web panel: where it listens ("[ADDR:]PORT", empty: no panel) and its token.
    std::string web;
    std::string web_token;
    // The SCPI server: where it listens ("[ADDR:]PORT", empty: none) and the
    // clients besides loopback it lets in.
    std::string scpi;
    std::string scpi_allow;

    std::string config_file;  // --config: the defaults file to read instead of the user's
    bool no_config = false;   // --no-config: read none

    bool list_ports = false;

    // The line keeps to virtual time (the built-in board, a replay): no far end follows the wall clock.
    bool line_in_virtual_time() const { return line == "board" || line.rfind("replay:", 0) == 0; }
};

// The COM port the system will choose for `argument`, as it reads it ("%d", clamped to 1..4).
int com_port_of(const std::optional<std::string>& argument);

// The host's line for a COM port without a UART: which --uarts gives it one.
std::string no_uart_message(int port, const std::array<bool, 4>& uarts);

// Parses the command line into `options`; a bad one gives the one line that
// says what is wrong.
Result<CommandLine::Request> parse_options(int argc, const char* const* argv, Options& options);

// The help text, from the option table.
std::string usage_text();

}  // namespace host
