#pragma once

// The analyser's latest figures as JSON, for the web panel's /api/analysis:
//   {"scope": null | {"frame", "time_s", "decimation", "frequency_hz", "rms",
//                     "rms_dbfs", "dc", "fundamental", "thd_db", "thd_percent",
//                     "thdn_db", "thdn_percent", "snr_db", "sinad_db",
//                     "enob_bits", "harmonics", "note", "flags",
//                     "spectrum": null | {"bin_hz", "db_fs": [bins 0 to 256],
//                                  "harmonics": [{"n", "hz", "db_fs"}]}},
//    "sweep": null | {"phase": true when a step has one,
//                     "note": why a step has no phase (the first such), or "",
//                     "steps": [{"step", "frequency_hz", "generator_hz",
//                                "frame", "amplitude_dbfs", "amplitude_db",
//                                "amplitude_sigma_db", "phase_deg",
//                                "phase_sigma_deg", "samples_left_out",
//                                "flags", "note"}]}}
// A figure that is missing is null.

#include <nlohmann/json.hpp>

#include "host/analysis/analyser.h"

namespace analysis {

nlohmann::json analysis_json(const Analyser& analyser);

}  // namespace analysis
