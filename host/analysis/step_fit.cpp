#include "host/analysis/step_fit.h"

#include <cmath>
#include <numbers>

#include "host/analysis/sine_fit.h"

namespace analysis {

namespace {

constexpr double kFullScale = 32767.0;

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

// In (-180, 180].
double wrap_degrees(double d) {
    d = std::fmod(d, 360.0);
    if (d <= -180.0) d += 360.0;
    if (d > 180.0) d -= 360.0;
    return d;
}

}  // namespace

StepFit fit_step(std::span<const std::int16_t, 512> frame, const BoardSettings& s) {
    StepFit fit;
    if (s.disp_mode != 0) {
        fit.note = std::string("display mode ") + disp_mode_name(s.disp_mode) + ": the frame holds no samples";
        return fit;
    }
    if (s.gen_mode == 1) {
        fit.note = "generator mode loopback: the input is the external signal";
        return fit;
    }
    if (!s.tone_set || s.level == 0) {
        fit.note = "the generator is silent";
        return fit;
    }
    const double step = s.tone_step();
    fit.generator_hz = s.tone_hz();
    const bool swept = s.gen_mode == 2;
    std::optional<SineFit> sine = fit_sine(frame, step, swept ? s.sys_delay : 0, s.decim);
    if (!sine) {
        fit.note = "the frequency cannot be fitted at this decimation";
        return fit;
    }
    fit.residual_rms = sine->residual_rms;
    fit.amplitude = sine->amplitude;
    fit.amplitude_sigma = sine->amplitude_sigma;
    fit.phase_sigma_deg = degrees(sine->phase_sigma);
    fit.amplitude_dbfs = 20.0 * std::log10(sine->amplitude / kFullScale);
    fit.amplitude_db = 20.0 * std::log10(sine->amplitude / s.level);
    if (!swept) {
        fit.note = "generator mode tone generator: frames do not start with the generator's period";
        return fit;
    }
    fit.phase_deg = wrap_degrees(degrees(sine->phase - step / 2.0));
    fit.phase_resolution_deg = std::abs(degrees(step / 2.0));
    return fit;
}

}  // namespace analysis
