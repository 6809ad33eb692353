#pragma once

// Judges each sweep the panel completes, as the command line asks: averages
// the last sweeps, divides by a reference, finds the markers, checks the
// result against a limit mask, and writes what a production test reads.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/analysis/analyser.h"
#include "host/common/result.h"
#include "host/decide/average.h"
#include "host/decide/markers.h"
#include "host/decide/mask.h"
#include "host/decide/response.h"

namespace decide {

struct JudgeConfig {
    int average = 1;                      // sweeps averaged; 1: none
    std::vector<std::string> references;  // reference files, read at the start
    bool normalise = false;               // each result divided by the first reference
    std::string reference_out;            // FRD of each result shown
    std::string mask;                     // limit mask file
    std::string junit;                    // JUnit report, at the end
    std::string summary;                  // JSON summary, at the end
    bool verdict_exit = false;            // the exit status says the verdict

    // Whether the sweeps need judging at all.
    bool active() const {
        return average > 1 || !references.empty() || !reference_out.empty() || !mask.empty() || !junit.empty() ||
               !summary.empty() || verdict_exit;
    }
};

// What the page and the API may ask for: the sweeps averaged, and the
// references kept, each under a name of at most kMaxReferenceName bytes.
constexpr int kMaxAverage = 100;
constexpr std::size_t kMaxReferences = 16;
constexpr std::size_t kMaxReferenceName = 64;

// The exit statuses --verdict-exit gives; 1 to 4 keep their meaning.
constexpr int kExitVerdictFail = 5;
constexpr int kExitNoVerdict = 6;

class Judge {
public:
    // Reads the references and the mask and makes sure the outputs can be
    // written; a failure names the file and what is wrong.
    static host::Result<std::unique_ptr<Judge>> open(const JudgeConfig& config);

    // A sweep the panel completed, with its fitted steps and the board's
    // settings for its last step. Fails when the FRD output cannot be written.
    host::Result<> sweep(std::span<const analysis::SweepStep> steps);

    // Changes between sweeps, from the page and the API: each judges the
    // last sweep again as it asks, or changes nothing and says why.
    // The sweeps averaged, 1 (none) to kMaxAverage; those held are kept.
    host::Result<> set_average(int sweeps);
    // Keeps the result shown as a reference named `name`: not blank, no
    // control characters, at most kMaxReferenceName bytes, no other's name.
    host::Result<> keep(const std::string& name);
    // Keeps `response` (a stored result's, say) as a reference named
    // `name`, by the same rules.
    host::Result<> keep(const std::string& name, Response response);
    // Drops a reference, unless the result is divided by it.
    host::Result<> drop(const std::string& name);
    // Divides each result by the reference named so, or by none.
    host::Result<> normalise(const std::optional<std::string>& name);

    // The last result judged: the sweep, averaged and normalised as asked.
    const std::optional<Response>& shown() const { return shown_; }
    const std::vector<Response>& references() const { return references_; }
    const std::optional<Markers>& markers() const { return markers_; }
    const std::optional<Verdict>& verdict() const { return verdict_; }
    const std::optional<Mask>& mask() const { return mask_; }
    const JudgeConfig& config() const { return config_; }
    int sweeps() const { return sweeps_; }
    int average() const { return average_; }
    // The name of the reference each result is divided by, if any.
    const std::optional<std::string>& divisor() const { return divisor_; }
    const Response* reference(const std::string& name) const;
    // The sweeps the last result is the average of (1 without averaging).
    int averaged() const { return average_ > 1 ? averager_.held() : 1; }

    // The run ended: writes the JUnit report and the summary asked for.
    host::Result<> finish(const nlohmann::json& run) const;
    // The exit status of a run that ended with `status`: the verdict's
    // when --verdict-exit asks for it and the run itself went well.
    int exit_status(int status) const;

    // The summary: the run's facts as given, the sweeps judged, the last
    // result's settings, markers and verdict.
    nlohmann::json summary(const nlohmann::json& run) const;

private:
    explicit Judge(const JudgeConfig& config);
    // The last verdict, or with the mask and no sweep yet, none for that reason.
    Verdict last_verdict() const;
    // The last sweep (or the average) divided, measured against the mask,
    // its markers found, and written out.
    host::Result<> judge_last();

    JudgeConfig config_;
    std::vector<Response> references_;
    std::optional<Mask> mask_;
    int average_;
    std::optional<std::string> divisor_;
    Averager averager_;
    std::optional<Response> last_sweep_;
    std::optional<Response> shown_;
    std::optional<board::Settings> settings_;  // of the last sweep's last step
    std::optional<Markers> markers_;
    std::optional<Verdict> verdict_;
    int sweeps_ = 0;
};

// The judge's state for the web panel: the sweeps judged, the last result,
// the references, markers, mask and verdict.
nlohmann::json judge_json(const Judge& judge);

}  // namespace decide
