#pragma once

// Limit masks and the verdict on a response.
//
// A mask file is text, one point a line:
//
//     # a comment; blank lines and everything after a '#' are skipped
//     relative
//     100    -1   1
//     1000   -4  -2    -100 -80
//     5000    -   -30
//
// Its first line says `absolute` (limits on the response as measured) or
// `relative`: limits on the response against a reference, or, with none
// given, against its passband, which is its peak: the clean point of
// highest gain (dB and degrees both taken against that point, as if the
// response were divided by it). Then each line holds
// `Hz lower_dB upper_dB [lower_deg upper_deg]`, `-` for "no limit", the
// frequencies positive and ascending, two points at least.
//
// Between two points a limit runs linearly over log frequency; where one of
// them says `-`, there is none between them. A step is tested where some
// limit applies: within the mask's range, ends included. A phase is
// compared in the turn nearest its limits (-181 deg is 179 deg).
//
// Each tested step gets a margin in dB (and in degrees against phase
// limits): its distance to the nearer limit, positive inside, zero or less
// outside. The verdict is
//   pass        every tested step is clean and has a positive margin;
//   fail        a clean tested step is outside, whatever the others are;
//   no verdict  otherwise: a tested step is flagged, lacks a figure a limit
//               needs, or none is tested.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/common/result.h"
#include "host/decide/response.h"

namespace decide {

// The limits at one frequency; none where they say `-`.
struct Limits {
    std::optional<double> lower_db, upper_db, lower_deg, upper_deg;
};

struct MaskPoint {
    double hz = 0.0;
    Limits limits;
};

struct Mask {
    std::string name;  // the file's path, or the name it was parsed under
    bool relative = false;
    std::vector<MaskPoint> points;  // by ascending frequency, two at least
    std::string text;               // the file as read
    std::string sha256;             // of `text`, in hex
};

// A mask from its text; a bad one gives "NAME:LINE: what is wrong".
host::Result<Mask> parse_mask(const std::string& text, const std::string& name);
// A mask from its file, named by `path`.
host::Result<Mask> read_mask(const std::string& path);

// The limits at `hz`, interpolated; none outside the mask's range.
std::optional<Limits> limits_at(const Mask& mask, double hz);

// One quantity of a tested step (amplitude in dB, or phase in degrees)
// against its limits, in the mask's terms: the value is the step's less
// `offset` (the reference's or the passband's value there; 0 for an
// absolute mask), so the band to draw on the response is limit + offset.
struct Margin {
    std::optional<double> value, lower, upper;
    double offset = 0.0;
    std::optional<double> margin;  // none without a value or a limit
};

struct StepMargin {
    double hz = 0.0;
    Margin db, deg;
    // The step's flags, with the judge's own where a limit lacks its figure:
    //   no_phase           phase limits apply, and the step or what it is
    //                      taken against has no phase;
    //   outside_reference  the reference has no clean points on both sides.
    std::string flags;
};

// A clean step outside a limit: the value and the limit it crosses.
struct Violation {
    double hz = 0.0;
    bool phase = false;  // degrees; else dB
    double value = 0.0, limit = 0.0, margin = 0.0;
};

struct Verdict {
    enum class Kind { Pass, Fail, NoVerdict };
    Kind kind = Kind::NoVerdict;
    std::string reason;  // one line: why this verdict, with the steps it rests on
    int tested_steps = 0;
    // The smallest margins of the clean tested steps, and where they are.
    std::optional<double> worst_margin_db, worst_margin_hz;
    std::optional<double> worst_phase_margin_deg, worst_phase_margin_hz;
    std::vector<Violation> violations;  // by frequency
    std::vector<StepMargin> steps;      // every tested step
    std::string mask, mask_sha256;
    std::string relative_to;  // "passband", the reference's name, or empty for an absolute mask
};

// The verdict of `mask` on `response`; a relative mask is taken against
// `reference` (interpolated over log frequency between its clean points)
// or, when it is null, against the response's passband.
Verdict verdict_of(const Mask& mask, const Response& response, const Response* reference = nullptr);

// "pass", "fail" or "no verdict".
std::string to_string(Verdict::Kind kind);
// "1000 Hz: -4.20 dB, limit -3.00 dB, margin -1.20 dB".
std::string to_string(const Violation& violation);

// The verdict as the page, the API and the summary give it: verdict,
// reason, tested_steps, worst_margin_db, worst_margin_hz,
// worst_phase_margin_deg, worst_phase_margin_hz (null where none),
// violations [{hz, value_db, limit_db, margin_db} or the same in _deg],
// steps [{hz, flags, and db, lower_db, upper_db, offset_db, margin_db and the
// same in _deg, null where none}], mask, mask_sha256, relative_to (null for
// an absolute mask).
nlohmann::json to_json(const Verdict& verdict);

}  // namespace decide
