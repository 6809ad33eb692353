#pragma once

// Judges each sweep the panel completes, as the command line asks: averages
// the last sweeps, divides by a reference, finds the markers, checks the
// result against a limit mask, and writes what a production test reads.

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

    // The last result judged: the sweep, averaged and normalised as asked.
    const std::optional<Response>& shown() const { return shown_; }
    const std::vector<Response>& references() const { return references_; }
    const std::optional<Markers>& markers() const { return markers_; }
    const std::optional<Verdict>& verdict() const { return verdict_; }
    const std::optional<Mask>& mask() const { return mask_; }
    const JudgeConfig& config() const { return config_; }
    int sweeps() const { return sweeps_; }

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

    JudgeConfig config_;
    std::vector<Response> references_;
    std::optional<Mask> mask_;
    Averager averager_;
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
