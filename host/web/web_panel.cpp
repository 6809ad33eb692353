/*
 * Joins a running session to the web server. On the session thread, refresh() turns the screen,
 * the sweep file, the analysis and the status into snapshots published on hub_, and the routes
 * answer from those on the server's threads. Changes travel the other way: key scripts go into
 * keys_, and changes to the judge or the recorder go through session_tasks_ to be run by pump().
 * Those requests therefore depend on pump() being called. Stored results are read on the server's
 * threads, from a store with its own mutex.
 */
#include "host/web/web_panel.h"

#include <png.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/captures/screen_files.h"
#include "host/decide/reference.h"
#include "host/lines/exchange_watch.h"
#include "host/web/analysis_json.h"
#include "host/web/control_routes.h"
#include "host/web/web_assets.h"
#include "pc/host_file.h"
#include "pc/screen_image.h"

namespace host::web {

namespace {

constexpr auto kFreshWait = std::chrono::milliseconds(500);
// Limits check_sweep_file() to five looks at the file a second, however often refresh() runs.
constexpr auto kSweepLookPeriod = std::chrono::milliseconds(200);
// The session thread looks at least every 30 ms, and at once when woken.
constexpr auto kChangeWait = std::chrono::seconds(5);
const std::string kReferencesPath = "/api/references";
// How many results a listing gives unless asked, and at most.
constexpr std::size_t kResultsListed = 50, kResultsListedAtMost = 500;

// `text` as a whole number, none unless it is only digits.
std::optional<int> whole_number(const std::string& text) {
    // from_chars skips no blanks and takes no plus sign, and it has to stop at the very end: "12x"
    // and an empty text give none. A leading minus does parse, so the caller checks the lower
    // bound itself.
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A change's refusal with `status`, or none when it was made.
std::optional<Response> refusal(const Result<>& changed, int status = 400) {
    if (changed) return std::nullopt;
    return Response::error(status, changed.error());
}

// The member `key` of a request's JSON object, or none.
std::optional<nlohmann::json> body_member(const Request& request, const char* key) {
    // With exceptions off, malformed JSON yields a discarded value. That is not an object, so it
    // ends as none like a missing member does.
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains(key)) return std::nullopt;
    return body[key];
}

// The member `key` of a request's JSON object when it is a string or null
// (an empty text), or none when it is neither.
std::optional<std::optional<std::string>> text_or_null_member(const Request& request, const char* key) {
    // The outer optional says whether the member was usable, the inner one whether it was a
    // string. {"unit": null} gives an outer value that holds none, while {"unit": 5} gives no
    // outer value and so a 400 from the routes.
    std::optional<nlohmann::json> member = body_member(request, key);
    if (!member || !(member->is_string() || member->is_null())) return std::nullopt;
    return member->is_string() ? std::optional<std::string>(member->get<std::string>()) : std::optional<std::string>();
}

// The characters allowed are those a URL query carries unescaped, since url() and the page put the
// token after "?token=" as it is.
bool token_characters_ok(const std::string& token) {
    if (token.size() < 8 || token.size() > 128) return false;
    for (unsigned char c : token)
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.' && c != '~') return false;
    return true;
}

// The inode tells a file replaced by another, the size and the nanosecond time one rewritten in
// place.
bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Encodes 8-bit RGB rows, top first and without gaps, into a string that the write callback
// appends to. The result is empty when libpng fails.
std::string encode_png(const pc::ScreenImage& image) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // `info` is null as well when `png` could not be made, so the jump buffer is only touched on a
    // valid struct. A later libpng error jumps back to this line and takes the same way out.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.rgb.data() + std::size_t(y) * std::size_t(image.width) * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A download's name for a response's: its letters, digits, '-', '_' and '.',
// every other run of characters as one '-'.
std::string download_name(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            out += char(c);
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    // Leading and trailing dots and hyphens go, so a name can't begin with a dot: "Left / 3 (a)"
    // is "Left-3-a-" after the loop and "Left-3-a" here. If nothing is left, both erases work on
    // an empty text and the fallback name is used.
    out.erase(0, out.find_first_not_of("-."));
    out.erase(out.find_last_not_of("-.") + 1);
    return out.empty() ? "response" : out;
}

// The answer to an id that names no one stored result: none has it (404),
// several begin with it (400), or the store failed.
Response lookup_refusal(const results::Lookup& lookup) {
    using Outcome = results::Lookup::Outcome;
    const int status = lookup.outcome == Outcome::NoMatch ? 404 : lookup.outcome == Outcome::SeveralMatch ? 400 : 500;
    return Response::error(status, lookup.error);
}

// What /api/status and PUT /api/unit say of the results stored: their unit.
nlohmann::json unit_json(const results::Recorder& recorder) {
    const std::string& unit = recorder.config().unit;
    return {{"unit", unit.empty() ? nlohmann::json(nullptr) : nlohmann::json(unit)}};
}

std::string media_type(const char* type) {
    std::string text = type;
    return text.rfind("text/", 0) == 0 ? text + "; charset=utf-8" : text;
}

}  // namespace

// Checks the settings, starts the server and then settles which file holds the sweep results. The
// panel is handed out only when every step has succeeded; an earlier return destroys it through
// the unique_ptr, which also stops a server already started.
Result<std::unique_ptr<WebPanel>> WebPanel::open(const WebConfig& config, KeyQueue& keys,
                                                 control::Instrument& instrument) {
    Result<ListenAddress> address = parse_listen_address(config.listen);
    if (!address) return Error{address.error()};
    if (!config.token.empty() && !token_characters_ok(config.token))
        return Error{"bad value for --web-token (8 to 128 letters, digits or - _ . ~)"};
    std::string token = token_for(*address, config.token);
    // An empty token is allowed on loopback, where it means none is asked for. On another address
    // token_for() leaves it empty only when no random bytes could be had, and the panel must not
    // open without one.
    if (token.empty() && !address->loopback()) return Error{"no random source for the web panel's token"};
    std::unique_ptr<WebPanel> panel(new WebPanel(config, keys, instrument, AccessPolicy(*address, token)));
    if (Result<> started = panel->server_->start(); !started) return Error{started.error()};

    if (!config.sweep_csv.empty()) {
        panel->sweep_csv_ = config.sweep_csv;
    } else {
        // Without a file given by the user the panel makes its own, and keeps the object that owns
        // it for as long as the panel lives.
        Result<std::unique_ptr<PrivateFile>> file = PrivateFile::make("sweep.csv", "the web panel's sweep results");
        if (!file) return Error{file.error()};
        panel->private_sweep_csv_ = std::move(*file);
        panel->sweep_csv_ = panel->private_sweep_csv_->path();
        (void)pc::create_output(panel->sweep_csv_);
    }
    // The file's state at this moment counts as seen, so results left in it from before are not
    // published as a new sweep; only a later change is read.
    stat(panel->sweep_csv_.c_str(), &panel->sweep_seen_);
    // The one place the token is shown: the user needs it to open the page.
    std::fprintf(stderr, "vantrel: web panel at %s\n", panel->server_->policy().url().c_str());
    return panel;
}

WebPanel::WebPanel(const WebConfig& config, KeyQueue& keys, control::Instrument& instrument, AccessPolicy policy)
    : colours_(config.colours), line_name_(config.line_name), keys_(keys), instrument_(instrument),
      server_(std::make_unique<WebServer>(std::move(policy), hub_)), results_target_(config.results) {
    // The handlers registered here capture `this` and use server_, so the server must exist by now
    // and the panel must keep its address afterwards; open() holds it by pointer.
    add_routes();
}

// The tasks are closed first: a handler waiting in call() then answers 503 at once instead of
// sitting out its timeout while the server goes down. The server goes next, before the members its
// handlers use.
WebPanel::~WebPanel() {
    session_tasks_.close();
    server_.reset();
}

// Wraps the line so that the frames and commands passing over it also reach the model. Both
// callbacks hold `this`, so the panel must outlive the line returned.
std::unique_ptr<HostLine> WebPanel::tap(std::unique_ptr<HostLine> line, pc::Scheduler& clock) {
    return std::make_unique<ExchangeTap>(
        std::move(line), clock, [this](const RecordedFrame& frame, const board::FrameSamples&) { frame_arrived(frame); },
        [this](const board::Command& command) { model_.command(command); });
}

void WebPanel::frame_arrived(const RecordedFrame& frame) {
    // The model takes the frame first, because the hold state and the sequence number read below
    // have to be those that include it.
    model_.frame(frame);
    auto snapshot = std::make_shared<FrameSnapshot>();
    snapshot->frame = frame;
    snapshot->spectrum_hold = model_.spectrum_hold();
    snapshot->sequence = model_.frames_received();
    hub_.publish_frame(std::move(snapshot));
}

// Publishes what changed since the last call, on the session thread. The sweep file is looked at
// even when nobody watches, so that a result written meanwhile is there for a later request.
void WebPanel::refresh(pc::Machine& machine) {
    check_sweep_file();
    if (!hub_.wanted()) return;  // nobody looks: nothing is read back or drawn
    publish_screen(machine.video());
    publish_analysis();
    std::string status = status_json(machine.video());
    // The status is built anew on each pass but published only when its text differs, which spares
    // viewers a message that says the same.
    if (status != last_status_) {
        last_status_ = status;
        hub_.publish_status(std::make_shared<const std::string>(status));
    }
    // Comes after all the publishing, so that the hub is told only once the set is complete.
    hub_.served();
}

void WebPanel::publish_screen(const pc::VideoAdapter& video) {
    // An unchanged screen is neither drawn nor searched for readouts. An incomplete set of
    // readouts is therefore read again when the screen next changes.
    if (!watch_.changed(video)) return;
    hub_.publish_screen(std::make_shared<pc::ScreenImage>(render_picture(video, colours_)));
    // The panel may be half way through a frame: readouts that are not all
    // there yet are left for the next look.
    if (video.mode() == 6)
        if (Readouts readouts = read_readouts(pc::screen_text(video)); readouts.complete()) model_.readouts(readouts);
}

void WebPanel::frame_displayed(pc::Machine& machine) {
    if (hub_.wanted()) refresh(machine);
}

// Keys from the page and the API are played by the session from the key queue.
bool WebPanel::pump(pc::Machine& machine, int) {
    // Drained before the work is done: a wake that arrives while the tasks run or the screen is
    // drawn stays pending and brings another pass. Draining last could swallow it and leave its
    // task waiting.
    hub_.drain_wake();
    session_tasks_.run();
    if (hub_.wanted()) refresh(machine);
    return false;
}

std::string WebPanel::status_json(const pc::VideoAdapter& video) const {
    nlohmann::json status = model_.status(line_name_);
    PanelWatch::Wait wait = panel_ ? panel_->waiting_for() : PanelWatch::Wait::None;
    // Indexed by the value of the enum, so the entries must keep the order of PanelWatch::Wait.
    // The null entry becomes a JSON null.
    static constexpr const char* kWaits[] = {nullptr, "key", "prompt", "sweep result"};
    const char* waiting_for = kWaits[static_cast<int>(wait)];
    status["waiting_for"] = waiting_for ? nlohmann::json(waiting_for) : nlohmann::json();
    status["prompt"] = nullptr;
    status["results"] = recorder_ ? unit_json(*recorder_) : nlohmann::json(nullptr);
    if (wait == PanelWatch::Wait::Prompt) {
        // The prompt is the text screen's last row that holds anything.
        std::vector<std::string> rows = pc::screen_text(video);
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            // On a blank row the search gives npos, and adding 1 wraps it to 0, so the text is
            // empty and the loop moves on to the row above.
            std::string text = row->substr(0, row->find_last_not_of(' ') + 1);
            if (!text.empty()) {
                status["prompt"] = text;
                break;
            }
        }
    }
    // One copy of the queue's state serves all the fields below, so they agree with each other
    // even if another thread submits keys meanwhile.
    KeyQueue::State keys = keys_.state();
    auto id_or_null = [](const std::optional<std::uint64_t>& id) { return id ? nlohmann::json(*id) : nlohmann::json(); };
    status["keys"] = {{"queued", keys.queued},
                      {"playing", id_or_null(keys.playing)},
                      {"waiting_at", keys.waiting_at.empty() ? nlohmann::json() : nlohmann::json(keys.waiting_at)},
                      {"finished", keys.finished},
                      {"error", keys.error_id ? nlohmann::json{{"id", *keys.error_id}, {"message", keys.error}}
                                              : nlohmann::json()}};
    return json_text(status);
}

void WebPanel::before_mode_set(const pc::VideoAdapter& video) {
    // The text has to be read while the adapter is still in mode 3; after the switch it may no
    // longer be there.
    if (video.mode() == 3) model_.leaving_text_screen(pc::screen_text(video));
}

// Publishes the analysis when a frame or a sweep has been added. The decision is rebuilt only for
// a new sweep, a newly judged one or a cleared analysis_published_; for a mere frame the last one,
// kept in decision_, is sent again with the new analysis.
void WebPanel::publish_analysis() {
    if (!analyser_) return;
    const int judged = judge_ ? judge_->sweeps() : 0;
    const bool new_result = !analysis_published_ || analyser_->sweeps() != analysed_sweeps_ || judged != judged_sweeps_;
    if (!new_result && analyser_->frames() == analysed_frames_) return;
    analysis_published_ = true;
    analysed_frames_ = analyser_->frames();
    analysed_sweeps_ = analyser_->sweeps();
    judged_sweeps_ = judged;
    // Goes before the analysis is put together, because it refreshes the decision_ that is copied
    // into it.
    if (new_result) publish_decision();
    nlohmann::json analysis = analysis::analysis_json(*analyser_);
    analysis["decision"] = decision_;
    hub_.publish_analysis(std::make_shared<const std::string>(json_text(analysis)));
}

void WebPanel::publish_decision() {
    // Published even when there is no judge. Requests then find a decision without result or
    // verdict and answer 404, where no decision at all means the panel has not started.
    auto decision = std::make_shared<DecisionSnapshot>();
    if (judge_) {
        decision_ = decide::judge_json(*judge_);
        decision->result = judge_->shown();
        decision->references = judge_->references();
        if (judge_->verdict()) decision->verdict = json_text(decide::to_json(*judge_->verdict()));
    }
    hub_.publish_decision(std::move(decision));
}

void WebPanel::check_sweep_file() {
    // A result stays on screen until a key: looking a few times a second is enough.
    auto wall = std::chrono::steady_clock::now();
    if (wall - sweep_looked_ < kSweepLookPeriod) return;
    sweep_looked_ = wall;
    struct stat now {};
    if (stat(sweep_csv_.c_str(), &now) != 0 || same_file_state(now, sweep_seen_)) return;
    // Noted before the file is read. If the writer is only half done, what it adds later changes
    // the size or the time and the file is read again; until then the same partial text is not
    // parsed over and over.
    sweep_seen_ = now;
    std::ifstream in(sweep_csv_);
    std::stringstream text;
    text << in.rdbuf();
    if (!model_.sweep_written(text.str())) return;  // not a whole result (yet)
    auto snapshot = std::make_shared<SweepSnapshot>();
    snapshot->csv = model_.sweep_csv();
    snapshot->json = json_text(model_.sweep_message());
    snapshot->sequence = model_.sweep_count();
    hub_.publish_sweep(std::move(snapshot));
}

// Shared by POST /api/keys and the viewers' messages. The session is woken only when the script
// was accepted, as a refused one leaves it nothing to play.
KeyQueue::Submitted WebPanel::queue_script(const std::string& script) {
    KeyQueue::Submitted submitted = keys_.submit(script);
    if (submitted.outcome == KeyQueue::Submitted::Outcome::Queued) hub_.wake();
    return submitted;
}

// Runs `change` on the session thread and answers with the decision as it stands afterwards. The
// references captured here stay valid because call() returns only once the task has been run or
// taken off the queue. A refusal goes back as it is, with nothing published.
Response WebPanel::change_judge(const std::function<std::optional<Response>(decide::Judge&)>& change) {
    return session_tasks_.call(
        [this, &change] {
            if (!judge_) return Response::error(503, "this panel does not judge its sweeps");
            if (std::optional<Response> refused = change(*judge_)) return *refused;
            // Neither sweep count has moved after such a change, so publish_analysis() would
            // otherwise find nothing new and return early.
            analysis_published_ = false;  // what the page shows follows at once
            publish_analysis();
            return Response::json(200, json_text(decide::judge_json(*judge_)));
        },
        [this] { hub_.wake(); }, kChangeWait);
}

// Opens the store at the first request that needs it and keeps it open. A failed opening leaves
// results_store_ empty, so the next request tries again. The mutex is held through `read`, which
// lets one server thread at a time use the store and makes a slow read hold up the others.
Response WebPanel::read_results(const std::function<Response(results::Store&)>& read) {
    if (results_target_.empty()) return Response::error(404, "no results store: the panel runs without --results");
    std::lock_guard lock(results_mutex_);
    if (!results_store_) {
        auto opened = results::open_store(results_target_);
        if (!opened) return Response::error(503, opened.error());
        results_store_ = std::move(*opened);
    }
    return read(*results_store_);
}

// Gives the record, or the response to send in its place: no store, a store that can't be opened,
// or an id that names no single result.
std::variant<results::Record, Response> WebPanel::stored_result(const std::string& id) {
    std::optional<results::Record> found;
    Response answer = read_results([&](results::Store& store) {
        results::Lookup lookup = store.find(id);
        if (!lookup.record) return lookup_refusal(lookup);
        found = std::move(lookup.record);
        // This answer is never sent: `found` is set by now, and the record is returned instead.
        return Response::json(200, "{}");
    });
    if (found) return std::move(*found);
    return answer;
}

// The counterpart of change_judge() for the recorder, which is likewise only touched on the
// session thread. `use` makes the whole answer, and no analysis is published.
Response WebPanel::on_recorder(const std::function<Response(results::Recorder&)>& use) {
    return session_tasks_.call(
        [this, &use] {
            if (!recorder_) return Response::error(409, "no results store: the panel runs without --results");
            return use(*recorder_);
        },
        [this] { hub_.wake(); }, kChangeWait);
}

// The endpoints. An endpoint is a route and a function of the request; what
// it shows comes from the hub, fresh from the session thread where it must be.
void WebPanel::add_routes() {
    WebServer& server = *server_;
    for (const Asset& asset : assets()) {
        // Copied once into the handler, which then serves the same text for every request.
        std::string body(reinterpret_cast<const char*>(asset.data), asset.size);
        std::string type = media_type(asset.type);
        if (std::string(asset.path) == "/") {
            server.route("GET", "/", [this, body, type](const Request&) {
                // The page passes the token on to what it loads and asks.
                std::string page = body;
                std::string token = server_->policy().token_required() ? "?token=" + server_->policy().token() : "";
                // Replaces each nine-character marker in turn. The loop ends because a token holds
                // no braces, whether it was given or generated, so no replacement can bring a new
                // marker in.
                for (std::size_t at; (at = page.find("{{TOKEN}}")) != std::string::npos;) page.replace(at, 9, token);
                return Response{200, type, page, {}};
            });
        } else {
            server.route("GET", asset.path, [body, type](const Request&) { return Response{200, type, body, {}}; });
        }
    }
    server.route("GET", "/api/status", [this](const Request&) {
        Snapshot now = hub_.fresh(kFreshWait);
        if (!now.status) return Response::error(503, "the panel has not started yet");
        return Response::json(200, *now.status);
    });
    server.route("GET", "/api/frame", [this](const Request& request) {
        // The newest frame is published as it arrives, watched or not, so the current snapshot
        // will do. The status, the screen and the analysis are only made on demand and are asked
        // for with fresh().
        Snapshot now = hub_.current();
        if (!now.frame) return Response::error(404, "no frame has arrived yet");
        const std::string format = request.parameter("format");
        if (format == "csv")
            return Response{200, "text/csv; charset=utf-8", frame_csv(now.frame->frame),
                            "frame-" + std::to_string(now.frame->sequence) + ".csv"};
        if (!format.empty() && format != "json") return Response::error(400, "format is json or csv");
        return Response::json(200,
                              json_text(frame_json(now.frame->frame, now.frame->sequence, now.frame->spectrum_hold)));
    });
    server.route("GET", "/api/sweep", [this](const Request& request) {
        Snapshot now = hub_.fresh(kFreshWait);
        if (!now.sweep) return Response::error(404, "no sweep has been measured yet");
        const std::string format = request.parameter("format");
        if (format == "json") return Response::json(200, now.sweep->json);
        // The default here is CSV, while /api/frame gives JSON when no format is named.
        if (!format.empty() && format != "csv") return Response::error(400, "format is csv or json");
        return Response{200, "text/csv; charset=utf-8", now.sweep->csv, "sweep.csv"};
    });
    server.route("GET", "/api/analysis", [this](const Request&) {
        Snapshot now = hub_.fresh(kFreshWait);
        if (!now.analysis) return Response::error(503, "the panel has not started yet");
        return Response::json(200, *now.analysis);
    });
    server.route("GET", "/api/verdict", [this](const Request&) {
        Snapshot now = hub_.fresh(kFreshWait);
        if (!now.decision || now.decision->verdict.empty())
            return Response::error(404, "no verdict yet: it takes a --mask and a sweep");
        return Response::json(200, now.decision->verdict);
    });
    server.route("GET", "/api/export", [this](const Request& request) {
        Snapshot now = hub_.fresh(kFreshWait);
        if (!now.decision) return Response::error(503, "the panel has not started yet");
        const std::string what = request.parameter("what"), name = request.parameter("name");
        const std::string format = request.parameter("format").empty() ? "frd" : request.parameter("format");
        if (format != "frd" && format != "csv") return Response::error(400, "format is frd or csv");
        // Points into now.decision, so `now` has to live until the text has been made from it.
        const decide::Response* response = nullptr;
        if (what.empty() || what == "result") {
            if (!now.decision->result) return Response::error(404, "no sweep has been measured yet");
            response = &*now.decision->result;
        } else if (what == "reference") {
            std::string names;
            for (const decide::Response& reference : now.decision->references) {
                if (reference.name == name) response = &reference;
                // The names are gathered while searching, so that a request for an unknown one can
                // be told which there are.
                names += (names.empty() ? "" : ", ") + reference.name;
            }
            if (names.empty()) return Response::error(404, "no references: --reference gives them, or a result kept");
            if (!response)
                return Response::error(404, "no reference is named \"" + name + "\" (there are " + names + ")");
        } else {
            return Response::error(400, "what is result or reference");
        }
        const bool frd = format == "frd";
        return Response{200, frd ? "text/plain; charset=utf-8" : "text/csv; charset=utf-8",
                        frd ? decide::frd_text(*response) : decide::csv_text(*response),
                        download_name(response->name) + "." + format};
    });
    // What the page and the API change in the judging: each answers with the decision made.
    server.route("POST", "/api/average", [this](const Request& request) {
        std::optional<nlohmann::json> sweeps = body_member(request, "sweeps");
        // Only a JSON integer will do: 2.5 and "3" are refused here, before the conversion.
        if (!sweeps || !sweeps->is_number_integer()) return Response::error(400, "the body is {\"sweeps\": N}");
        // Any count out of range stays out of range as an int, for the judge to refuse.
        const int n = int(std::clamp<std::int64_t>(sweeps->get<std::int64_t>(), 0, decide::kMaxAverage + 1));
        return change_judge([n](decide::Judge& judge) { return refusal(judge.set_average(n)); });
    });
    server.route("POST", "/api/normalise", [this](const Request& request) {
        std::optional<std::optional<std::string>> name = text_or_null_member(request, "reference");
        if (!name) return Response::error(400, "the body is {\"reference\": NAME} or {\"reference\": null}");
        return change_judge([&name](decide::Judge& judge) { return refusal(judge.normalise(*name)); });
    });
    // A name for the result shown, or for a stored result given by its id.
    server.route("POST", kReferencesPath, [this](const Request& request) {
        std::optional<nlohmann::json> name = body_member(request, "name"), id = body_member(request, "result");
        // "result" may be left out, but when it is there it has to be a non-empty string; a null
        // is refused rather than read as the result shown.
        if (!name || !name->is_string() || (id && !(id->is_string() && !id->get<std::string>().empty())))
            return Response::error(400, "the body is {\"name\": NAME}, or {\"name\": NAME, \"result\": ID}");
        if (!id)
            return change_judge([&name](decide::Judge& judge) { return refusal(judge.keep(name->get<std::string>())); });
        // Read here, from the panel's own store: only the response goes to the session thread.
        std::variant<results::Record, Response> stored = stored_result(id->get<std::string>());
        if (Response* refused = std::get_if<Response>(&stored)) return *refused;
        decide::Response response = std::get<results::Record>(stored).response();
        // The response can be moved out of the capture because the task runs once at most.
        return change_judge([&name, &response](decide::Judge& judge) {
            return refusal(judge.keep(name->get<std::string>(), std::move(response)));
        });
    });
    server.route_under("DELETE", kReferencesPath + "/", [this](const Request& request) {
        // What follows the slash is the name: "/api/references/left" gives "left".
        const std::string name = request.path.substr(kReferencesPath.size() + 1);
        return change_judge([&name](decide::Judge& judge) {
            // Looked up before the drop, while the judge can still tell an unknown name (404) from
            // a reference it refuses to drop (400).
            const int status = judge.reference(name) ? 400 : 404;
            return refusal(judge.drop(name), status);
        });
    });
    server.route("GET", "/api/results", [this](const Request& request) {
        const std::string limit_text = request.parameter("limit");
        std::size_t limit = kResultsListed;
        if (!limit_text.empty()) {
            std::optional<int> asked = whole_number(limit_text);
            if (!asked || *asked < 1 || *asked > int(kResultsListedAtMost))
                return Response::error(400, "limit is a count from 1 to " + std::to_string(kResultsListedAtMost));
            limit = std::size_t(*asked);
        }
        // One more than shown, to tell whether there are more.
        const results::Selection selection{request.parameter("unit"), request.parameter("session"),
                                           request.parameter("tag"), request.parameter("verdict"),
                                           request.parameter("since"), request.parameter("kind"), limit + 1};
        return read_results([&](results::Store& store) {
            auto listed = store.list(selection);
            if (!listed) return Response::error(500, listed.error());
            nlohmann::json list = nlohmann::json::array();
            // Stops at the limit, so the extra entry is counted but not listed: with a limit of
            // 50, 51 are asked for, and if 51 come back, 50 are shown and "more" is true.
            for (std::size_t i = 0; i < listed->size() && i < limit; ++i) list.push_back(summary_json((*listed)[i]));
            return Response::json(200, json_text({{"results", list}, {"more", listed->size() > limit}}));
        });
    });
    server.route_under("GET", "/api/results/", [this](const Request& request) {
        std::variant<results::Record, Response> stored =
            stored_result(request.path.substr(std::string("/api/results/").size()));
        if (Response* refused = std::get_if<Response>(&stored)) return *refused;
        return Response::json(200, json_text(record_json(std::get<results::Record>(stored))));
    });
    // The unit the following results are of (/api/status shows it).
    server.route("PUT", "/api/unit", [this](const Request& request) {
        // A null is a valid value here and clears the unit, while a body without the member is
        // refused.
        std::optional<std::optional<std::string>> serial = text_or_null_member(request, "unit");
        if (!serial) return Response::error(400, "the body is {\"unit\": SERIAL}, or {\"unit\": null} for none");
        return on_recorder([&serial](results::Recorder& recorder) {
            if (Result<> set = recorder.set_unit(*serial); !set) return Response::error(400, set.error());
            return Response::json(200, json_text(unit_json(recorder)));
        });
    });
    server.route("GET", "/api/screen.png", [this](const Request&) {
        Snapshot now = hub_.fresh(kFreshWait);
        if (!now.screen) return Response::error(503, "the panel has not started yet");
        // The PNG is made on the server's thread from the shared snapshot, so the session is not
        // held up by the compression.
        return Response{200, "image/png", encode_png(*now.screen), {}};
    });
    server.route("POST", "/api/keys", [this](const Request& request) {
        // The answer is 202 because the keys are only queued at this point and played later. The
        // id lets the caller follow them in /api/status, where "playing" and the id in "error" can
        // be compared with it.
        KeyQueue::Submitted submitted = queue_script(request.body);
        switch (submitted.outcome) {
        case KeyQueue::Submitted::Outcome::Queued:
            return Response::json(202, json_text({{"queued", true}, {"id", submitted.id}}));
        case KeyQueue::Submitted::Outcome::Full: return Response::error(429, submitted.error);
        // Leaves the switch for the 400 below, so a script that can't be played is told apart from
        // a full queue, which is worth trying again.
        case KeyQueue::Submitted::Outcome::Refused: break;
        }
        return Response::error(400, submitted.error);
    });
    add_control_routes(server, instrument_);
    server.route("DELETE", "/api/keys", [this](const Request&) {
        std::size_t cleared = keys_.clear();
        // Wakes the session so that the emptied queue shows in the status without waiting for its
        // next look.
        hub_.wake();
        return Response::json(200, json_text({{"cleared", cleared}}));
    });
    server.on_message([this](const std::string& text) {
        nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
        // Covers text that is not JSON as well, since the failed parse gives a value that is not
        // an object.
        if (!message.is_object() || !message.contains("keys") || !message["keys"].is_string())
            return json_text({{"type", "error"}, {"data", "a message is {\"keys\": SCRIPT}"}});
        KeyQueue::Submitted submitted = queue_script(message["keys"].get<std::string>());
        // A queued script is answered with an empty text; what it does shows in the status and on
        // the screen.
        return submitted.error.empty() ? std::string() : json_text({{"type", "error"}, {"data", submitted.error}});
    });
}

}  // namespace host::web
