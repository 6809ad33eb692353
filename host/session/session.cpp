#include "host/session/session.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/vantrel.h"
#include "host/analysis/analysis_tap.h"
#include "host/captures/png_image.h"
#include "host/captures/screen_files.h"
#include "host/control/instrument.h"
#include "host/common/private_file.h"
#include "host/common/signals.h"
#include "host/decide/judge.h"
#include "host/frontends/frontend.h"
#include "host/lines/lines.h"
#include "host/lines/record_line.h"
#include "host/lines/trace_line.h"
#include "host/panel/key_queue.h"
#include "host/panel/key_script.h"
#include "host/scpi/server.h"
#include "host/session/pacer.h"
#include "host/session/run_stats.h"
#include "host/web/web_panel.h"
#include "pc/host_file.h"
#include "pc/machine.h"

namespace host {

namespace {

bool has_display() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

// The frontend --ui asks for. By default: a window where there is a display,
// else the terminal, else none; a default choice that cannot be opened falls
// back to the next one with a note, a chosen one ends the run.
// `ui` tells which one it took; none is no frontend.
Result<std::unique_ptr<Frontend>> open_frontend(const Options& options, UiKind& ui) {
    if (options.ui == UiKind::Window) return open_window(options.colours, options.scale);
    if (options.ui == UiKind::Terminal) return open_terminal(options.colours);
    if (options.ui == UiKind::None) return std::unique_ptr<Frontend>();
    if (has_display()) {
        Result<std::unique_ptr<Frontend>> window = open_window(options.colours, options.scale);
        if (window) {
            ui = UiKind::Window;
            return window;
        }
        std::fprintf(stderr, "vantrel: %s\n", window.error().c_str());
    }
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        Result<std::unique_ptr<Frontend>> terminal = open_terminal(options.colours);
        if (terminal) {
            ui = UiKind::Terminal;
            return terminal;
        }
        std::fprintf(stderr, "vantrel: %s\n", terminal.error().c_str());
    }
    std::fprintf(stderr, "vantrel: no display and no terminal: running headless (--ui none)\n");
    ui = UiKind::None;
    return std::unique_ptr<Frontend>();
}

// Everything the host does while the system runs.
class Session {
public:
    Session(const Options& options, pc::Machine& machine, HostLine* line,
            std::vector<std::unique_ptr<Frontend>>& frontends, bool owns_terminal, analysis::Analyser* analyser,
            decide::Judge* judge, results::Recorder* recorder, KeyQueue& remote_keys)
        : options_(options),
          machine_(machine),
          panel_(machine),
          line_(line),
          frontends_(frontends),
          owns_terminal_(owns_terminal),
          analyser_(analyser),
          judge_(judge),
          recorder_(recorder),
          remote_keys_(remote_keys) {}

    void prepare(std::vector<ScriptStep> steps) {
        if (options_.keys || options_.frames) {
            player_ = std::make_unique<KeyScriptPlayer>(
                panel_, std::move(steps), options_.frames.value_or(0),
                [this](const std::string& file) { report(save_screenshot(machine_.video(), file, options_.colours)); },
                [this](const std::string& file) { report(save_screen_text(machine_.video(), file)); },
                /*others_type=*/!frontends_.empty());
        }
        remote_keys_.set_panel(&panel_);
        for (auto& frontend : frontends_) frontend->watch(panel_);
        machine_.set_write_failure_observer([this](const std::string& path, int error) {
            report("cannot write " + path + ": " + std::strerror(error) + "; its output is lost");
        });
        if (line_) line_->set_output_failure_sink([this](const std::string& text) { report(text); });
        auto sweep_csv = machine_.environment().find("SWEEPCSV");
        if (analyser_ && sweep_csv != machine_.environment().end()) {
            // The panel has written a sweep result: the fitted columns join it.
            machine_.set_file_observer([this, path = sweep_csv->second](const std::string& name) {
                if (name != path) return;
                struct stat file {};
                Result<> written = Error{"the sweep CSV " + name + " is not a regular file: it has no fitted columns"};
                if (stat(name.c_str(), &file) == 0 && S_ISREG(file.st_mode))
                    written = analyser_->write_sweep_csv(name, name);
                if (!written && !sweep_csv_reported_) report(written.error());
                sweep_csv_reported_ = sweep_csv_reported_ || !written;
                if (!written) return;
                if (judge_) {
                    Result<> judged = judge_->sweep(analyser_->last_sweep());
                    if (!judged && !judge_reported_) report(judged.error());
                    judge_reported_ = judge_reported_ || !judged;
                }
                if (recorder_) store_result();
            });
        }
        machine_.set_input_observer([this](pc::InputPoint) { serve(); });
        panel_.set_frame_observer([this](std::uint64_t) {
            stats_.frame_displayed(machine_.clock().now());
            for (auto& frontend : frontends_) frontend->frame_displayed(machine_);
            step_scripts();
        });
        machine_.set_mode_observer([this](int) { before_mode_set(); });
        machine_.set_notice_observer([](const char* what) { std::fprintf(stderr, "vantrel: emulated PC: %s\n", what); });
        if (!options_.fast) {
            // Followed as it goes: a frontend shows the machine and takes keys, a real line's far end keeps time.
            const bool followed = !frontends_.empty() || !options_.line_in_virtual_time();
            pacer_ = std::make_unique<WallClockPacer>([this](std::chrono::microseconds t) { return wait_for_input(t); },
                                                      followed ? WallClockPacer::kLead : WallClockPacer::kUnfollowedLead);
            machine_.set_pacer(pacer_.get());
        }
    }

    // After the program ended: the pictures and texts asked for. A program that
    // shut down has switched to text mode; what it showed is the screen from
    // just before that mode set.
    void finish() {
        machine_.set_pacer(nullptr);
        bool shut_down = machine_.video().mode() == 3;
        if (!options_.screenshot.empty())
            report(shut_down && !last_picture_.rgb.empty()
                       ? save_png(options_.screenshot, last_picture_)
                       : save_screenshot(machine_.video(), options_.screenshot, options_.colours));
        if (!options_.screen_text.empty())
            report(shut_down && !last_text_.empty() ? save_text_rows(last_text_, options_.screen_text)
                                                    : save_screen_text(machine_.video(), options_.screen_text));
        if (judge_) report(judge_->finish(run_facts()));
        if (recorder_) {
            if (std::string note = recorder_->finish(); !note.empty()) say(note);
        }
    }

    const RunStats& stats() const { return stats_; }
    PanelWatch& panel() { return panel_; }

    // The run's exit status from the program's own.
    int exit_status(int program_status) {
        if (player_ && !player_->stalled().empty()) {
            say(player_->stalled());
            return 2;
        }
        const int status = program_status == 0 && output_lost_ ? kOutputLost : program_status;
        return judge_ ? judge_->exit_status(status) : status;
    }

    // Once the terminal is given back: what could not be said on it meanwhile.
    void print_held_messages() {
        owns_terminal_ = false;
        for (const std::string& text : held_) std::fprintf(stderr, "vantrel: %s\n", text.c_str());
        held_.clear();
    }

private:
    // What the summary says of the run itself.
    nlohmann::json run_facts() const {
        const bool built_in = options_.line == "board";
        return {{"program", "vantrel " VANTREL_VERSION},
                {"line", options_.line},
                {"system_under_test",
                 built_in ? nlohmann::json(board::system_under_test_name(options_.board.system)) : nullptr},
                {"mask", options_.judge.mask.empty() ? nullptr : nlohmann::json(options_.judge.mask)}};
    }

    // The sweep just completed, with the screen as it shows its end. A result
    // that cannot be stored is lost, the run goes on: each is told.
    void store_result() {
        Result<std::vector<std::uint8_t>> picture = encode_png(render_picture(machine_.video(), options_.colours));
        Result<> stored = recorder_->sweep(analyser_->last_sweep(), judge_,
                                           picture ? std::move(*picture) : std::vector<std::uint8_t>{});
        if (!stored) report(stored.error());
    }

    // An output the options asked for failed.
    void report(const std::string& message) {
        output_lost_ = true;
        say(message);
    }
    void report(const Result<>& saved) {
        if (!saved) report(saved.error());
    }

    // A line on standard error; while the terminal frontend draws on the
    // terminal it waits for the end of the run.
    void say(const std::string& text) {
        if (owns_terminal_)
            held_.push_back(text);
        else
            std::fprintf(stderr, "vantrel: %s\n", text.c_str());
    }

    // The run's own key script, then those of remote clients. Each is a few
    // loads while it has nothing to do.
    void step_scripts() {
        if (player_ && player_->due()) step_player();
        remote_keys_.step();
    }

    [[gnu::noinline]] void step_player() {
        if (player_->done()) return;
        player_->step();
        // Ending the run stops a sweep the script started: its result is never written.
        if (player_->done() && player_->stalled().empty() && panel_.sweep_running() && !options_.sweep_csv.empty())
            say("the key script ended during a sweep: the sweep CSV " + options_.sweep_csv + " holds no result of it");
    }

    // At every point where the system looks for input: hundreds of times a
    // frame, mostly with nothing to do.
    void serve() {
        if (signals::stop_signal()) request_quit(machine_);
        step_scripts();
        // Unpaced, the system looks for input a million times a second: the
        // clock is read only at every kUnpacedPollsPerLook-th look. Paced, the
        // host is served before each sleep, and meanwhile only frontends need it.
        if (options_.fast ? ++polls_ % kUnpacedPollsPerLook != 0 : frontends_.empty()) return;
        serve_host();
    }

    [[gnu::noinline]] void serve_host() {
        auto now = std::chrono::steady_clock::now();
        if (now - last_service_ < kServicePeriod) return;
        last_service_ = now;
        if (options_.fast) poll_host(0);
        for (auto& frontend : frontends_) frontend->refresh(machine_);
    }

    // The screen the system is about to leave; shutdown's mode set clears it.
    void before_mode_set() {
        for (auto& frontend : frontends_) frontend->before_mode_set(machine_.video());
        if (!options_.screenshot.empty()) last_picture_ = render_picture(machine_.video(), options_.colours);
        if (!options_.screen_text.empty()) last_text_ = pc::screen_text(machine_.video());
    }

    // A frontend without a descriptor to wait on (a window) waits in its own pump.
    Frontend* self_waiting_frontend() const {
        for (auto& frontend : frontends_)
            if (frontend->input_fd() < 0) return frontend.get();
        return nullptr;
    }

    bool poll_host(int timeout_ms) {
        std::vector<pollfd> fds;
        fds.push_back({signals::wake_fd(), POLLIN, 0});
        int line_fd = line_ ? line_->poll_fd() : -1;
        if (line_fd >= 0) fds.push_back({line_fd, POLLIN, 0});
        for (auto& frontend : frontends_)
            if (frontend->input_fd() >= 0) fds.push_back({frontend->input_fd(), POLLIN, 0});
        Frontend* self_waiting = timeout_ms > 0 ? self_waiting_frontend() : nullptr;
        int n = poll(fds.data(), fds.size(), self_waiting ? 0 : timeout_ms);
        // Bytes from a real line end the sleep: they are due at the UART now.
        bool arrived = n > 0 && line_fd >= 0 && fds[1].revents != 0;
        if (n > 0 && (fds[0].revents & POLLIN)) {
            signals::drain_wake_fd();
            arrived = true;
        }
        if (signals::stop_signal() && !quit_requested(machine_)) {
            request_quit(machine_);
            arrived = true;
        }
        if (line_) {
            line_->service();
            for (auto& frontend : frontends_) frontend->set_status(line_->status());
        }
        for (auto& frontend : frontends_)
            arrived = frontend->pump(machine_, frontend.get() == self_waiting ? timeout_ms : 0) || arrived;
        return arrived;
    }

    bool wait_for_input(std::chrono::microseconds timeout) {
        std::size_t keys = machine_.keyboard().size();
        for (auto& frontend : frontends_) frontend->refresh(machine_);
        int ms = int((timeout.count() + 999) / 1000);
        // A window waits on its own events; a line still needs looking at meanwhile.
        if (self_waiting_frontend() && line_ && line_->poll_fd() >= 0 && ms > 5) ms = 5;
        bool arrived = poll_host(ms);
        step_scripts();
        return arrived || machine_.keyboard().size() > keys;
    }

    static constexpr std::chrono::milliseconds kServicePeriod{30};
    static constexpr std::uint64_t kUnpacedPollsPerLook = 256;

    const Options& options_;
    pc::Machine& machine_;
    PanelWatch panel_;
    HostLine* line_;
    std::vector<std::unique_ptr<Frontend>>& frontends_;
    bool owns_terminal_;
    bool output_lost_ = false;
    analysis::Analyser* analyser_;
    decide::Judge* judge_;
    results::Recorder* recorder_;
    KeyQueue& remote_keys_;
    bool sweep_csv_reported_ = false;  // a failure to add the fitted columns is told once
    bool judge_reported_ = false;      // as is one to write a judged result
    std::vector<std::string> held_;
    std::unique_ptr<KeyScriptPlayer> player_;
    std::unique_ptr<WallClockPacer> pacer_;
    RunStats stats_;
    std::chrono::steady_clock::time_point last_service_{};
    std::uint64_t polls_ = 0;
    pc::ScreenImage last_picture_;
    std::vector<std::string> last_text_;
};

// Creates (or empties) `path`, as the system will when it writes it.
Result<> can_write(const std::string& path, const std::string& what) {
    if (pc::HostFileStatus created = pc::create_output(path); !created)
        return Error{"cannot write " + what + " " + path + ": " + created.reason()};
    return {};
}

int fail(const std::string& error) {
    std::fprintf(stderr, "vantrel: %s\n", error.c_str());
    return 2;
}

// The line --line names, inside the recorders that --trace, --record and
// --frames-csv ask for and the analyser's tap.
Result<std::unique_ptr<HostLine>> open_recorded_line(const Options& options, pc::Scheduler& clock,
                                                     analysis::Analyser* analyser) {
    Result<std::unique_ptr<HostLine>> line = open_line(options.line, clock, options.board);
    if (line && !options.trace.empty()) line = TraceLine::open(std::move(*line), options.trace, options.line, clock);
    if (line && !options.record.empty())
        line = RecordLine::open(std::move(*line), options.record, RecordingWriter::Format::Recording, clock);
    if (line && !options.frames_csv.empty())
        line = RecordLine::open(std::move(*line), options.frames_csv, RecordingWriter::Format::Csv, clock);
    if (line && analyser) line = std::make_unique<analysis::AnalysisTap>(std::move(*line), *analyser, clock);
    return line;
}

}  // namespace

int run_session(const Options& options) {
    // SIGINT and SIGTERM end the run as a key outside the command table
    // would, from the first moment on: nothing is opened before they are caught.
    if (Result<> caught = signals::catch_stop_requests(); !caught) return fail(caught.error());
    Result<std::vector<ScriptStep>> steps = parse_key_script(options.keys.value_or(""));
    if (!steps) return fail(steps.error());

    // The host's own measurements: the sweep CSV's fitted columns, the
    // analysis CSV, the web panel's measurement view and the sweeps' judging.
    // The web panel's page and API change the judging: with --web there is always a judge.
    std::unique_ptr<decide::Judge> judge;
    if (options.judge.active() || !options.web.empty()) {
        Result<std::unique_ptr<decide::Judge>> opened = decide::Judge::open(options.judge);
        if (!opened) return fail(opened.error());
        judge = std::move(*opened);
    }
    std::unique_ptr<results::Recorder> recorder;
    if (!options.results.active() && options.results.described())
        return fail("--unit, --operator, --session, --tag and --store-frames describe stored results: give --results");
    if (options.results.active()) {
        Result<std::unique_ptr<results::Recorder>> opened =
            results::Recorder::open(options.results, options.line, "vantrel " VANTREL_VERSION);
        if (!opened) return fail(opened.error());
        recorder = std::move(*opened);
    }
    std::unique_ptr<analysis::Analyser> analyser;
    if (!options.sweep_csv.empty() || !options.analysis_csv.empty() || !options.web.empty() ||
        !options.scpi.empty() || judge || recorder)
        analyser = std::make_unique<analysis::Analyser>();

    // The web panel (--web) starts first: a port it cannot have ends the run
    // before anything else is taken.
    KeyQueue remote_keys;
    std::vector<std::unique_ptr<Frontend>> frontends;
    std::string panel_sweep_csv = options.sweep_csv;
    // The command model the remote interfaces share runs beside the frontends.
    std::unique_ptr<control::Instrument> instrument;
    if (!options.web.empty() || !options.scpi.empty()) {
        instrument = std::make_unique<control::Instrument>(remote_keys);
        instrument->set_analyser(analyser.get());
        instrument->set_judge(judge.get());
    }
    if (!options.web.empty()) {
        web::WebConfig web{options.web, options.web_token, options.line, options.colours, options.sweep_csv,
                             options.results.target};
        Result<std::unique_ptr<web::WebPanel>> opened = web::WebPanel::open(web, remote_keys, *instrument);
        if (!opened) return fail(opened.error());
        (*opened)->set_analyser(analyser.get());
        (*opened)->set_judge(judge.get());
        (*opened)->set_recorder(recorder.get());
        panel_sweep_csv = (*opened)->sweep_csv_path();
        frontends.push_back(std::move(*opened));
    }
    std::unique_ptr<scpi::Server> scpi_server;
    if (!options.scpi.empty()) {
        Result<std::unique_ptr<scpi::Server>> started = scpi::Server::start(options.scpi, options.scpi_allow, *instrument);
        if (!started) return fail(started.error());
        scpi_server = std::move(*started);
    }
    if (instrument) frontends.push_back(std::move(instrument));

    pc::MachineConfig config;
    config.uarts = options.uarts;
    config.uart_model = options.uart_model;
    config.nul_path = options.diag;
    config.start_ticks = options.start_ticks;
    // The system writes these files and has no way to report that it could
    // not: make sure now that it can.
    if (!options.sweep_csv.empty()) {
        if (Result<> writable = can_write(options.sweep_csv, "the sweep CSV"); !writable)
            return fail(writable.error());
    }
    // Sweeps judged, fetched or stored without a sweep CSV of the user's go through one of the run's own.
    std::unique_ptr<PrivateFile> private_sweep_csv;
    if ((judge || scpi_server || recorder) && panel_sweep_csv.empty()) {
        Result<std::unique_ptr<PrivateFile>> made = PrivateFile::make("sweep.csv", "the sweep results");
        if (!made) return fail(made.error());
        private_sweep_csv = std::move(*made);
        panel_sweep_csv = private_sweep_csv->path();
    }
    if (!panel_sweep_csv.empty()) config.environment["SWEEPCSV"] = panel_sweep_csv;
    if (!options.diag.empty()) {
        if (Result<> writable = can_write(options.diag, "the diagnostics file"); !writable)
            return fail(writable.error());
    }
    if (analyser && !options.analysis_csv.empty()) {
        if (Result<> opened = analyser->open_csv(options.analysis_csv); !opened) return fail(opened.error());
    }
    pc::Machine machine(config);

    Result<std::unique_ptr<HostLine>> opened = open_recorded_line(options, machine.clock(), analyser.get());
    if (!opened) return fail(opened.error());
    std::unique_ptr<HostLine> line = std::move(*opened);
    for (auto& frontend : frontends) line = frontend->tap(std::move(line), machine.clock());
    const int port = com_port_of(options.port_argument);
    pc::Uart* uart = machine.uart(port);
    if (uart) {
        uart->attach(line.get());
        line->attach(uart);
    }

    UiKind ui = options.ui;
    Result<std::unique_ptr<Frontend>> opened_frontend = open_frontend(options, ui);
    if (!opened_frontend) return fail(opened_frontend.error());
    if (*opened_frontend) frontends.push_back(std::move(*opened_frontend));

    // The line's ups and downs show in the status; on stderr too, unless the
    // terminal frontend owns the terminal.
    if (ui != UiKind::Terminal)
        line->set_notice_sink([](const std::string& text) { std::fprintf(stderr, "vantrel: %s\n", text.c_str()); });

    Session session(options, machine, line.get(), frontends, ui == UiKind::Terminal, analyser.get(), judge.get(),
                    recorder.get(), remote_keys);
    session.prepare(std::move(*steps));

    std::vector<std::string> args{"VANTREL.EXE"};
    if (options.port_argument) args.push_back(*options.port_argument);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = machine.run([&] { return vantrel_main(int(args.size()), argv.data()); });

    session.finish();
    // The line's files are complete once it is closed; a last failed write still counts.
    if (uart) uart->attach(nullptr);
    line.reset();
    scpi_server.reset();  // before the instrument it serves
    frontends.clear();  // gives the terminal back before the last line is printed
    session.print_held_messages();
    if (!session.panel().last_output_line().empty()) std::printf("%s\n", session.panel().last_output_line().c_str());
    std::fflush(stdout);
    if (!uart) std::fprintf(stderr, "vantrel: %s\n", no_uart_message(port, options.uarts).c_str());
    if (options.stats) std::fprintf(stderr, "vantrel: %s\n", session.stats().summary(machine.clock().now()).c_str());
    return session.exit_status(status);
}

}  // namespace host
