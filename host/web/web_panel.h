#pragma once

// The front panel in a browser (--web): the screen, the readouts, the
// measurements with their units, and keys back to the emulated keyboard.
// It runs beside the other frontends; the session thread calls it like one
// and it hands everything to the server's threads through the hub.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include <sys/stat.h>

#include "host/analysis/analyser.h"
#include "host/common/private_file.h"
#include "host/decide/judge.h"
#include "host/frontends/frontend.h"
#include "host/web/panel_hub.h"
#include "host/web/panel_model.h"
#include "host/web/session_tasks.h"
#include "host/web/web_server.h"
#include "host/lines/lines.h"
#include "host/results/recorder.h"
#include "host/results/store.h"
#include "host/panel/key_queue.h"
#include "host/captures/screen_watch.h"
#include "host/control/instrument.h"

namespace host::web {

struct WebConfig {
    std::string listen;  // "[ADDR:]PORT", as --web gives it
    std::string token;   // --web-token; empty: none on loopback, a new one elsewhere
    std::string line_name;
    Colours colours = Colours::Readable;
    std::string sweep_csv;  // where the panel writes its sweep results; empty: a private file
    std::string results;    // the results store the API reads (--results); empty: none
};

class WebPanel : public Frontend {
public:
    // Starts the server `config` asks for and prints its URL on standard error.
    // Key scripts from the page and the API go to `keys`, the high-level
    // API's operations to `instrument`.
    static Result<std::unique_ptr<WebPanel>> open(const WebConfig& config, KeyQueue& keys,
                                                  control::Instrument& instrument);
    ~WebPanel() override;

    // The file the panel writes its sweep results to: --sweep-csv, or a
    // private one when that names none.
    const std::string& sweep_csv_path() const { return sweep_csv_; }
    // Where the measurement view and /api/analysis take the host's own figures from.
    void set_analyser(const analysis::Analyser* analyser) { analyser_ = analyser; }
    // Where they take the judged result, the references, markers and verdict
    // from, and what the page's and the API's changes to the judging change.
    void set_judge(decide::Judge* judge) { judge_ = judge; }
    // What stores the results (--results), whose unit the page and the API set; none without.
    void set_recorder(results::Recorder* recorder) { recorder_ = recorder; }

    void refresh(pc::Machine& machine) override;
    bool pump(pc::Machine& machine, int timeout_ms) override;
    void set_status(const std::string& status) override { model_.set_line_state(status); }
    int input_fd() const override { return hub_.wake_fd(); }
    // The frames and packets crossing the line.
    std::unique_ptr<HostLine> tap(std::unique_ptr<HostLine> line, pc::Scheduler& clock) override;
    void watch(const PanelWatch& panel) override { panel_ = &panel; }
    void frame_displayed(pc::Machine& machine) override;
    // A text screen the system leaves may be a prompt.
    void before_mode_set(const pc::VideoAdapter& video) override;

private:
    WebPanel(const WebConfig& config, KeyQueue& keys, control::Instrument& instrument, AccessPolicy policy);
    void add_routes();
    std::string status_json(const pc::VideoAdapter& video) const;
    void publish_screen(const pc::VideoAdapter& video);
    void check_sweep_file();
    void publish_analysis();
    void publish_decision();
    void frame_arrived(const RecordedFrame& frame);
    // A key script from a viewer (server threads).
    KeyQueue::Submitted queue_script(const std::string& script);
    // Makes `change` to the judge on the session thread (from a server
    // thread) and answers with the decision it leads to, or with the refusal
    // `change` gives.
    Response change_judge(const std::function<std::optional<Response>(decide::Judge&)>& change);
    // Answers with what `use` makes of the recorder, on the session thread
    // (from a server thread); 409 without --results.
    Response on_recorder(const std::function<Response(results::Recorder&)>& use);
    // Answers from the results store with what `read` makes of it (server
    // threads); the store is opened on first use, a server's perhaps later.
    Response read_results(const std::function<Response(results::Store&)>& read);
    // The stored result `id` names, read as read_results reads, or the answer why there is none.
    std::variant<results::Record, Response> stored_result(const std::string& id);

    Colours colours_;
    std::string line_name_;
    KeyQueue& keys_;
    control::Instrument& instrument_;
    PanelHub hub_;
    SessionTasks session_tasks_;  // the judge's and the recorder's changes
    std::unique_ptr<WebServer> server_;
    // Server threads: a store of its own on the session's target, only read
    // (an SQLite writer and its readers do not block each other).
    std::string results_target_;
    std::mutex results_mutex_;
    std::unique_ptr<results::Store> results_store_;

    // Session thread only.
    PanelModel model_;
    ScreenWatch watch_;
    std::string last_status_;
    std::string sweep_csv_;
    std::unique_ptr<PrivateFile> private_sweep_csv_;  // without --sweep-csv
    struct stat sweep_seen_ {};
    std::chrono::steady_clock::time_point sweep_looked_{};
    const analysis::Analyser* analyser_ = nullptr;
    decide::Judge* judge_ = nullptr;
    results::Recorder* recorder_ = nullptr;
    const PanelWatch* panel_ = nullptr;
    std::uint64_t analysed_frames_ = 0, analysed_sweeps_ = 0;  // as last published
    int judged_sweeps_ = 0;
    nlohmann::json decision_;  // judge_json as last published
    bool analysis_published_ = false;
};

}  // namespace host::web
