/*
 * Keeps the newest sweep, the last few for averaging, the references and the mask, and derives one
 * result from them. Opening reads the inputs and tries the outputs; after that each completed
 * sweep is stored and judged. Changes to the average, the references or the divisor check their
 * argument, alter that one piece of state and run the same judging again, so the result, markers
 * and verdict follow from the current state. The summary, the reports and the exit status only
 * read what the last judging left.
 */
#include "host/decide/judge.h"

#include "host/common/label.h"
#include "host/decide/junit.h"
#include "host/decide/reference.h"
#include "pc/host_file.h"

namespace decide {

namespace {

// Makes sure `path` can be written now, as it will be at the end.
host::Result<> can_write(const std::string& path, const std::string& what) {
    if (pc::HostFileStatus created = pc::create_output(path); !created)
        return host::Error{"cannot write " + what + " " + path + ": " + created.reason()};
    return {};
}

nlohmann::json settings_json(const board::Settings& s) {
    return {{"generator_mode", board::gen_mode_name(s.gen_mode)},
            {"display_mode", board::disp_mode_name(s.disp_mode)},
            {"decimation", s.decim},
            {"system_delay", s.sys_delay},
            {"level", s.level}};
}

}  // namespace

Judge::Judge(const JudgeConfig& config)
    : config_(config), average_(std::max(config.average, 1)), averager_(average_) {}

host::Result<std::unique_ptr<Judge>> Judge::open(const JudgeConfig& config) {
    std::unique_ptr<Judge> judge(new Judge(config));
    for (const std::string& path : config.references) {
        host::Result<Response> reference = read_reference(path);
        if (!reference) return host::Error{reference.error()};
        judge->references_.push_back(std::move(*reference));
    }
    if (config.normalise && judge->references_.empty())
        return host::Error{"--normalise divides by the first --reference: give one"};
    // The divisor is held by name and looked up at each judging, since a pointer into references_
    // would dangle once the vector grows or shrinks.
    if (config.normalise) judge->divisor_ = judge->references_.front().name;
    // finish() and exit_status() reach mask_ without a check of their own; this condition is what
    // guarantees it there.
    if ((config.verdict_exit || !config.junit.empty()) && config.mask.empty())
        return host::Error{std::string(config.verdict_exit ? "--verdict-exit" : "--junit") +
                           " gives the verdict of a --mask: give one"};
    if (!config.mask.empty()) {
        host::Result<Mask> mask = read_mask(config.mask);
        if (!mask) return host::Error{mask.error()};
        judge->mask_ = std::move(*mask);
    }
    // Outputs are tried last, so a bad reference or mask is reported before any output path is
    // touched.
    for (const auto& [path, what] : {std::pair{config.reference_out, "the reference output"},
                                     std::pair{config.junit, "the JUnit report"},
                                     std::pair{config.summary, "the summary"}}) {
        if (path.empty()) continue;
        if (host::Result<> writable = can_write(path, what); !writable) return host::Error{writable.error()};
    }
    return judge;
}

host::Result<> Judge::sweep(std::span<const analysis::SweepStep> steps) {
    ++sweeps_;
    last_sweep_ = response_of(steps, "sweep " + std::to_string(sweeps_));
    // Fed even when nothing is averaged, so that raising the average later can count the sweep
    // already held.
    averager_.add(*last_sweep_);
    // The last step that has a frame wins. A sweep without any frame leaves the settings empty
    // instead of showing those of the sweep before.
    settings_.reset();
    for (const analysis::SweepStep& step : steps)
        if (step.frame) settings_ = step.frame->settings;
    return judge_last();
}

host::Result<> Judge::judge_last() {
    // Before the first sweep a change is simply stored and succeeds; it takes effect when a sweep
    // arrives.
    if (!last_sweep_) return {};
    // last_sweep_ is set along with an add to the averager, so past the check above the average
    // has a value.
    Response result = average_ > 1 ? *averager_.average() : *last_sweep_;
    // The lookup must succeed: normalise() takes only a name that is held, and drop() refuses the
    // one in use.
    if (divisor_) result = divide(result, *reference(*divisor_));
    markers_ = find_markers(result);
    // A relative mask is measured against the first reference, whichever one divides the result.
    if (mask_) verdict_ = verdict_of(*mask_, result, references_.empty() ? nullptr : &references_.front());
    shown_ = std::move(result);
    // Writing comes last: if it fails, the caller gets the error but the new result, markers and
    // verdict already stand.
    if (config_.reference_out.empty()) return {};
    return write_text(frd_text(*shown_), config_.reference_out, "reference output");
}

const Response* Judge::reference(const std::string& name) const {
    for (const Response& r : references_)
        if (r.name == name) return &r;
    return nullptr;
}

host::Result<> Judge::set_average(int sweeps) {
    if (sweeps < 1 || sweeps > kMaxAverage)
        return host::Error{"the average is of 1 to " + std::to_string(kMaxAverage) + " sweeps"};
    average_ = sweeps;
    averager_.set_capacity(sweeps);
    return judge_last();
}

// Hands over a copy, as the judging that follows replaces shown_. With a divisor set, what is kept
// is the divided result.
host::Result<> Judge::keep(const std::string& name) {
    if (!shown_) return host::Error{"no result to keep yet: measure a sweep first"};
    return keep(name, *shown_);
}

host::Result<> Judge::keep(const std::string& name, Response response) {
    if (std::string bad = host::bad_label(name, "a reference's name", kMaxReferenceName); !bad.empty())
        return host::Error{bad};
    // Names must be unique because the divisor, drop() and reference() all find a reference by
    // name alone.
    if (reference(name)) return host::Error{"a reference is named \"" + name + "\" already"};
    // References read at the start count too, and open() sets no limit on them, so the number may
    // already be above the maximum here.
    if (references_.size() >= kMaxReferences)
        return host::Error{std::to_string(kMaxReferences) + " references are kept already: drop one first"};
    response.name = name;
    references_.push_back(std::move(response));
    // The first reference is what a relative mask is taken against.
    return judge_last();
}

host::Result<> Judge::drop(const std::string& name) {
    if (!reference(name)) return host::Error{"no reference is named \"" + name + "\""};
    if (divisor_ == name)
        return host::Error{"the result is divided by \"" + name + "\": divide by another or by none first"};
    // If the first reference goes, the next one takes its place for a relative mask, hence the new
    // judging.
    std::erase_if(references_, [&](const Response& r) { return r.name == name; });
    return judge_last();
}

host::Result<> Judge::normalise(const std::optional<std::string>& name) {
    if (name && !reference(*name)) return host::Error{"no reference is named \"" + *name + "\" to divide by"};
    divisor_ = name;
    return judge_last();
}

// Starts from the caller's facts, which must be a JSON object or null; a key set here replaces one
// of the same name in `run`.
nlohmann::json Judge::summary(const nlohmann::json& run) const {
    nlohmann::json j = run;
    j["sweeps"] = sweeps_;
    j["average"] = average_;
    nlohmann::json references = nlohmann::json::array();
    for (const Response& r : references_) references.push_back(r.name);
    j["references"] = references;
    j["normalised"] = divisor_.has_value();
    j["result"] = shown_ ? nlohmann::json(shown_->name) : nlohmann::json(nullptr);
    j["settings"] = settings_ ? settings_json(*settings_) : nlohmann::json(nullptr);
    j["markers"] = markers_ ? to_json(*markers_) : nlohmann::json(nullptr);
    // Depends on the mask, not on verdict_, so a run with a mask but no sweep still states its
    // reason. judge_json() gives null in that case.
    j["verdict"] = mask_ ? to_json(last_verdict()) : nlohmann::json(nullptr);
    return j;
}

// Needs mask_ to be set. The kind stays at Verdict's default when no sweep was judged.
Verdict Judge::last_verdict() const {
    if (verdict_) return *verdict_;
    Verdict none;
    none.reason = "no sweep was completed";
    none.mask = mask_->name;
    none.mask_sha256 = mask_->sha256;
    return none;
}

// Gives each reference as a whole response, where the summary lists only the names.
nlohmann::json judge_json(const Judge& judge) {
    nlohmann::json references = nlohmann::json::array();
    for (const Response& r : judge.references()) references.push_back(to_json(r));
    return {{"sweeps", judge.sweeps()},
            {"average", judge.average()},
            {"normalised", judge.divisor().has_value()},
            {"normalised_by", judge.divisor() ? nlohmann::json(*judge.divisor()) : nlohmann::json(nullptr)},
            {"result", judge.shown() ? to_json(*judge.shown()) : nlohmann::json(nullptr)},
            {"references", references},
            {"markers", judge.markers() ? to_json(*judge.markers()) : nlohmann::json(nullptr)},
            {"mask", judge.mask() ? nlohmann::json{{"name", judge.mask()->name}, {"sha256", judge.mask()->sha256}}
                                  : nlohmann::json(nullptr)},
            {"verdict", judge.verdict() ? to_json(*judge.verdict()) : nlohmann::json(nullptr)}};
}

// The JUnit report goes first; if it cannot be written, the summary is not attempted.
host::Result<> Judge::finish(const nlohmann::json& run) const {
    if (!config_.junit.empty()) {
        const std::vector<std::pair<std::string, Verdict>> cases{{mask_->name, last_verdict()}};
        if (host::Result<> written = write_text(junit_xml(cases, "vantrel"), config_.junit, "JUnit report");
            !written)
            return written;
    }
    if (!config_.summary.empty())
        return write_text(summary(run).dump(2) + "\n", config_.summary, "summary");
    return {};
}

int Judge::exit_status(int status) const {
    // A run that failed keeps its own status, so 5 and 6 arise here only from a run that ended
    // with 0.
    if (!config_.verdict_exit || status != 0) return status;
    switch (last_verdict().kind) {
    case Verdict::Kind::Pass: return 0;
    case Verdict::Kind::Fail: return kExitVerdictFail;
    case Verdict::Kind::NoVerdict: break;
    }
    return kExitNoVerdict;
}

}  // namespace decide
