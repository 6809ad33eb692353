/*
 * Reduces a response to its peak, -3 dB points, bandwidth, centre and Q, and reads gain, phase and
 * group delay at a chosen frequency. Only clean points take part, and they must come in rising
 * order of frequency, since neighbours are taken by position and found by binary search. The
 * highest point is refined first, its gain then helps choose the -3 dB level, and the crossings of
 * that level give the band. Figures computed from several points go through one routine that
 * carries their standard deviations along. What cannot be found stays empty, with the reason added
 * to a note.
 */
#include "host/decide/markers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

namespace decide {

namespace {

// The step of the numerical derivatives, in standard deviations of the input.
constexpr double kDerivativeStep = 1e-3;
// Exactly 3 dB, not the half-power ratio of about 3.0103 dB.
constexpr double kMinus3Db = -3.0;

std::string hz_text(double hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f Hz", hz);
    return text;
}

void add_note(std::string& note, const std::string& reason) {
    if (!note.empty()) note += "; ";
    note += reason;
}

// f(inputs) with its standard deviation, carried through from the inputs'
// (independent, to first order: f's numerical derivatives); no deviation when
// an input has none.
template <typename F>
Estimate propagate(F f, const std::vector<Estimate>& inputs) {
    std::vector<double> x;
    for (const Estimate& input : inputs) x.push_back(input.value);
    Estimate result{f(std::span<const double>(x)), 0.0};
    double variance = 0.0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // One unknown deviation makes that of the result unknown; the value itself still stands.
        if (!inputs[i].sigma) return {result.value, std::nullopt};
        // The step scales with the input's deviation, so dividing by the bare constant below gives
        // slope times sigma directly. For f = 2x with sigma 0.1 the step is 0.0001, the difference
        // 0.0004, and 0.0004 / 0.002 = 0.2.
        const double step = *inputs[i].sigma * kDerivativeStep;
        if (step == 0.0) continue;
        std::vector<double> up = x, down = x;
        up[i] += step;
        down[i] -= step;
        const double change = (f(std::span<const double>(up)) - f(std::span<const double>(down))) /
                              (2.0 * kDerivativeStep);  // df/dx_i times the input's sigma
        variance += change * change;
    }
    result.sigma = std::sqrt(variance);
    return result;
}

// Reads db unchecked, so it is only for points already picked as clean.
Estimate gain_of(const ResponsePoint& p) { return {*p.db, p.sigma_db}; }

// The pointers lead into `response`, which must outlive them unchanged.
std::vector<const ResponsePoint*> points_where(const Response& response, bool (*keep)(const ResponsePoint&)) {
    std::vector<const ResponsePoint*> kept;
    for (const ResponsePoint& p : response.points)
        if (keep(p)) kept.push_back(&p);
    return kept;
}

bool clean(const ResponsePoint& p) { return p.clean(); }
bool clean_with_phase(const ResponsePoint& p) { return p.clean() && p.deg.has_value(); }

// The two consecutive points that `hz` lies between (or at), if any.
std::optional<std::pair<const ResponsePoint*, const ResponsePoint*>> neighbours(
    const std::vector<const ResponsePoint*>& points, double hz) {
    if (points.size() < 2 || hz < points.front()->hz || hz > points.back()->hz) return std::nullopt;
    auto above = std::lower_bound(points.begin(), points.end(), hz,
                                  [](const ResponsePoint* p, double f) { return p->hz < f; });
    // At the very first point there is nothing before it, so the pair moves up by one. With points
    // at 100, 200 and 400 Hz, both 100 and 200 Hz give the pair 100 and 200.
    if (above == points.begin()) ++above;
    return std::pair{*(above - 1), *above};
}

// The top {x, y} of the parabola through three points, the middle one the
// highest.
std::pair<double, double> parabola_top(std::span<const double, 3> x, std::span<const double> y) {
    // Works relative to the middle point, where the curve is a d^2 + b d. For x = -1, 0, 1 and y =
    // -1, 0, -3 this gives a = -2 and b = -1, so the top is at x = -0.25, y = 0.125. With the
    // middle point highest, the top lies at most halfway to either neighbour.
    const double d0 = x[0] - x[1], d2 = x[2] - x[1];
    const double e0 = y[0] - y[1], e2 = y[2] - y[1];
    const double a = (e0 / d0 - e2 / d2) / (d0 - d2);
    if (a >= 0.0) return {x[1], y[1]};  // no bend: the three are level
    const double b = e0 / d0 - a * d0;
    return {x[1] - b / (2.0 * a), y[1] - b * b / (4.0 * a)};
}

// Where the gain crosses `level` between `above` (at or over it) and
// `below`, linearly in dB over log frequency.
Crossing crossing(const ResponsePoint& above, const ResponsePoint& below, const Estimate& level) {
    const double log_above = std::log(above.hz), log_below = std::log(below.hz);
    const Estimate hz = propagate(
        [&](std::span<const double> y) {
            // t runs from 0 at `above` to 1 at `below`; the gains differ because one is at or over
            // the level and the other under it. From 0 dB at 1000 Hz to -6 dB at 2000 Hz, a level
            // of -3 dB gives t = 0.5 and about 1414 Hz.
            const double t = (y[2] - y[0]) / (y[1] - y[0]);
            return std::exp(log_above + t * (log_below - log_above));
        },
        {gain_of(above), gain_of(below), level});
    return {hz, std::min(above.hz, below.hz), std::max(above.hz, below.hz)};
}

// The first crossing of `level` going from points[from] (at or over it) in
// the direction `step` (+1 up, -1 down), if the gain falls below it within
// the sweep.
std::optional<Crossing> first_crossing(const std::vector<const ResponsePoint*>& points, std::size_t from, int step,
                                       const Estimate& level) {
    // Going down, the step of -1 becomes the largest size_t and the addition wraps to k - 1. Below
    // index 0 it wraps to a huge value, so the one test against size() ends the loop in both
    // directions.
    for (std::size_t k = from + std::size_t(step); k < points.size(); k += std::size_t(step)) {
        // A point exactly at the level does not count as below it. The point before the first one
        // below is therefore at or over the level, as crossing() needs.
        if (*points[k]->db >= level.value) continue;
        return crossing(*points[k - std::size_t(step)], *points[k], level);
    }
    return std::nullopt;
}

void find_peak(Markers& m, const std::vector<const ResponsePoint*>& points, std::size_t top) {
    const ResponsePoint& p = *points[top];
    m.peak_hz = p.hz;
    m.peak_db = gain_of(p);
    // At either end of the sweep a neighbour is missing, so the measured point itself stays as the
    // peak.
    if (top == 0 || top + 1 == points.size()) return;
    const ResponsePoint &before = *points[top - 1], &after = *points[top + 1];
    // In dB over log frequency.
    const std::array<double, 3> x{std::log(before.hz), std::log(p.hz), std::log(after.hz)};
    const std::array<double, 3> y{*before.db, *p.db, *after.db};
    // Only the gain gets a deviation; the peak's frequency is a plain number.
    m.peak_hz = std::exp(parabola_top(x, y).first);
    m.peak_db = propagate([&](std::span<const double> gains) { return parabola_top(x, gains).second; },
                          {gain_of(before), gain_of(p), gain_of(after)});
}

// The nearest points either side of points[top] (the peak, or the lowest
// point for the passband) where the gain falls below `level`.
void find_crossings(Markers& m, const std::vector<const ResponsePoint*>& points, std::size_t top,
                    const Estimate& level) {
    // The caller must have set minus_3db_reference, which is read here without a check.
    const bool passband = m.minus_3db_reference == Minus3dbReference::Passband;
    const std::string within = std::string("the gain stays within 3 dB of the ") +
                               minus_3db_reference_name(*m.minus_3db_reference);
    // For a passband the search starts at the first point, so there is nothing lower to look
    // through and the lower crossing stays empty.
    if (passband)
        add_note(m.note, "no lower -3 dB point: the passband reaches down to the lowest clean point, " +
                             hz_text(points.front()->hz));
    else if (!(m.minus_3db_low = first_crossing(points, top, -1, level)))
        add_note(m.note, "no lower -3 dB point within the sweep: " + within + " down to " +
                             hz_text(points.front()->hz));
    if (!(m.minus_3db_high = first_crossing(points, top, +1, level)))
        add_note(m.note, "no upper -3 dB point within the sweep: " + within + " up to " + hz_text(points.back()->hz));
}

void find_band(Markers& m) {
    if (!m.minus_3db_low || !m.minus_3db_high) {
        add_note(m.note, "no bandwidth, centre or Q: they need both -3 dB points");
        return;
    }
    // Crossings at 500 and 2000 Hz give a bandwidth of 1500 Hz, a centre of 1000 Hz (the geometric
    // mean, midway on a log axis) and a Q of about 0.67.
    const std::vector<Estimate> points{m.minus_3db_low->hz, m.minus_3db_high->hz};
    m.bandwidth_hz = propagate([](std::span<const double> f) { return f[1] - f[0]; }, points);
    m.centre_hz = propagate([](std::span<const double> f) { return std::sqrt(f[0] * f[1]); }, points);
    m.q = propagate([](std::span<const double> f) { return std::sqrt(f[0] * f[1]) / (f[1] - f[0]); }, points);
}

nlohmann::json number_or_null(const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

// Both keys are written even without a figure, as null, so a reader finds the same fields each
// time.
void put(nlohmann::json& j, const std::string& key, const std::optional<Estimate>& e) {
    j[key] = e ? nlohmann::json(e->value) : nlohmann::json();
    j[key + "_sigma"] = e ? number_or_null(e->sigma) : nlohmann::json();
}

void put(nlohmann::json& j, const std::string& key, const std::optional<Crossing>& c) {
    put(j, key, c ? std::optional<Estimate>(c->hz) : std::nullopt);
    j[key + "_between"] = c ? nlohmann::json::array({c->from_hz, c->to_hz}) : nlohmann::json();
}

}  // namespace

const char* minus_3db_reference_name(Minus3dbReference reference) {
    return reference == Minus3dbReference::Passband ? "passband" : "peak";
}

Markers find_markers(const Response& response) {
    Markers m;
    const std::vector<const ResponsePoint*> points = points_where(response, clean);
    if (const std::size_t left_out = response.points.size() - points.size())
        add_note(m.note, std::to_string(left_out) + " flagged point" + (left_out == 1 ? "" : "s") + " left out");
    if (points.empty()) {
        add_note(m.note, "no clean point: nothing to mark");
        return m;
    }

    // Of several equally high points the first is taken, that is the one lowest in frequency.
    const auto highest = std::max_element(points.begin(), points.end(),
                                          [](const ResponsePoint* a, const ResponsePoint* b) { return *a->db < *b->db; });
    const auto top = std::size_t(highest - points.begin());
    find_peak(m, points, top);
    // Must follow find_peak(), which sets peak_db. A response whose lowest clean point is already
    // close to the peak is treated as having a passband from there, and its -3 dB level is taken
    // from that point instead of the peak.
    const bool passband = m.peak_db->value - *points.front()->db < kPassbandWithinDb;
    m.minus_3db_reference = passband ? Minus3dbReference::Passband : Minus3dbReference::Peak;
    m.minus_3db_reference_db = passband ? gain_of(*points.front()) : *m.peak_db;
    // Subtracting a constant leaves the deviation as it was: a reference of 0.5 dB gives a level
    // of -2.5 dB with the same sigma.
    const Estimate level{m.minus_3db_reference_db->value + kMinus3Db, m.minus_3db_reference_db->sigma};
    // The search has to start at or over the level, so it is left out here; find_band() then notes
    // the missing band as well.
    if (*points[top]->db < level.value)  // only a parabola's top can stand 3 dB above the highest point
        add_note(m.note, "no -3 dB points: the peak is narrower than the steps around it");
    else
        find_crossings(m, points, passband ? 0 : top, level);
    find_band(m);
    return m;
}

nlohmann::json to_json(const Markers& m) {
    nlohmann::json j;
    j["peak_hz"] = number_or_null(m.peak_hz);
    put(j, "peak_db", m.peak_db);
    j["minus_3db_reference"] =
        m.minus_3db_reference ? nlohmann::json(minus_3db_reference_name(*m.minus_3db_reference)) : nlohmann::json();
    put(j, "minus_3db_reference_db", m.minus_3db_reference_db);
    put(j, "minus_3db_low_hz", m.minus_3db_low);
    put(j, "minus_3db_high_hz", m.minus_3db_high);
    // Filled when exactly one side has a crossing, as with a low-pass response, so a reader can
    // take the corner without knowing which side it is on; with both or neither it is null.
    put(j, "minus_3db_hz", m.minus_3db_low.has_value() != m.minus_3db_high.has_value()
                               ? (m.minus_3db_low ? m.minus_3db_low : m.minus_3db_high)
                               : std::nullopt);
    put(j, "bandwidth_hz", m.bandwidth_hz);
    put(j, "centre_hz", m.centre_hz);
    put(j, "q", m.q);
    j["note"] = m.note;
    return j;
}

PointReading read_at(const Response& response, double hz) {
    PointReading r;
    r.hz = hz;
    const auto gain_pair = neighbours(points_where(response, clean), hz);
    // Leaving here loses no phase: the points with phase are a subset of the clean ones, so
    // without a pair here there is none there either.
    if (!gain_pair) {
        add_note(r.note, "no gain at " + hz_text(hz) + ": it needs clean points on either side");
        return r;
    }
    const ResponsePoint &a = *gain_pair->first, &b = *gain_pair->second;
    // Gain is interpolated over log frequency: 200 Hz between 100 and 400 Hz is halfway, t = 0.5.
    const double t_gain = std::log(hz / a.hz) / std::log(b.hz / a.hz);
    r.db = propagate([&](std::span<const double> y) { return y[0] + t_gain * (y[1] - y[0]); },
                     {gain_of(a), gain_of(b)});

    // Looked up separately, since a clean point may lack a phase; this pair can lie further apart
    // than the one for the gain.
    const auto phase_pair = neighbours(points_where(response, clean_with_phase), hz);
    if (!phase_pair) {
        add_note(r.note, "no phase or group delay at " + hz_text(hz) +
                             ": they need clean points with phase on either side");
        return r;
    }
    const ResponsePoint &p = *phase_pair->first, &q = *phase_pair->second;
    // q's phase unwrapped against p's, so that the two differ by less than 180 degrees.
    const std::vector<Estimate> phases{{*p.deg, p.sigma_deg}, {*p.deg + wrapped_degrees(*q.deg - *p.deg), q.sigma_deg}};
    // Phase is interpolated over linear frequency, which is exact for a pure delay, whose phase is
    // proportional to frequency.
    const double t_phase = (hz - p.hz) / (q.hz - p.hz);
    r.deg = propagate([&](std::span<const double> d) { return d[0] + t_phase * (d[1] - d[0]); }, phases);
    // Wrapped only after the interpolation, so the derivatives meet no jump. Phases of 170 and
    // -170 degrees are taken as 170 and 190; three quarters of the way gives 185, shown as -175.
    r.deg->value = wrapped_degrees(r.deg->value);
    // The slope between the two points, the same wherever `hz` lies between them. A phase falling
    // by 36 degrees over 100 Hz gives 36 / 36000 = 0.001 s.
    r.group_delay_s =
        propagate([&](std::span<const double> d) { return -(d[1] - d[0]) / (360.0 * (q.hz - p.hz)); }, phases);
    return r;
}

nlohmann::json to_json(const PointReading& r) {
    nlohmann::json j;
    j["hz"] = r.hz;
    put(j, "db", r.db);
    put(j, "deg", r.deg);
    put(j, "group_delay_s", r.group_delay_s);
    j["note"] = r.note;
    return j;
}

}  // namespace decide
