#pragma once

// What a user reads off a response: its peak, its -3 dB points with the
// bandwidth, centre and Q they give, and the gain, phase and group delay at a
// chosen frequency. Only clean points count: a flagged point is left out as
// if the sweep had not had it, and its neighbours become each other's.
//
// Between points the gain is interpolated linearly in dB over log frequency,
// the phase linearly over frequency (so that the phase read between two
// points has the slope their group delay gives), unwrapped between the two:
// the phase is taken to change by less than 180 degrees from one point to
// the next.
//
// Each sigma is the points' own standard deviations carried through (their
// sigma_db and sigma_deg, taken as independent, to first order); it is absent
// where a point it rests on has none. The interpolation's own error, the
// curve's bend between two points, is not in it. A -3 dB point is given with
// the two points it lies between: wherever the response falls monotonically
// between them, that is where the true one lies, so the step spacing bounds
// that error.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/decide/response.h"

namespace decide {

struct Estimate {
    double value = 0.0;
    std::optional<double> sigma;  // absent where a point it rests on has none
};

// What the -3 dB points are taken 3 dB below.
enum class Minus3dbReference {
    // The gain at the lowest clean point: chosen when the peak stands less
    // than kPassbandWithinDb above it (a low-pass, or a flat response whose
    // highest point is noise or a passband ripple). Then there is no lower
    // -3 dB point: the passband reaches down to the sweep's lowest point.
    Passband,
    Peak,  // else: a band-pass's, a high-pass's or a resonance's
};
constexpr double kPassbandWithinDb = 1.0;
const char* minus_3db_reference_name(Minus3dbReference reference);  // "passband", "peak"

// A -3 dB point, between the clean points at from_hz and to_hz.
struct Crossing {
    Estimate hz;
    double from_hz = 0.0, to_hz = 0.0;
};

struct Markers {
    // The highest clean point; where it has clean neighbours on both sides,
    // the top of the parabola through the three in dB over log frequency.
    std::optional<double> peak_hz;
    std::optional<Estimate> peak_db;
    std::optional<Minus3dbReference> minus_3db_reference;
    std::optional<Estimate> minus_3db_reference_db;
    // The nearest crossings of the reference less 3 dB on either side of the
    // peak (above the lowest point for the passband).
    std::optional<Crossing> minus_3db_low, minus_3db_high;
    // With both -3 dB points: high - low, their geometric mean, centre / bandwidth.
    std::optional<Estimate> bandwidth_hz, centre_hz, q;
    std::string note;  // why markers are absent, and the points left out
};

Markers find_markers(const Response& response);

// Keys peak_hz, peak_db, minus_3db_reference ("passband"/"peak"),
// minus_3db_reference_db, minus_3db_low_hz, minus_3db_high_hz,
// minus_3db_hz (the one -3 dB point when there is only one: a low-pass's or
// a high-pass's corner), bandwidth_hz, centre_hz, q, each estimate with its
// "_sigma", each -3 dB point with its "_between" ([from_hz, to_hz]), and
// note; null where absent.
nlohmann::json to_json(const Markers& markers);

struct PointReading {
    double hz = 0.0;
    std::optional<Estimate> db, deg;  // deg in (-180, 180]
    // -dphi/domega between the clean points with phase on either side, in seconds.
    std::optional<Estimate> group_delay_s;
    std::string note;  // why a figure is absent
};

// The response at `hz`, from the clean points on either side of it (or at it).
PointReading read_at(const Response& response, double hz);

// Keys hz, db, deg, group_delay_s, each with its "_sigma", and note; null where absent.
nlohmann::json to_json(const PointReading& reading);

}  // namespace decide
