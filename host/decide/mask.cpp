/*
 * Reads a limit mask from text and judges a measured response against it. parse_mask builds
 * ascending points of limits, and verdict_of looks each response point up in them with limits_at.
 * What a step is taken against is an Offset: zero for an absolute mask, else the passband point or
 * the interpolated reference. judge_step subtracts it and yields margins and flags; a step without
 * flags feeds the worst margins and the violations, while a flagged one is only recorded. The kind
 * of verdict follows from those two lists, and reason_of words it last because it reads the
 * finished kind, steps and worst margins.
 */
#include "host/decide/mask.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "host/common/text_file.h"
#include "host/decide/sha256.h"

namespace decide {

namespace {

using host::Error;
using host::Result;

// Far beyond any mask of a sweep's at most 512 steps.
constexpr std::size_t kMaxMiB = 1;

// A frequency list in a reason names this many a flag, then counts the rest.
constexpr std::size_t kListedSteps = 5;

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Six significant digits with no trailing zeros: 1000 stays "1000", while 1234567 becomes
// "1.23457e+06".
std::string hz_text(double hz) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", hz);
    return text;
}

// A line of nothing but blanks has no first character to keep, so it returns empty before substr
// could be given npos. The '\r' takes off the end of a CRLF line, which getline leaves in place.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Stream extraction splits at any run of whitespace, a '\r' included, so a blank line gives no
// fields at all.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

// A finite decimal number, all of `token` (a leading '+' allowed).
std::optional<double> number_of(std::string_view token) {
    // std::from_chars does not accept a leading '+', so it is taken off here. "+-5" is refused at
    // once, since what remains would otherwise parse as -5.
    if (token.starts_with('+')) {
        token.remove_prefix(1);
        if (token.starts_with('-')) return std::nullopt;
    }
    double value = 0.0;
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // from_chars stops at the first character it cannot use, so the end check refuses "5x". It
    // also reads "inf" and "nan", which only the isfinite check turns away.
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Checks one split line against the points already accepted. The caller puts the name and line
// number before the error, so the messages here carry only what is wrong.
Result<MaskPoint> point_of(const std::vector<std::string>& fields, const std::vector<MaskPoint>& before) {
    if (fields.size() != 3 && fields.size() != 5)
        return Error{"a point is Hz lower_dB upper_dB [lower_deg upper_deg], not " + std::to_string(fields.size()) +
                     (fields.size() == 1 ? " field" : " fields")};
    MaskPoint point;
    std::optional<double> hz = number_of(fields[0]);
    if (!hz || *hz <= 0.0) return Error{"the frequency must be a positive number, not \"" + fields[0] + "\""};
    // Strictly ascending, so no two points share a frequency: limits_at searches the points by
    // bisection and divides by the log of the ratio of two neighbours, which would be zero for
    // equal ones.
    if (!before.empty() && *hz <= before.back().hz)
        return Error{"the frequencies must go up: " + fields[0] + " Hz comes after " + hz_text(before.back().hz) + " Hz"};
    point.hz = *hz;

    static constexpr std::array<const char*, 4> kLabels = {"lower_dB", "upper_dB", "lower_deg", "upper_deg"};
    // Pointers in the order of the fields, so that limits[i] is filled from fields[i + 1]; kLabels
    // keeps the same order for the messages.
    const std::array<std::optional<double>*, 4> limits = {&point.limits.lower_db, &point.limits.upper_db,
                                                          &point.limits.lower_deg, &point.limits.upper_deg};
    // Runs twice for a line of three fields and four times for one of five. A "-" leaves its limit
    // empty, and so do the phase limits a short line does not give.
    for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
        const std::string& token = fields[i + 1];
        if (token == "-") continue;
        *limits[i] = number_of(token);
        if (!*limits[i]) return Error{std::string(kLabels[i]) + " must be a number or -, not \"" + token + "\""};
    }
    // Steps over the pairs, dB at 0 and degrees at 2; with three fields the second pair is not
    // reached. A pair with only one limit set has nothing to compare, and equal limits are
    // accepted.
    for (std::size_t lower = 0; lower + 1 < fields.size(); lower += 2)
        if (*limits[lower] && *limits[lower + 1] && **limits[lower] > **limits[lower + 1])
            return Error{std::string(kLabels[lower]) + " " + fields[lower + 1] + " is above " + kLabels[lower + 1] +
                         " " + fields[lower + 2]};
    return point;
}

bool limits_any(const Limits& limits) {
    return limits.lower_db || limits.upper_db || limits.lower_deg || limits.upper_deg;
}

// Where `hz` lies between f0 and f1 over log frequency: 0 at f0, 1 at f1.
double log_fraction(double f0, double f1, double hz) { return std::log(hz / f0) / std::log(f1 / f0); }

// `deg` in the turn nearest `centre`: within 180 degrees of it.
double nearest_turn(double deg, double centre) { return deg - 360.0 * std::round((deg - centre) / 360.0); }

// The first of `points` above `hz` (they are by ascending frequency).
template <typename Point>
typename std::vector<Point>::const_iterator first_above(const std::vector<Point>& points, double hz) {
    // Gives the end iterator when `hz` is at or above the last point, and the first point when
    // `hz` is below them all. Callers rule out the range's outside first, so that the element
    // before the result exists.
    return std::upper_bound(points.begin(), points.end(), hz, [](double f, const Point& p) { return f < p.hz; });
}

// What a relative mask takes a step against; none of a quantity where it is
// not known.
struct Offset {
    // Values to subtract from a step. An empty one means unknown and leaves the step without a
    // margin in that quantity, which is not the same as 0.
    std::optional<double> db, deg;
};

// The reference at `hz` from its clean points: interpolated over log
// frequency, a phase the shorter way round; nothing where they do not reach.
std::optional<Offset> reference_at(const std::vector<ResponsePoint>& clean, double hz) {
    // After this check there is a point at or below `hz`, so `above - 1` is valid. At the last
    // point's own frequency `above` is the end, and the equality test returns before it is
    // dereferenced.
    if (clean.empty() || hz < clean.front().hz || hz > clean.back().hz) return std::nullopt;
    auto above = first_above(clean, hz);
    const ResponsePoint& a = *(above - 1);
    if (hz == a.hz) return Offset{a.db, a.deg};
    const ResponsePoint& b = *above;
    const double t = log_fraction(a.hz, b.hz, hz);
    // `clean` must hold only points with a gain, as both are dereferenced here; verdict_of filters
    // them with clean() before the call.
    Offset offset{*a.db + (*b.db - *a.db) * t, std::nullopt};
    // The inner nearest_turn makes the change between the points the short one, the outer brings
    // the result back near 0. From 170 to -170 degrees the change of -340 becomes 20, so a quarter
    // of the way gives 175, and three quarters give 185, returned as -175.
    if (a.deg && b.deg) offset.deg = nearest_turn(*a.deg + nearest_turn(*b.deg - *a.deg, 0.0) * t, 0.0);
    return offset;
}

// The response's passband: its clean point of highest gain.
std::optional<Offset> passband_of(const Response& response) {
    const ResponsePoint* peak = nullptr;
    // The comparison is strict, so of several points with equal gain the first one is the
    // passband. Its phase may be absent, in which case a step under phase limits is flagged
    // no_phase.
    for (const ResponsePoint& p : response.points)
        if (p.clean() && (!peak || *p.db > *peak->db)) peak = &p;
    if (!peak) return std::nullopt;
    return Offset{peak->db, peak->deg};
}

// `value` already has the offset taken off; `offset` is only recorded, with 0 standing in for an
// unknown one. The margin is the smaller distance to a limit that exists: -5 dB between -4 and -2
// gives min(-1, 3) = -1. Without a value or a limit it stays empty, so infinity never gets out.
Margin margin_of(std::optional<double> value, std::optional<double> lower, std::optional<double> upper,
                 std::optional<double> offset) {
    Margin m{value, lower, upper, offset.value_or(0.0), std::nullopt};
    if (!value || (!lower && !upper)) return m;
    double margin = std::numeric_limits<double>::infinity();
    if (lower) margin = std::min(margin, *value - *lower);
    if (upper) margin = std::min(margin, *upper - *value);
    m.margin = margin;
    return m;
}

// Flags are joined with ';' and no blank; flags_text splits them at the same character.
void add_flag(std::string& flags, const char* word) { flags += (flags.empty() ? "" : ";") + std::string(word); }

// Builds the margins of one step and completes its flags. Margins are computed for a flagged step
// too, where the figures allow, but verdict_of does not let them count.
StepMargin judge_step(const ResponsePoint& point, const Limits& limits, const std::optional<Offset>& offset,
                      bool against_reference) {
    StepMargin step{point.hz, {}, {}, point.flags};
    if (!offset && against_reference) add_flag(step.flags, "outside_reference");
    // With no offset both quantities are unknown, so neither gets a value to compare, even where
    // the step itself was measured.
    const Offset known = offset.value_or(Offset{});

    std::optional<double> db;
    if (point.db && known.db) db = *point.db - *known.db;
    step.db = margin_of(db, limits.lower_db, limits.upper_db, known.db);

    std::optional<double> deg;
    if (point.deg && known.deg) {
        // The phase is moved to the turn nearest the middle of the band, or nearest the single
        // limit when there is one. With limits -190 and -170 the centre is -180, so a measured 175
        // becomes -185 and has a margin of 5 degrees instead of falling far outside.
        const double centre = limits.lower_deg && limits.upper_deg ? (*limits.lower_deg + *limits.upper_deg) / 2
                                                                   : limits.lower_deg.value_or(limits.upper_deg.value_or(0.0));
        deg = nearest_turn(*point.deg - *known.deg, centre);
    }
    step.deg = margin_of(deg, limits.lower_deg, limits.upper_deg, known.deg);

    // A step judged clean has every figure its limits need.
    if (step.flags.empty() && (limits.lower_deg || limits.upper_deg) && !deg) add_flag(step.flags, "no_phase");
    // This and the check before it add a word only where no flag stands yet, so a step that came
    // flagged keeps just its own flags. Left unflagged, a step without a gain would count as clean
    // with no dB margin behind it.
    if (step.flags.empty() && !point.db) add_flag(step.flags, "no_figures");
    return step;
}

// Needs a margin, and therefore a value and at least one limit. The limit named is the one that
// set the margin: for -5 dB between -4 and -2 the distance to the lower is -1, equal to the
// margin, so -4 is named. If the lower limit did not set it, the upper one did and must exist.
Violation violation_of(double hz, bool phase, const Margin& m) {
    const bool below = m.lower && *m.value - *m.lower <= *m.margin;
    return {hz, phase, *m.value, below ? *m.lower : *m.upper, *m.margin};
}

// A margin that only equals the worst does not replace it, so the first step to reach it is the
// one reported. A step without a margin changes nothing.
void keep_worst(std::optional<double>& worst, std::optional<double>& worst_hz, const Margin& m, double hz) {
    if (m.margin && (!worst || *m.margin < *worst)) {
        worst = m.margin;
        worst_hz = hz;
    }
}

// "the worst margin -1.20 dB at 1000 Hz and -3.00 deg at 2000 Hz"; only
// the margins at or below zero when `outside_only`.
std::string worst_text(const Verdict& v, bool outside_only) {
    // With `outside_only`, a worst margin of 0.50 dB beside one of -3.00 deg leaves only the phase
    // in the text. An empty result carries no comma, so callers append it as it is.
    std::vector<std::string> parts;
    if (v.worst_margin_db && (!outside_only || *v.worst_margin_db <= 0))
        parts.push_back(fixed(*v.worst_margin_db, 2) + " dB at " + hz_text(*v.worst_margin_hz) + " Hz");
    if (v.worst_phase_margin_deg && (!outside_only || *v.worst_phase_margin_deg <= 0))
        parts.push_back(fixed(*v.worst_phase_margin_deg, 2) + " deg at " + hz_text(*v.worst_phase_margin_hz) + " Hz");
    if (parts.empty()) return "";
    return ", the worst margin " + parts[0] + (parts.size() > 1 ? " and " + parts[1] : "");
}

// "below_noise at 40, 55.6 Hz; no_figures at 15900 Hz": each flag with the
// steps that carry it.
std::string flags_text(const std::vector<const StepMargin*>& flagged) {
    // A vector searched in order, not a map, because a map would sort the flags by name. A step
    // with two flags is listed under both.
    std::vector<std::pair<std::string, std::vector<double>>> by_flag;  // in the order they come
    for (const StepMargin* step : flagged) {
        std::istringstream words(step->flags);
        for (std::string word; std::getline(words, word, ';');) {
            auto same = std::find_if(by_flag.begin(), by_flag.end(), [&](const auto& f) { return f.first == word; });
            if (same == by_flag.end()) same = by_flag.insert(by_flag.end(), {word, {}});
            same->second.push_back(step->hz);
        }
    }
    std::string text;
    for (const auto& [word, hzs] : by_flag) {
        text += (text.empty() ? "" : "; ") + word + " at ";
        // Seven steps under one flag give five frequencies and then "and 2 more".
        for (std::size_t i = 0; i < std::min(hzs.size(), kListedSteps); ++i) text += (i ? ", " : "") + hz_text(hzs[i]);
        text += " Hz";
        if (hzs.size() > kListedSteps) text += " and " + std::to_string(hzs.size() - kListedSteps) + " more";
    }
    return text;
}

std::string steps_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " step" : " steps"); }

// Needs verdict.kind, tested_steps, steps and the worst margins already set. It takes the mask's
// first and last points for the case where nothing was tested, so the mask may not be empty there.
std::string reason_of(const Verdict& v, const Mask& mask, const std::string& response_name) {
    std::vector<const StepMargin*> flagged;
    std::size_t outside = 0;
    for (const StepMargin& step : v.steps) {
        // A step outside in both gain and phase counts once here, though it leaves two entries in
        // the violations. Flagged steps are kept apart and never count as outside.
        if (!step.flags.empty()) flagged.push_back(&step);
        else if ((step.db.margin && *step.db.margin <= 0) || (step.deg.margin && *step.deg.margin <= 0)) ++outside;
    }
    const std::string of_tested = " of " + std::to_string(v.tested_steps) + " tested " +
                                  (v.tested_steps == 1 ? "step" : "steps");
    switch (v.kind) {
    case Verdict::Kind::Pass:
        return std::to_string(v.tested_steps) + of_tested + " inside the mask" + worst_text(v, false);
    case Verdict::Kind::Fail:
        return std::to_string(outside) + of_tested + " outside the mask" + worst_text(v, true) +
               (flagged.empty() ? "" : "; " + steps_text(flagged.size()) + " flagged, not judged: " + flags_text(flagged));
    case Verdict::Kind::NoVerdict:
        if (v.tested_steps == 0)
            return "no step of " + response_name + " where the mask sets a limit (" + hz_text(mask.points.front().hz) +
                   " to " + hz_text(mask.points.back().hz) + " Hz)";
        return std::to_string(flagged.size()) + of_tested + " flagged, no clean one outside the mask: " +
               flags_text(flagged);
    }
    return {};
}

// An absent figure becomes JSON null, so the key is still present for whoever reads the object.
nlohmann::json json_of(const std::optional<double>& value) { return value ? nlohmann::json(*value) : nullptr; }

}  // namespace

// The text is kept and hashed whole, comments and blank lines included, so editing only a comment
// changes the hash.
Result<Mask> parse_mask(const std::string& text, const std::string& name) {
    Mask mask{name, false, {}, text, sha256_hex(text)};
    bool kind_read = false;
    std::istringstream in(text);
    std::string raw;
    // The number goes up for skipped lines too, so an error names the line as an editor shows it.
    for (int number = 1; std::getline(in, raw); ++number) {
        // With no '#' in the line, find gives npos and substr keeps all of it.
        const std::string line = raw.substr(0, raw.find('#'));
        const std::vector<std::string> fields = fields_of(line);
        if (fields.empty()) continue;
        const std::string where = name + ":" + std::to_string(number) + ": ";
        if (!kind_read) {
            if (fields.size() != 1 || (fields[0] != "absolute" && fields[0] != "relative"))
                return Error{where + "the first line says absolute or relative, not \"" + trimmed(line) + "\""};
            mask.relative = fields[0] == "relative";
            kind_read = true;
            continue;
        }
        Result<MaskPoint> point = point_of(fields, mask.points);
        if (!point) return Error{where + point.error()};
        mask.points.push_back(*point);
    }
    if (!kind_read) return Error{name + ": empty: a mask's first line says absolute or relative"};
    if (mask.points.size() < 2) return Error{name + ": a mask needs two points at least"};
    // A mask with "-" in every place is well formed but would test nothing, so it is refused here
    // and not left to end in no verdict.
    if (std::none_of(mask.points.begin(), mask.points.end(), [](const MaskPoint& p) { return limits_any(p.limits); }))
        return Error{name + ": the mask sets no limit"};
    return mask;
}

Result<Mask> read_mask(const std::string& path) {
    Result<std::string> text = host::read_text_file(path, kMaxMiB, "mask file");
    if (!text) return Error{text.error()};
    return parse_mask(*text, path);
}

std::optional<Limits> limits_at(const Mask& mask, double hz) {
    const std::vector<MaskPoint>& points = mask.points;
    // Both ends belong to the range. At a point's own frequency its limits are returned as
    // written, even where a neighbour says "-"; that return also keeps `above` from being
    // dereferenced at the last point.
    if (points.empty() || hz < points.front().hz || hz > points.back().hz) return std::nullopt;
    auto above = first_above(points, hz);
    const MaskPoint& a = *(above - 1);
    if (hz == a.hz) return a.limits;
    const MaskPoint& b = *above;
    const double t = log_fraction(a.hz, b.hz, hz);
    Limits limits;
    // Each limit is interpolated by itself through its member pointer, and only where both points
    // set it. From -1 dB at 100 Hz to -4 dB at 1000 Hz, the fraction at 316.2 Hz is 0.5 and the
    // limit -2.5 dB.
    for (auto limit : {&Limits::lower_db, &Limits::upper_db, &Limits::lower_deg, &Limits::upper_deg})
        if (a.limits.*limit && b.limits.*limit)
            limits.*limit = *(a.limits.*limit) + (*(b.limits.*limit) - *(a.limits.*limit)) * t;
    return limits;
}

Verdict verdict_of(const Mask& mask, const Response& response, const Response* reference) {
    Verdict verdict;
    verdict.mask = mask.name;
    verdict.mask_sha256 = mask.sha256;
    std::vector<ResponsePoint> reference_clean;
    // An absolute mask subtracts zero, which lets it share judge_step with the relative ones. A
    // reference passed along with an absolute mask is ignored.
    std::optional<Offset> passband = Offset{0.0, 0.0};
    if (mask.relative && reference) {
        // Only clean points are copied, so a flagged reference point is bridged by its clean
        // neighbours and does not leave a gap.
        verdict.relative_to = reference->name;
        std::copy_if(reference->points.begin(), reference->points.end(), std::back_inserter(reference_clean),
                     [](const ResponsePoint& p) { return p.clean(); });
    } else if (mask.relative) {
        verdict.relative_to = "passband";
        passband = passband_of(response);
    }
    const bool against_reference = mask.relative && reference;

    for (const ResponsePoint& point : response.points) {
        std::optional<Limits> limits = limits_at(mask, point.hz);
        // A step between two points that share no limit is not tested, though it lies within the
        // mask's range, and it appears nowhere in the verdict.
        if (!limits || !limits_any(*limits)) continue;
        const std::optional<Offset> offset = against_reference ? reference_at(reference_clean, point.hz) : passband;
        StepMargin step = judge_step(point, *limits, offset, against_reference);
        if (step.flags.empty()) {
            keep_worst(verdict.worst_margin_db, verdict.worst_margin_hz, step.db, step.hz);
            keep_worst(verdict.worst_phase_margin_deg, verdict.worst_phase_margin_hz, step.deg, step.hz);
            // A margin of exactly 0, a value on the limit, is already a violation. The same
            // threshold is used in reason_of and worst_text and has to change in all of them
            // together.
            if (step.db.margin && *step.db.margin <= 0) verdict.violations.push_back(violation_of(step.hz, false, step.db));
            if (step.deg.margin && *step.deg.margin <= 0) verdict.violations.push_back(violation_of(step.hz, true, step.deg));
        }
        verdict.steps.push_back(std::move(step));
    }
    verdict.tested_steps = int(verdict.steps.size());
    const bool any_flagged =
        std::any_of(verdict.steps.begin(), verdict.steps.end(), [](const StepMargin& s) { return !s.flags.empty(); });
    // The order of the cases matters: one clean step outside settles a fail whatever is flagged,
    // and only then does a flagged step, or having none tested, withhold the pass.
    verdict.kind = !verdict.violations.empty()                  ? Verdict::Kind::Fail
                   : any_flagged || verdict.tested_steps == 0 ? Verdict::Kind::NoVerdict
                                                                : Verdict::Kind::Pass;
    verdict.reason = reason_of(verdict, mask, response.name);
    return verdict;
}

std::string to_string(Verdict::Kind kind) {
    switch (kind) {
    case Verdict::Kind::Pass: return "pass";
    case Verdict::Kind::Fail: return "fail";
    case Verdict::Kind::NoVerdict: return "no verdict";
    }
    return {};
}

std::string to_string(const Violation& v) {
    const std::string unit = v.phase ? " deg" : " dB";
    return hz_text(v.hz) + " Hz: " + fixed(v.value, 2) + unit + ", limit " + fixed(v.limit, 2) + unit + ", margin " +
           fixed(v.margin, 2) + unit;
}

nlohmann::json to_json(const Verdict& verdict) {
    // Made an array from the start, so that a verdict without violations gives [] and not null.
    nlohmann::json violations = nlohmann::json::array();
    for (const Violation& v : verdict.violations) {
        const std::string unit = v.phase ? "_deg" : "_db";
        violations.push_back({{"hz", v.hz}, {"value" + unit, v.value}, {"limit" + unit, v.limit}, {"margin" + unit, v.margin}});
    }
    nlohmann::json steps = nlohmann::json::array();
    for (const StepMargin& step : verdict.steps) {
        nlohmann::json s = {{"hz", step.hz}, {"flags", step.flags}};
        // Both quantities go through the same keys with a different ending, so a key added here
        // appears for dB and degrees alike.
        for (const auto& [unit, m] : {std::pair{std::string("db"), &step.db}, std::pair{std::string("deg"), &step.deg}}) {
            s[unit] = json_of(m->value);
            s["lower_" + unit] = json_of(m->lower);
            s["upper_" + unit] = json_of(m->upper);
            s["offset_" + unit] = m->offset;
            s["margin_" + unit] = json_of(m->margin);
        }
        steps.push_back(std::move(s));
    }
    return {
        {"verdict", to_string(verdict.kind)},
        {"reason", verdict.reason},
        {"tested_steps", verdict.tested_steps},
        {"worst_margin_db", json_of(verdict.worst_margin_db)},
        {"worst_margin_hz", json_of(verdict.worst_margin_hz)},
        {"worst_phase_margin_deg", json_of(verdict.worst_phase_margin_deg)},
        {"worst_phase_margin_hz", json_of(verdict.worst_phase_margin_hz)},
        {"violations", std::move(violations)},
        {"steps", std::move(steps)},
        {"mask", verdict.mask},
        {"mask_sha256", verdict.mask_sha256},
        {"relative_to", verdict.relative_to.empty() ? nlohmann::json(nullptr) : nlohmann::json(verdict.relative_to)},
    };
}

}  // namespace decide
