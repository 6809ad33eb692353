/*
 * Copies a sweep's fitted steps into points one for one, in the order given, so the steps must
 * already ascend in frequency.
 */
#include "host/decide/response.h"

#include <cmath>

namespace decide {

double wrapped_degrees(double deg) {
    deg = std::remainder(deg, 360.0);  // in [-180, 180]
    // A tie goes to the even multiple of 360: 180 stays 180, but 540 gives -180, folded here onto
    // 180.
    return deg == -180.0 ? 180.0 : deg;
}

Response response_of(std::span<const analysis::SweepStep> steps, std::string name) {
    Response response{std::move(name), {}};
    for (const analysis::SweepStep& step : steps) {
        const analysis::StepFit& fit = step.fit;
        ResponsePoint p;
        p.hz = fit.generator_hz.value_or(step.frequency_hz);
        p.db = fit.amplitude_db;
        p.deg = fit.phase_deg;
        p.sigma_db = fit.amplitude_sigma_db;
        p.sigma_deg = fit.phase_sigma_deg;
        p.flags = fit.flags.empty() && !fit.amplitude_db ? "no_figures" : fit.flags;
        p.count = fit.amplitude_db ? 1 : 0;
        response.points.push_back(std::move(p));
    }
    return response;
}

}  // namespace decide
