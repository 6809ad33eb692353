/*
 * Turns the text the panel prints, the commands and frames on the line and the panel's sweep CSV
 * into the JSON and CSV the web side gives out. The free functions parse or format one thing each
 * and keep nothing; PanelModel gathers the state over time. A sweep passes through several of its
 * methods: leaving_text_screen opens it, command follows its step from the tones, frame notes
 * whether the display left the scope, and sweep_written closes it and merges the points into the
 * hold. status and sweep_message then render that state without changing it. Nothing here locks,
 * so one thread must make the calls.
 */
#include "host/web/panel_model.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>


namespace host::web {

namespace {

// The readouts take at most nine characters; the plot starts further right.
constexpr std::size_t kReadoutColumns = 12;
constexpr double kSweepFirstHz = 40.0;
constexpr double kSweepWidthHz = 15860.0;  // 40 Hz to 15900 Hz
constexpr double kSweepFullSpan = 65536.0;
// The lower limit also keeps the range 0..steps - 1 valid for the clamp of the sweep's step.
constexpr int kMinSweepSteps = 3;
constexpr int kMaxSweepSteps = 512;

std::string trimmed(const std::string& text) {
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A row past the end reads as empty text, which the number parsers refuse, so a short screen gives
// empty fields.
std::string readout_row(const std::vector<std::string>& rows, std::size_t row) {
    return row < rows.size() ? trimmed(rows[row].substr(0, kReadoutColumns)) : std::string();
}

// A number in `base` followed by exactly `suffix`.
template <typename T>
std::optional<T> number_before(const std::string& text, const std::string& suffix, bool decimal = true) {
    // Text no longer than the suffix has no number before it and is refused with the rest.
    if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) return {};
    std::string number = text.substr(0, text.size() - suffix.size());
    if (number.empty() || number.find(' ') != std::string::npos) return {};
    // strtod and strtol set errno only on failure, so an old value must be cleared first.
    errno = 0;
    char* end = nullptr;
    double value = decimal ? std::strtod(number.c_str(), &end) : double(std::strtol(number.c_str(), &end, 16));
    // The end check refuses trailing characters such as "12x"; isfinite refuses "inf" and "nan",
    // which strtod accepts.
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) return {};
    return T(value);
}

std::optional<std::int64_t> whole_number(const std::string& text) {
    // strtoll would skip leading blanks and take a plus sign; this check refuses both. "5-3" gets
    // past it, but the conversion stops at the minus and the end check refuses it.
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos) return {};
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return {};
    return value;
}

// What "%d" reads at the start of `text`.
std::optional<int> scanned_int(const std::string& text) {
    int value = 0;
    // Leading blanks are skipped and trailing text is ignored: "20abc" gives 20, blank text gives
    // nothing.
    if (std::sscanf(text.c_str(), "%d", &value) != 1) return {};
    return value;
}

// A word of 32767 gives 0 dB, and 23405, which is 9362 counts lower, gives -10 dB.
double db_fs(std::int16_t word) { return (word - kFullScale) / kCountsPer10dB * 10.0; }

// An empty optional becomes JSON null, so the key stays in the object.
nlohmann::json optional_json(const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(); }

// To `digits` decimals, so that the JSON carries no false precision.
double rounded(double value, int digits) {
    double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

}  // namespace

Readouts read_readouts(const std::vector<std::string>& rows) {
    Readouts r;
    r.tone_hz = number_before<double>(readout_row(rows, 0), " Hz");
    // The level is printed in hexadecimal: "4000 lvl" reads as 16384.
    r.level = number_before<int>(readout_row(rows, 1), " lvl", false);
    r.attenuation_db = number_before<double>(readout_row(rows, 2), " dB");
    r.frames_shown = whole_number(readout_row(rows, 3));
    r.link_errors = whole_number(readout_row(rows, 4));
    r.measured_hz = number_before<double>(readout_row(rows, 5), " Hz");
    r.decimation = number_before<int>(readout_row(rows, 6), ":1");
    r.span_hz = number_before<double>(readout_row(rows, 7), " Hz");
    // This row counts only when it starts with "dly " and a whole number follows: "dly 12" gives
    // 12. Anything else leaves the delay empty.
    std::string delay = readout_row(rows, 8);
    if (delay.rfind("dly ", 0) == 0)
        if (auto value = whole_number(delay.substr(4))) r.system_delay = int(*value);
    return r;
}

std::optional<int> read_sweep_steps(const std::vector<std::string>& rows) {
    static const std::string kPrompt = "Please enter number of steps per sweep :";
    static const std::string kOld = "steps/sweep :";
    std::optional<int> entered, old;
    bool prompt = false;
    for (const std::string& row : rows) {
        if (row.rfind(kPrompt, 0) == 0) {
            prompt = true;
            entered = scanned_int(row.substr(kPrompt.size()));
        } else if (row.rfind(kOld, 0) == 0) {
            old = scanned_int(row.substr(kOld.size()));
        }
    }
    // The old number alone is not enough, since the prompt row must be there too. An entry of 1000
    // gives 512 and an entry of 0 gives 3; a blank entry with an old number of 50 gives 50.
    std::optional<int> steps = entered ? entered : old;
    if (!prompt || !steps) return {};
    return std::clamp(*steps, kMinSweepSteps, kMaxSweepSteps);
}

Result<std::vector<SweepPoint>> parse_sweep_csv(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    // The panel's four columns first; the host's fitted ones may follow.
    const std::string columns = "step,frequency_hz,span,db";
    // The character after the four names must be a comma or the end of the line, so that a longer
    // last name such as "dbx" does not pass for "db".
    if (!std::getline(in, line) || line.compare(0, columns.size(), columns) != 0 ||
        (line.size() > columns.size() && line[columns.size()] != ','))
        return Error{"the sweep CSV has no header"};
    std::vector<SweepPoint> result;
    while (std::getline(in, line)) {
        SweepPoint p;
        char db[64] = {};
        int fields = std::sscanf(line.c_str(), "%d,%lf,%u,%63[^,]", &p.step, &p.frequency_hz, &p.span, db);
        // The last conversion needs at least one character, so a row with an empty db yields three
        // fields. "5,1000,0," therefore passes and leaves db empty, while the same row with a span
        // of 20 is an error. A blank line is an error as well.
        if (fields < 3 || (fields == 3 && p.span != 0)) return Error{"the sweep CSV has a bad row: " + line};
        if (fields == 4) p.db = std::strtod(db, nullptr);
        result.push_back(p);
    }
    return result;
}

std::string frame_csv(const RecordedFrame& frame) {
    std::string csv = "index,word,part,time_ms,frequency_hz,percent_fs,db_fs\n";
    char row[160];
    for (int i = 0; i < kRecordedWords; ++i) {
        std::int16_t word = frame.words[std::size_t(i)];
        // Each row fills only the columns of its part and leaves the other two empty. At
        // decimation 4, bin 32 lies at 32 * 31.25 / 4 = 250 Hz, and scope sample 32 at 32 * 1000 *
        // 4 / 32000 = 4 ms.
        bool spectrum = frame.disp_mode == 1 || (frame.disp_mode == 2 && i < kSplitBins);
        if (spectrum) {
            std::snprintf(row, sizeof row, "%d,%d,spectrum,,%.6f,,%.6f\n", i, word, i * kBinHz / frame.decim,
                          db_fs(word));
        } else {
            // In a split frame word 256 is sample 0, so the scope half starts at time zero.
            int sample = frame.disp_mode == 2 ? i - kSplitBins : i;
            std::snprintf(row, sizeof row, "%d,%d,scope,%.6f,,%.6f,\n", i, word,
                          sample * 1000.0 * frame.decim / kSampleRate, word / kFullScale * 100.0);
        }
        csv += row;
    }
    return csv;
}

nlohmann::json frame_json(const RecordedFrame& frame, std::uint64_t sequence, const std::vector<std::int16_t>& hold) {
    nlohmann::json time_ms = nlohmann::json::array(), counts = nlohmann::json::array();
    nlohmann::json frequency = nlohmann::json::array(), db = nlohmann::json::array();
    for (int i = 0; i < kRecordedWords; ++i) {
        std::int16_t word = frame.words[std::size_t(i)];
        if (frame.disp_mode == 1 || (frame.disp_mode == 2 && i < kSplitBins)) {
            frequency.push_back(i * kBinHz / frame.decim);
            db.push_back(rounded(db_fs(word), 3));
        } else {
            int sample = frame.disp_mode == 2 ? i - kSplitBins : i;
            time_ms.push_back(sample * 1000.0 * frame.decim / kSampleRate);
            counts.push_back(word);
        }
    }
    nlohmann::json json = {
        {"sequence", sequence},
        {"time_s", double(frame.time) / double(pc::seconds(1))},
        {"disp_mode", frame.disp_mode},
        {"display", frame.disp_mode == 0 ? "scope" : frame.disp_mode == 1 ? "spectrum" : "split screen"},
        {"decimation", frame.decim},
        {"words", frame.words},
    };
    // A part without points is left out altogether: a scope frame has no "spectrum" key, a full
    // spectrum no "scope" key.
    if (!time_ms.empty()) json["scope"] = {{"time_ms", time_ms}, {"counts", counts}, {"full_scale", kFullScale}};
    if (!frequency.empty()) {
        json["spectrum"] = {{"frequency_hz", frequency}, {"db_fs", db}, {"bin_hz", kBinHz / frame.decim}};
        // Maxima gathered for another number of bins would not line up with the frequencies, so
        // they are dropped; an empty hold is dropped the same way.
        if (hold.size() == frequency.size()) {
            nlohmann::json hold_db = nlohmann::json::array();
            for (std::int16_t word : hold) hold_db.push_back(rounded(db_fs(word), 3));
            json["spectrum"]["hold_db_fs"] = hold_db;
        }
    }
    return json;
}

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* display_mode_name(int disp_mode, bool max_hold) {
    return disp_mode == 1 && max_hold ? "spectrum with maximum hold" : board::disp_mode_name(disp_mode);
}

void PanelModel::command(const board::Command& command) {
    // Copied before the new command is applied, because the maximum hold depends on the mode that
    // was shown until now.
    const board::Settings before = settings_;
    settings_.apply(command);
    switch (command.code) {
    case board::kCmdTone:
        // The space key resends the tone unchanged; it also clears the panel's maxima.
        if (command == last_tone_) clear_hold();
        last_tone_ = command;
        if (sweep_running_) {
            // The step whose frequency the tone is, as the tone step computed it.
            double hz = settings_.tone_hz();
            double step = std::round((hz - kSweepFirstHz) * (sweep_steps_ - 1) / kSweepWidthHz);
            sweep_step_ = std::clamp(int(step), 0, sweep_steps_ - 1);
        }
        return;
    case board::kCmdDispMode:
        // F5 from the spectrum sends the spectrum again: the maximum hold went on.
        max_hold_ = command.value == 1 && before.disp_mode == 1 && !max_hold_;
        clear_hold();
        return;
    case board::kCmdGenMode:
        return;
    case board::kCmdDecim:
        clear_hold();  // the bins are other frequencies now
        return;
    case board::kCmdDelay:
        return;
    }
}

void PanelModel::frame(const RecordedFrame& frame) {
    ++frames_received_;
    // One such frame marks the whole sweep; the flag is reset only when the next one starts.
    if (sweep_running_ && frame.disp_mode != 0) sweep_not_scope_ = true;
    std::size_t bins = frame.disp_mode == 1 ? kRecordedWords : frame.disp_mode == 2 ? kSplitBins : 0;
    if (bins == 0) return;
    // After a clear or a change between full and split spectrum the sizes differ, so the maxima
    // start again from the lowest word, which any real word equals or exceeds.
    if (hold_.size() != bins) hold_.assign(bins, INT16_MIN);
    for (std::size_t i = 0; i < bins; ++i) hold_[i] = std::max(hold_[i], frame.words[i]);
}

void PanelModel::leaving_text_screen(const std::vector<std::string>& rows) {
    // Any other text screen gives no steps and leaves the sweep state as it was.
    if (auto steps = read_sweep_steps(rows)) {
        sweep_running_ = true;
        sweep_steps_ = *steps;
        sweep_step_ = 0;
        sweep_not_scope_ = false;
    }
}

Result<> PanelModel::sweep_written(const std::string& csv) {
    Result<std::vector<SweepPoint>> read = parse_sweep_csv(csv);
    // Returns before any member changes, so a CSV that does not read leaves the last sweep and the
    // running state in place.
    if (!read) return Error{read.error()};
    std::vector<SweepPoint> points = std::move(*read);
    // Must come before sweep_running_ is cleared. When no start was seen, no frames were watched
    // for this sweep, so the present display mode decides.
    sweep_in_scope_ = sweep_running_ ? !sweep_not_scope_ : settings_.disp_mode == 0;
    sweep_running_ = false;
    // Keeps one hold entry for each point, which sweep_message relies on when it indexes both by
    // the same number. Points are matched by position, so another number of points starts the hold
    // afresh.
    if (sweep_hold_db_.size() != points.size()) sweep_hold_db_.assign(points.size(), std::nullopt);
    // The CSV's db has the opposite sign of the response. A point at 6 and then at 4 gives -6 and
    // then -4, and -4 is kept; a point without db leaves its maximum alone.
    for (std::size_t i = 0; i < points.size(); ++i)
        if (points[i].db && (!sweep_hold_db_[i] || -*points[i].db > *sweep_hold_db_[i])) sweep_hold_db_[i] = -*points[i].db;
    sweep_points_ = std::move(points);
    sweep_csv_ = csv;
    ++sweeps_;
    return {};
}

// The figures come from the screen's readouts but the mode names from the commands seen, so the
// names are there even when no readout could be read.
nlohmann::json PanelModel::status(const std::string& line_name) const {
    const Readouts& r = readouts_;
    nlohmann::json level;
    if (r.level) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04x", unsigned(*r.level));
        level = {{"hex", hex}, {"value", *r.level}};
        // Level 0 has no logarithm and gives null; 0x4000 gives 20 * log10(16384 / 32767) = -6.02
        // dB.
        level["db"] = *r.level > 0 ? nlohmann::json(rounded(20 * std::log10(*r.level / kFullScale), 2)) : nullptr;
    }
    nlohmann::json sweep = {{"running", sweep_running_}, {"results", sweeps_}};
    if (sweep_running_) {
        sweep["step"] = sweep_step_ + 1;
        sweep["steps"] = sweep_steps_;
    }
    // Left out before the first sweep, when the member holds only its initial value.
    if (sweeps_ > 0) sweep["last_in_scope"] = sweep_in_scope_;
    return {
        {"tone_hz", optional_json(r.tone_hz)},
        {"level", level},
        {"attenuation_db", optional_json(r.attenuation_db)},
        {"frames_shown", optional_json(r.frames_shown)},
        {"link_errors", optional_json(r.link_errors)},
        {"measured_hz", optional_json(r.measured_hz)},
        {"decimation", optional_json(r.decimation)},
        {"span_hz", optional_json(r.span_hz)},
        {"system_delay", optional_json(r.system_delay)},
        {"generator_mode", board::gen_mode_name(settings_.gen_mode)},
        {"display_mode", display_mode_name(settings_.disp_mode, max_hold_)},
        {"sweep", sweep},
        {"line", {{"name", line_name}, {"state", line_state_.empty() ? nlohmann::json() : nlohmann::json(line_state_)}}},
        {"frames_received", frames_received_},
    };
}

// The arrays run in parallel, one entry a point, with null where a point has no db, so an index
// means the same point in all of them.
nlohmann::json PanelModel::sweep_message() const {
    nlohmann::json frequency = nlohmann::json::array(), span = nlohmann::json::array();
    nlohmann::json response = nlohmann::json::array(), hold = nlohmann::json::array();
    for (std::size_t i = 0; i < sweep_points_.size(); ++i) {
        const SweepPoint& p = sweep_points_[i];
        frequency.push_back(p.frequency_hz);
        span.push_back(p.span);
        response.push_back(p.db ? nlohmann::json(-*p.db) : nlohmann::json());
        hold.push_back(optional_json(sweep_hold_db_[i]));
    }
    return {{"sequence", sweeps_},        {"steps", sweep_points_.size()}, {"in_scope", sweep_in_scope_},
            {"frequency_hz", frequency},  {"span", span},                  {"response_db", response},
            {"hold_db", hold},            {"full_span", kSweepFullSpan}};
}

}  // namespace host::web
