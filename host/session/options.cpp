/*
 * Turns the command line into Options through one option table, describe_options(), from which
 * both the parser and the help text are built. Its entries write into Options, except those for
 * key scripts, which are gathered in KeySources because their order in the final script is fixed
 * while the order on the command line is free. parse_options() then joins the scripts and checks
 * the options that depend on each other, which can be done only once all are read. The two COM
 * port functions serve the session: one settles the port, the other words the message for a port
 * without a UART.
 */
#include "host/session/options.h"

#include <cstdio>
#include <vector>

#include "host/lines/board_options.h"
#include "host/panel/key_script.h"

namespace host {

namespace {

// "none", or the COM ports that have a UART, such as 1,2.
Result<std::array<bool, 4>> read_uart_list(const std::string& text) {
    std::array<bool, 4> uarts{};
    // All four are false here, so none is a valid answer and not an error.
    if (text == "none") return uarts;
    const Error wanted{"'" + text + "' is not a list of 1 to 4 such as 1,2, or none"};
    // Digits stand at even places and commas at odd ones, hence the step of 2. For 1,2 the first
    // round sets COM1 and finds the comma, the second sets COM2 and ends at the end of the text.
    // An empty text or a comma at the end finds no digit and is refused, as is a blank after a
    // comma.
    for (std::size_t at = 0;; at += 2) {
        if (at >= text.size() || text[at] < '1' || text[at] > '4') return wanted;
        // COM1 is at index 0. Order does not matter, and a port named twice is just set twice.
        uarts[std::size_t(text[at] - '1')] = true;
        if (at + 1 == text.size()) return uarts;
        if (text[at + 1] != ',') return wanted;
    }
}

// The names must match exactly; only the last letter of 16550a may be of either case.
Result<pc::UartModel> read_uart_model(const std::string& text) {
    if (text == "8250") return pc::UartModel::Uart8250;
    if (text == "16450") return pc::UartModel::Uart16450;
    if (text == "16550a" || text == "16550A") return pc::UartModel::Uart16550A;
    return Error{"'" + text + "' is not 8250, 16450 or 16550a"};
}

// Where the key script comes from: each --keys in turn, then --keys-file.
struct KeySources {
    std::vector<std::string> scripts;
    std::string file;
};

// The option table of the front panel, one entry an option.
void describe_options(CommandLine& c, Options& o, KeySources& keys) {
    // The callbacks below hold `o` by reference, so it must live until the command line has been
    // parsed.
    c.first_argument("PORT", o.port_argument, "the COM port, 1 to 4 (default 1)");
    c.choice("--ui", {{"window", UiKind::Window}, {"terminal", UiKind::Terminal}, {"none", UiKind::None}}, o.ui,
             "frontend (default: window with a display,\nterminal on a tty, else none)");
    c.text("--line", "LINE", o.line,
           "what the port's UART is wired to: board (default),\n"
           "a serial device such as /dev/ttyUSB0,\n"
           "tcp://HOST:PORT or rfc2217://HOST:PORT\n"
           "or replay:FILE, a recording made with --record");
    c.flag("--fast", o.fast, "unpaced virtual time (built-in board or replay only)");
    // The value goes through a callback because `frames` is optional: without the option it stays
    // unset, which differs from any number given.
    c.number("--frames", "N", 1, UINT32_MAX, [&o](std::uint64_t n) { o.frames = n; },
             "end the run after N displayed frames");
    c.texts("--keys", "SCRIPT", keys.scripts, "key script; the run ends when it ends");
    c.text("--keys-file", "FILE", keys.file, "key script read from FILE");
    c.text("--screenshot", "FILE.png", o.screenshot, "save the screen just before shutdown");
    c.text("--screen-text", "FILE", o.screen_text, "save the screen's 25 text rows just before shutdown");
    c.text("--diag", "FILE", o.diag, "write the link diagnostics to FILE");
    c.text("--trace", "FILE", o.trace, "write the line traffic, both ways, with virtual times to FILE");
    c.text("--sweep-csv", "FILE", o.sweep_csv,
           "write each swept-sine result shown as CSV to FILE,\n"
           "with the response's fitted amplitude and phase");
    c.text("--analysis-csv", "FILE", o.analysis_csv,
           "write the figures of every scope frame (frequency,\n"
           "level, THD, THD+N, SNR, SINAD, ENOB) as CSV to FILE");
    // The range is checked before the callback runs, so the cast to int loses nothing. The same
    // holds for --scale.
    c.number("--average", "N", 1, 64, [&o](std::uint64_t n) { o.judge.average = int(n); },
             "average the last N sweeps of the same size (vector\naverage of amplitude and phase, step by step)");
    c.texts("--reference", "FILE", o.judge.references,
            "a reference response, FRD or REW text (Hz dB [degrees]);\nany number, shown beside each result");
    c.flag("--normalise,--normalize", o.judge.normalise,
           "divide each result by the first --reference\n(dB and phase relative to it)");
    c.text("--reference-out", "FILE", o.judge.reference_out,
           "write each result shown (averaged, normalised) as FRD to FILE");
    c.text("--mask", "FILE", o.judge.mask,
           "judge each result against the limit mask in FILE\n(Hz lower_dB upper_dB [lower_deg upper_deg] lines)");
    c.flag("--verdict-exit", o.judge.verdict_exit,
           "the exit status says the last verdict: 0 pass,\n5 fail, 6 no verdict");
    c.text("--junit", "FILE", o.judge.junit, "write the verdict as a JUnit XML report to FILE at the end");
    c.text("--summary", "FILE", o.judge.summary,
           "write a JSON summary (settings, markers, verdict,\nmargins) to FILE at the end");
    // The file name may be left out: expected(0, 1) takes --results alone, and the default string
    // gives the store's path.
    c.app()
        .add_option_function<std::string>(
            "--results", [&o](const std::string& target) { o.results.target = target; },
            "keep every result in the store FILE (default\n$XDG_DATA_HOME/vantrel/results.sqlite)")
        ->expected(0, 1)
        ->default_str(results::default_store_path())
        ->type_name("[FILE]")
        ->option_text("[FILE]");
    c.text("--unit", "SERIAL", o.results.unit, "the serial number of the unit measured, for the store");
    c.text("--operator", "NAME", o.results.operator_name, "who measures, for the store");
    c.text("--session", "NAME", o.results.session_name, "the session's name, for the store");
    c.texts("--tag", "TAG", o.results.tags, "a tag for the stored results; any number");
    c.flag("--store-frames", o.results.store_frames, "store each sweep step's frame too");
    c.text("--record", "FILE", o.record,
           "record every frame from the board (with display mode\n"
           "and decimation) to FILE, for --line replay:FILE");
    c.text("--frames-csv", "FILE", o.frames_csv,
           "write every frame from the board as CSV to FILE: arrival\n"
           "time, display mode, decimation, the 512 words");
    c.flag("--list-ports", o.list_ports, "list the host's serial ports and end");
    c.choice("--colours,--colors", {{"readable", Colours::Readable}, {"cga", Colours::Cga}}, o.colours,
             "picture colours: readable (default) or a real CGA's");
    // Without this option `scale` stays 0, which is outside the range and leaves the size to the
    // window.
    c.number("--scale", "N", 1, 8, [&o](std::uint64_t n) { o.scale = int(n); },
             "window size, N times 640x480 (default 960x720)");
    add_board_options(c, o.board);
    c.custom(
        "--uarts", "LIST",
        [&o](const std::string& text) -> Result<> {
            Result<std::array<bool, 4>> uarts = read_uart_list(text);
            if (!uarts) return Error{uarts.error()};
            // The list replaces the default instead of adding to it: --uarts 3 leaves COM3 as the
            // only port with a UART. A list that cannot be read leaves `uarts` as it was.
            o.uarts = *uarts;
            return {};
        },
        "COM ports that have a UART, e.g. 1,2 (default) or none");
    c.custom(
        "--uart", "8250|16450|16550a",
        [&o](const std::string& text) -> Result<> {
            Result<pc::UartModel> model = read_uart_model(text);
            if (!model) return Error{model.error()};
            o.uart_model = *model;
            return {};
        },
        "the UART chip (default 16450)");
    // 0 is a valid tick count, so the default in Options is -1, which cannot be given here.
    c.number("--ticks", "N", 0, 0x1800AF, [&o](std::uint64_t n) { o.start_ticks = std::int64_t(n); },
             "the BIOS tick count at power-on (default: time of day)");
    c.flag("--stats", o.stats, "print frames, virtual and wall time and CPU time at the end");
    c.text("--web", "[ADDR:]PORT", o.web,
           "serve the panel to browsers (PORT alone: 127.0.0.1:PORT;\n0 picks a free port); the URL is printed at start");
    c.text("--web-token", "TOKEN", o.web_token,
           "the token the web panel asks for (one is made up for\nan address that is not loopback)");
    c.text("--scpi", "[ADDR:]PORT", o.scpi,
           "answer SCPI commands on a TCP port (PORT alone:\n127.0.0.1:PORT; 5025 is the usual one)");
    c.text("--scpi-allow", "LIST", o.scpi_allow,
           "the SCPI clients allowed besides loopback: addresses\nor networks, e.g. 192.168.1.0/24,10.0.0.7");
    // parse_options() only stores this name and the flag below; it opens no defaults file itself.
    c.text("--config", "FILE", o.config_file,
           "read the defaults from FILE instead of\n$XDG_CONFIG_HOME/vantrel/vantrel.conf (~/.config/...)");
    c.flag("--no-config", o.no_config, "read no defaults file");
}

constexpr const char* kDescription = "The front panel of the DSP measurement board, on an emulated PC.";

}  // namespace

int com_port_of(const std::optional<std::string>& argument) {
    int port = 0;
    // "%d" reads a leading number and ignores what follows, so 2x gives port 2. No argument, or
    // one without a number in front, gives port 1.
    if (!argument || std::sscanf(argument->c_str(), "%d", &port) != 1) return 1;
    // Numbers outside the range go to the nearer end: 0 and -3 give 1, 9 gives 4.
    return port <= 1 ? 1 : port >= 4 ? 4 : port;
}

std::string no_uart_message(int port, const std::array<bool, 4>& uarts) {
    std::string list;
    for (int com = 1; com <= 4; ++com)
        if (com == port || uarts[std::size_t(com - 1)]) list += (list.empty() ? "" : ",") + std::to_string(com);
    return "COM" + std::to_string(port) + " has no UART on the emulated PC; --uarts " + list + " adds one";
}

std::string usage_text() {
    CommandLine command_line("vantrel", kDescription);
    // Nothing is parsed into these two; the table only needs something to refer to.
    Options options;
    KeySources keys;
    describe_options(command_line, options, keys);
    return command_line.help();
}

Result<CommandLine::Request> parse_options(int argc, const char* const* argv, Options& o) {
    CommandLine command_line("vantrel", kDescription);
    KeySources keys;
    describe_options(command_line, o, keys);
    Result<CommandLine::Request> request = command_line.parse(argc, argv);
    // A request for help or version returns before the checks below, so it is answered even when
    // the other options do not fit together or the key script file cannot be read.
    if (!request || *request != CommandLine::Request::Run) return request;

    // Set even when the script given is empty, since an empty script differs from none: the
    // session makes a player whenever `keys` has a value.
    if (!keys.scripts.empty() || !keys.file.empty()) o.keys.emplace();
    // The blank keeps the last token of one script apart from the first of the next: Up and Down
    // become " Up Down", not UpDown.
    for (const std::string& script : keys.scripts) *o.keys += " " + script;
    if (!keys.file.empty()) {
        Result<std::string> text = read_key_script_file(keys.file);
        if (!text) return Error{text.error()};
        *o.keys += " " + *text;
    }
    if (!o.web_token.empty() && o.web.empty()) return Error{"--web-token needs --web"};
    if (!o.scpi_allow.empty() && o.scpi.empty()) return Error{"--scpi-allow needs --scpi"};
    // A replay passes as well as the built-in board, since both keep to virtual time.
    if (o.fast && !o.line_in_virtual_time())
        return Error{"--fast works only with the built-in board (a real line runs in real time)"};
    return request;
}

}  // namespace host
