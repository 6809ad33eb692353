#include "host/session/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "host/session/key_script.h"

namespace host {

namespace {

bool parse_unsigned(const std::string& text, std::uint64_t max, std::uint64_t& out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    out = v;
    return true;
}

bool parse_double(const std::string& text, double& out) {
    errno = 0;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(out);
}

bool parse_uart_list(const std::string& text, std::array<bool, 4>& uarts) {
    std::array<bool, 4> result{};
    if (text != "none") {
        std::stringstream list(text);
        std::string item;
        while (std::getline(list, item, ',')) {
            if (item.size() != 1 || item[0] < '1' || item[0] > '4') return false;
            result[item[0] - '1'] = true;
        }
    }
    uarts = result;
    return true;
}

// Options without a value, each setting its flag.
constexpr std::pair<const char*, bool Options::*> kFlagOptions[] = {
    {"--help", &Options::help},   {"--version", &Options::version},       {"--stats", &Options::stats},
    {"--fast", &Options::fast},   {"--list-ports", &Options::list_ports}, {"--no-config", &Options::no_config},
};

// Options that name a file to write.
constexpr std::pair<const char*, std::string Options::*> kFileOptions[] = {
    {"--screenshot", &Options::screenshot}, {"--screen-text", &Options::screen_text},
    {"--diag", &Options::diag},             {"--trace", &Options::trace},
    {"--sweep-csv", &Options::sweep_csv},   {"--record", &Options::record},
    {"--frames-csv", &Options::frames_csv},
};

template <typename Member, std::size_t N>
Member member_of(const std::pair<const char*, Member> (&table)[N], const std::string& name) {
    for (const auto& [option, member] : table)
        if (name == option) return member;
    return nullptr;
}

}  // namespace

int com_port_of(const std::optional<std::string>& argument) {
    int port = 0;
    if (!argument || std::sscanf(argument->c_str(), "%d", &port) != 1) return 1;
    return port <= 1 ? 1 : port >= 4 ? 4 : port;
}

std::string usage_text() {
    return "Usage: vantrel [PORT] [options]\n"
           "The front panel of the DSP measurement board, on an emulated PC.\n"
           "PORT is the COM port, 1 to 4 (default 1).\n"
           "\n"
           "  --ui window|terminal|none  frontend (default: window with a display,\n"
           "                             terminal on a tty, else none)\n"
           "  --line LINE                what the port's UART is wired to: board (default),\n"
           "                             a serial device such as /dev/ttyUSB0,\n"
           "                             tcp://HOST:PORT or rfc2217://HOST:PORT\n"
           "                             or replay:FILE, a recording made with --record\n"
           "  --fast                     unpaced virtual time (built-in board or replay only)\n"
           "  --frames N                 end the run after N displayed frames\n"
           "  --keys SCRIPT              key script; the run ends when it ends\n"
           "  --keys-file FILE           key script read from FILE\n"
           "  --screenshot FILE.png      save the screen just before shutdown\n"
           "  --screen-text FILE         save the screen's 25 text rows just before shutdown\n"
           "  --diag FILE                write the link diagnostics to FILE\n"
           "  --trace FILE               write the line traffic, both ways, with virtual times to FILE\n"
           "  --sweep-csv FILE           write each swept-sine result shown as CSV to FILE\n"
           "  --record FILE              record every frame from the board (with display mode\n"
           "                             and decimation) to FILE, for --line replay:FILE\n"
           "  --frames-csv FILE          write every frame from the board as CSV to FILE: arrival\n"
           "                             time, display mode, decimation, the 512 words\n"
           "  --list-ports               list the host's serial ports and end\n"
           "  --colours readable|cga     picture colours: readable (default) or a real CGA's\n"
           "  --scale N                  window size, N times 640x480 (default 960x720)\n"
           "  --sut wire|lowpass|bandpass  the built-in board's system under test (default wire)\n"
           "  --seed N                   the built-in board's noise seed (default 1)\n"
           "  --signal HZ                the external test signal in loopback mode (default 1000)\n"
           "  --signal-level X           its level, 0 to 1 of full scale (default 0.5)\n"
           "  --uarts LIST               COM ports that have a UART, e.g. 1,2 (default) or none\n"
           "  --uart 8250|16450|16550a   the UART chip (default 16450)\n"
           "  --ticks N                  the BIOS tick count at power-on (default: time of day)\n"
           "  --stats                    print frames, virtual and wall time and CPU time at the end\n"
           "  --config FILE              read the defaults from FILE instead of\n"
           "                             $XDG_CONFIG_HOME/vantrel/vantrel.conf (~/.config/...)\n"
           "  --no-config                read no defaults file\n"
           "  --help                     this text\n"
           "  --version                  the version\n";
}

bool parse_options(int argc, char** argv, Options& o, std::string& error) {
    std::string keys_file;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (!o.port_argument) o.port_argument = arg;
            continue;  // the system looks only at its first argument
        }
        std::string name = arg, value;
        bool has_value = false;
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        auto flag = [&]() {
            if (has_value) error = name + " takes no value";
            return !has_value;
        };
        auto take = [&]() {
            if (has_value) return true;
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto bad = [&](const std::string& what) {
            error = "bad value for " + name + ": '" + value + "' (" + what + ")";
            return false;
        };

        std::uint64_t n = 0;
        if (bool Options::*flag_member = member_of(kFlagOptions, name)) {
            if (!flag()) return false;
            o.*flag_member = true;
        } else if (std::string Options::*file_member = member_of(kFileOptions, name)) {
            if (!take()) return false;
            if (value.empty()) return bad("a file name");
            o.*file_member = value;
        } else if (name == "--ui") {
            if (!take()) return false;
            if (value == "window") o.ui = UiKind::Window;
            else if (value == "terminal") o.ui = UiKind::Terminal;
            else if (value == "none") o.ui = UiKind::None;
            else return bad("window, terminal or none");
        } else if (name == "--line") {
            if (!take()) return false;
            if (value.empty()) return bad("a line");
            o.line = value;
        } else if (name == "--frames") {
            if (!take()) return false;
            if (!parse_unsigned(value, UINT32_MAX, n) || n == 0) return bad("a positive number");
            o.frames = n;
        } else if (name == "--keys") {
            if (!take()) return false;
            o.keys += " " + value;
        } else if (name == "--config") {
            if (!take()) return false;
            if (value.empty()) return bad("a file name");
            o.config_file = value;
        } else if (name == "--keys-file") {
            if (!take()) return false;
            keys_file = value;
        } else if (name == "--colours" || name == "--colors") {
            if (!take()) return false;
            if (value == "readable") o.colours = Colours::Readable;
            else if (value == "cga") o.colours = Colours::Cga;
            else return bad("readable or cga");
        } else if (name == "--scale") {
            if (!take()) return false;
            if (!parse_unsigned(value, 8, n) || n == 0) return bad("1 to 8");
            o.scale = int(n);
        } else if (name == "--sut") {
            if (!take()) return false;
            if (!board::parse_system_under_test(value, o.board.system)) return bad("wire, lowpass or bandpass");
        } else if (name == "--seed") {
            if (!take()) return false;
            if (!parse_unsigned(value, UINT64_MAX, n)) return bad("a number");
            o.board.seed = n;
        } else if (name == "--signal") {
            if (!take()) return false;
            double hz = 0;
            if (!parse_double(value, hz) || hz < 0 || hz > 16000) return bad("0 to 16000 Hz");
            o.board.external_freq = hz;
        } else if (name == "--signal-level") {
            if (!take()) return false;
            double level = 0;
            if (!parse_double(value, level) || level < 0 || level > 1) return bad("0 to 1");
            o.board.external_level = level;
        } else if (name == "--uarts") {
            if (!take()) return false;
            if (!parse_uart_list(value, o.uarts)) return bad("a list of 1 to 4 such as 1,2, or none");
        } else if (name == "--uart") {
            if (!take()) return false;
            if (value == "8250") o.uart_model = pc::UartModel::Uart8250;
            else if (value == "16450") o.uart_model = pc::UartModel::Uart16450;
            else if (value == "16550a" || value == "16550A") o.uart_model = pc::UartModel::Uart16550A;
            else return bad("8250, 16450 or 16550a");
        } else if (name == "--ticks") {
            if (!take()) return false;
            if (!parse_unsigned(value, 0x1800AF, n)) return bad("0 to 1573039");
            o.start_ticks = std::int64_t(n);
        } else {
            error = "unknown option " + name + " (see --help)";
            return false;
        }
    }
    if (!keys_file.empty()) {
        std::string text;
        if (!read_key_script_file(keys_file, text, error)) return false;
        o.keys += " " + text;
    }
    if (o.fast && o.line != "board" && o.line.rfind("replay:", 0) != 0) {
        error = "--fast works only with the built-in board (a real line runs in real time)";
        return false;
    }
    return true;
}

}  // namespace host
