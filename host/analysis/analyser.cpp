/*
 * Keeps a session's settings and recent frames and turns them into CSV rows and sweep results.
 * command() updates the settings and frame() stamps them on the frame that follows, so a command
 * must arrive before its exchange's frame. Scope frames wait unmeasured until latest_scope() or an
 * open CSV needs the figures. sweep() finds each step's frame by counting back from the newest, so
 * it has to run before further frames come in; write_sweep_csv() calls it and joins the fits to
 * the panel's rows.
 */
#include "host/analysis/analyser.h"

#include <cerrno>
#include <cinttypes>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pc/host_file.h"

namespace analysis {

namespace {

// write_row() fills these columns by position, so a new column needs its field in both of that
// method's branches.
constexpr const char* kCsvHeader =
    "frame,time_s,display_mode,decimation,frequency_hz,rms,rms_dbfs,dc,fundamental,thd_db,thd_percent,"
    "thdn_db,thdn_percent,snr_db,sinad_db,enob_bits,harmonics,note,flags";
constexpr const char* kSweepColumns =
    "generator_hz,amplitude_dbfs,amplitude_db,phase_deg,note,amplitude_sigma_db,phase_sigma_deg,samples_left_out,flags";
constexpr double kStepMatchHz = 1.0;
// From this tone up the panel measures a step on the second frame after its
// tone was queued, below it on the third.
constexpr double kSingleSkipHz = 100.0;

std::string number(const std::optional<double>& value, int decimals = 6) {
    // A missing, infinite or NaN value becomes an empty field, which keeps the later columns in
    // place.
    if (!value || !std::isfinite(*value)) return "";
    char text[400];  // the widest double in fixed notation
    return {text, std::to_chars(text, text + sizeof text, *value, std::chars_format::fixed, decimals).ptr};
}

// A text field, quoted when it holds a separator or a quote.
std::string text_field(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string seconds(pc::Time time) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRId64, time / pc::seconds(1), time % pc::seconds(1));
    return text;
}

}  // namespace

Analyser::~Analyser() {
    if (csv_) std::fclose(csv_);
}

host::Result<> Analyser::open_csv(const std::string& path) {
    csv_path_ = path;
    pc::OutputFile opened = pc::open_output(path);
    if (!opened) return host::Error{"cannot write the analysis CSV " + path + ": " + opened.reason()};
    if (std::fprintf(opened.file, "%s\n", kCsvHeader) < 0 || std::fflush(opened.file) != 0) {
        // The message is built before fclose, which may change errno.
        host::Error error{"cannot write the analysis CSV " + path + ": " + std::strerror(errno)};
        std::fclose(opened.file);
        return error;
    }
    csv_ = opened.file;
    return {};
}

void Analyser::command(const board::Command& command) { settings_.apply(command); }

host::Result<> Analyser::frame(const host::RecordedFrame& recorded, const board::FrameSamples& samples) {
    Frame f{++frames_, recorded.time, settings_, FrameStart::AtRestart, recorded.words};
    f.settings.disp_mode = recorded.disp_mode;
    f.settings.decim = recorded.decim;
    // The frame shows the tone in force before this exchange's commands, so it comes from played_,
    // which catches up with settings_ only after the copy. If a command changes tone A to B just
    // before frame 5, frame 5 still carries A and frame 6 carries B.
    f.settings.tone_set = played_.tone_set;
    f.settings.tone_sin = played_.tone_sin;
    f.settings.tone_cos = played_.tone_cos;
    f.settings.level = played_.level;
    if (!samples.restart) f.start = FrameStart::Stale;
    played_ = settings_;
    recent_.push_back(f);
    if (recent_.size() > kFramesKept) recent_.pop_front();

    if (f.settings.disp_mode != 0) return write_row(f, nullptr);
    // This replaces a scope frame nobody asked about, which then is never measured; with a CSV
    // open, the frame is measured at once for its row.
    unmeasured_scope_ = f;
    return csv_ ? write_row(f, &latest_scope()->figures) : host::Result<>{};
}

// A const call may still do the pending measurement and overwrite the record, so a reference kept
// from an earlier call then shows the newer figures.
const std::optional<ScopeRecord>& Analyser::latest_scope() const {
    if (unmeasured_scope_) {
        const Frame& f = *unmeasured_scope_;
        latest_scope_ = ScopeRecord{f.number, f.time, f.settings.decim, meter_.measure(f.words, f.settings.decim)};
        unmeasured_scope_.reset();
    }
    return latest_scope_;
}

host::Result<> Analyser::write_row(const Frame& frame, const ScopeFigures* figures) {
    if (!csv_) return {};
    std::string row = std::to_string(frame.number) + "," + seconds(frame.time) + "," +
                      board::disp_mode_name(frame.settings.disp_mode) + "," + std::to_string(frame.settings.decim) + ",";
    if (figures) {
        const ScopeFigures& f = *figures;
        for (const std::optional<double>& v :
             {f.frequency_hz, std::optional<double>(f.rms), f.rms_dbfs, std::optional<double>(f.dc), f.fundamental,
              f.thd_db, f.thd_percent, f.thdn_db, f.thdn_percent, f.snr_db, f.sinad_db, f.enob_bits})
            row += number(v) + ",";
        row += std::to_string(f.harmonics) + "," + text_field(f.note) + "," + f.flags;
    } else {
        // Empty fields stand in for the figures and the harmonics count, so that note and flags
        // stay in their own columns.
        row += ",,,,,,,,,,,,,";
        row += text_field("no samples: a " + std::string(board::disp_mode_name(frame.settings.disp_mode)) + " frame") + ",";
    }
    // Flushing after each row brings a write error out early. On failure the file is closed and
    // csv_ becomes null, so later frames skip writing and the error is returned once.
    if (std::fprintf(csv_, "%s\n", row.c_str()) >= 0 && std::fflush(csv_) == 0) return {};
    host::Error error{"cannot write the analysis CSV " + csv_path_ + ": " + std::strerror(errno) +
                      "; figures from now on are lost"};
    std::fclose(csv_);
    csv_ = nullptr;
    return error;
}

std::vector<SweepStep> Analyser::sweep(std::span<const std::pair<int, double>> steps) {
    std::vector<SweepStep> result(steps.size());
    // From the last step back: the panel ends the sweep on the frame it measured last.
    std::size_t frames_after = 0;  // frames received after the step's frame
    for (std::size_t k = steps.size(); k-- > 0;) {
        SweepStep& s = result[k];
        s.step = steps[k].first;
        s.frequency_hz = steps[k].second;
        if (frames_after < recent_.size()) s.frame = recent_[recent_.size() - 1 - frames_after];
        // The gap back to the previous step's frame depends on this step's own frequency. With
        // steps at 50, 80 and 200 Hz and 10 frames kept, 200 Hz gets index 9, 80 Hz index 7 and 50
        // Hz index 4.
        frames_after += s.frequency_hz >= kSingleSkipHz ? 2 : 3;
        if (!s.frame) {
            s.fit.note = "no frame of the board at this step";
            continue;
        }
        s.fit = fit_step(s.frame->words, s.frame->settings, s.frame->start);
        const std::optional<double> played = s.fit.generator_hz;
        if (played && std::abs(*played - s.frequency_hz) > kStepMatchHz) {
            // A fresh StepFit drops the fitted figures and keeps just the played tone and the
            // note. A difference of exactly 1 Hz still passes.
            StepFit off;
            off.generator_hz = played;
            off.note = "the board played " + number(played, 2) +
                       " Hz in this step's frame: a key changed the tone during the sweep";
            s.fit = off;
        }
    }
    last_sweep_ = result;
    ++sweeps_;
    return result;
}

host::Result<> Analyser::write_sweep_csv(const std::string& panel_csv, const std::string& out_path) {
    std::ifstream in(panel_csv);
    std::string header;
    if (!in || !std::getline(in, header)) return host::Error{"cannot read the panel's sweep result " + panel_csv};
    std::vector<std::string> lines;
    std::vector<std::pair<int, double>> steps;
    for (std::string line; std::getline(in, line);) {
        // step,frequency_hz,...
        std::istringstream fields(line);
        std::string step, frequency;
        std::getline(fields, step, ',');
        std::getline(fields, frequency, ',');
        char* end = nullptr;
        double hz = std::strtod(frequency.c_str(), &end);
        // Text such as 12x leaves end short of the terminator and is refused, as an empty field
        // is. The output is opened only after all lines have parsed, so bad input leaves an
        // existing out_path untouched.
        if (frequency.empty() || *end)
            return host::Error{"the panel's sweep result " + panel_csv + " has a line without a frequency: " + line};
        steps.emplace_back(std::atoi(step.c_str()), hz);
        lines.push_back(line);
    }
    std::vector<SweepStep> fitted = sweep(steps);

    pc::OutputFile opened = pc::open_output(out_path);
    if (!opened) return host::Error{"cannot write the sweep CSV " + out_path + ": " + opened.reason()};
    std::FILE* out = opened.file;
    std::fprintf(out, "%s,%s\n", header.c_str(), kSweepColumns);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const StepFit& fit = fitted[k].fit;
        const std::string left_out = fitted[k].frame && fit.phase_deg ? std::to_string(fit.samples_left_out) : "";
        std::fprintf(out, "%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n", lines[k].c_str(), number(fit.generator_hz).c_str(),
                     number(fit.amplitude_dbfs).c_str(), number(fit.amplitude_db).c_str(),
                     number(fit.phase_deg).c_str(), text_field(fit.note).c_str(),
                     number(fit.amplitude_sigma_db).c_str(), number(fit.phase_sigma_deg).c_str(), left_out.c_str(),
                     fit.flags.c_str());
    }
    bool ok = std::fflush(out) == 0;
    // fclose comes first in the condition so that the file is closed even when the flush failed.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) return host::Error{"cannot write the sweep CSV " + out_path + ": " + std::strerror(errno)};
    return {};
}

}  // namespace analysis
