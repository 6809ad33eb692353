/*
 * Turns the analyser's latest scope record and last sweep into one JSON object. analysis_json()
 * picks null or a full object for each half, and the helpers above it build those objects from the
 * record, its figures and the steps. Optional figures pass through value(), so a reader finds
 * every key present, with null where there is no figure.
 */
#include "host/web/analysis_json.h"

#include <cmath>

namespace analysis {

namespace {

// JSON has no infinity or NaN, so a figure that is not finite becomes null just as a missing one
// does.
nlohmann::json value(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// To a hundredth of a dB, or a thousandth of a Hz: all that a plot or a
// reader needs, in a third of the text. Divided, not multiplied, by the
// scale, so that the number prints as its few decimals.
double rounded(double v, double scale) { return std::round(v * scale) / scale; }

nlohmann::json spectrum_json(const std::optional<ScopeSpectrum>& spectrum) {
    if (!spectrum) return nullptr;
    nlohmann::json levels = nlohmann::json::array(), lines = nlohmann::json::array();
    for (double dbfs : spectrum->dbfs()) levels.push_back(rounded(dbfs, 100));
    // With scale 100 a level of -60.127 becomes -6013 / 100 = -60.13; the frequency keeps three
    // decimals through scale 1000.
    for (const SpectrumLine& l : spectrum->lines)
        lines.push_back({{"n", l.n}, {"hz", rounded(l.hz, 1000)}, {"db_fs", rounded(l.dbfs, 100)}});
    return {{"bin_hz", spectrum->bin_hz}, {"db_fs", levels}, {"harmonics", lines}};
}

nlohmann::json scope_json(const ScopeRecord& r) {
    const ScopeFigures& f = r.figures;
    return {{"frame", r.frame},
            {"time_s", double(r.time) / double(pc::seconds(1))},
            {"decimation", r.decim},
            {"frequency_hz", value(f.frequency_hz)},
            {"rms", f.rms},
            {"rms_dbfs", value(f.rms_dbfs)},
            {"dc", f.dc},
            {"fundamental", value(f.fundamental)},
            {"thd_db", value(f.thd_db)},
            {"thd_percent", value(f.thd_percent)},
            {"thdn_db", value(f.thdn_db)},
            {"thdn_percent", value(f.thdn_percent)},
            {"snr_db", value(f.snr_db)},
            {"sinad_db", value(f.sinad_db)},
            {"enob_bits", value(f.enob_bits)},
            {"harmonics", f.harmonics},
            {"note", f.note},
            {"flags", f.flags},
            {"spectrum", spectrum_json(f.spectrum)}};
}

nlohmann::json sweep_json(const std::vector<SweepStep>& steps) {
    nlohmann::json list = nlohmann::json::array();
    bool phase = false;
    std::string note;
    for (const SweepStep& s : steps) {
        const StepFit& fit = s.fit;
        phase = phase || fit.phase_deg;
        // Only the first non-empty note of a step without a phase is kept. It can stand beside a
        // true "phase" when some steps have a phase and others do not.
        if (!fit.phase_deg && note.empty()) note = fit.note;
        // The frame number is null for a step without a frame, and samples_left_out is null
        // without a phase, so that a count of 0 is not mistaken for a result.
        list.push_back({{"step", s.step},
                        {"frequency_hz", s.frequency_hz},
                        {"generator_hz", value(fit.generator_hz)},
                        {"frame", s.frame ? nlohmann::json(s.frame->number) : nlohmann::json(nullptr)},
                        {"amplitude_dbfs", value(fit.amplitude_dbfs)},
                        {"amplitude_db", value(fit.amplitude_db)},
                        {"amplitude_sigma_db", value(fit.amplitude_sigma_db)},
                        {"phase_deg", value(fit.phase_deg)},
                        {"phase_sigma_deg", value(fit.phase_sigma_deg)},
                        {"samples_left_out", fit.phase_deg ? nlohmann::json(fit.samples_left_out) : nlohmann::json(nullptr)},
                        {"flags", fit.flags},
                        {"note", fit.note}});
    }
    return {{"phase", phase}, {"note", note}, {"steps", list}};
}

}  // namespace

nlohmann::json analysis_json(const Analyser& analyser) {
    nlohmann::json j;
    j["scope"] = analyser.latest_scope() ? scope_json(*analyser.latest_scope()) : nlohmann::json(nullptr);
    // A sweep without steps is reported as null, not as an object with an empty list.
    j["sweep"] = analyser.last_sweep().empty() ? nlohmann::json(nullptr) : sweep_json(analyser.last_sweep());
    return j;
}

}  // namespace analysis
