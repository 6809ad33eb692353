#pragma once

// One result as the store keeps it: a completed sweep (or the average of
// the last sweeps) with who and what measured it, its steps, markers and
// verdict.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/settings.h"
#include "host/decide/response.h"

namespace results {

struct StepRecord {
    int step = 0;
    decide::ResponsePoint point;
    std::optional<board::Settings> settings;  // none where no frame of the step was found
    std::optional<std::array<std::int16_t, 512>> frame;  // with --store-frames
};

struct Record {
    std::string id;           // a UUID made at the station
    std::string recorded_at;  // UTC, 2026-12-25T21:58:38.123Z
    std::string unit, operator_name, session_name;
    std::vector<std::string> tags;
    std::string line, program;
    std::string kind = "sweep";  // or "average"
    std::string name;
    std::vector<std::string> sources;  // an average's sweeps, oldest first

    std::optional<std::string> verdict;  // "pass", "fail", "no verdict"; none without a mask
    std::optional<double> worst_margin_db, worst_margin_hz;
    std::optional<std::string> mask_name, mask_sha256, mask_text;
    std::optional<std::string> verdict_json, markers_json;
    std::vector<std::uint8_t> picture;  // PNG; empty when none

    std::vector<StepRecord> steps;

    decide::Response response() const;
};

// Which results a listing holds; empty fields select all.
struct Selection {
    std::string unit, session_name, tag, verdict;
    std::string since;  // a UTC time or date such as 2026-12-01; the results recorded at or after it
    std::string kind;   // "sweep" or "average"
    std::size_t limit = 0;  // the latest this many; 0: all
};

// A result as a listing shows it: who and what, its verdict and margin.
nlohmann::json summary_json(const Record& record);
// A result whole: the summary with its response, mask, verdict and markers.
nlohmann::json record_json(const Record& record);

// A new id: a random (version 4) UUID.
std::string new_id();
// The time now as the store writes it.
std::string utc_now();

}  // namespace results
