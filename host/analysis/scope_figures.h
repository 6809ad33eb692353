#pragma once

// What a scope frame holds beyond the panel's own readouts: the tone's exact
// frequency, its level, and its distortion and noise.
//
// The frame's 512 samples (at 32000 / decimation a second, the mean taken
// out) are weighted with the four-term Blackman-Harris window and transformed
// with FFTW. The window's highest sidelobe lies 92 dB below its main lobe,
// under the noise of the board's 16-bit converter, so the bins away from the
// tone and its harmonics hold noise rather than leakage; its main lobe is only
// 4 bins wide either side, so the harmonics of a tone from 9 bins up (560 Hz
// at decimation 1) keep bands of their own. Power is summed over each band
// (the main lobe, 4 bins either side of the component), so no scalloping
// loss enters the levels.
//   frequency   the peak bin interpolated (a parabola through the log power of
//               it and its neighbours), then refined by a four-parameter sine
//               fit to the samples.
//   rms         of the samples without their mean, in counts and in dB relative
//               to a full-scale sine (32767 counts amplitude).
//   THD         harmonics 2 to 5 against the fundamental (those below the
//               Nyquist frequency; `harmonics` says how many).
//   noise       the bins outside the DC band (4 bins), the fundamental's and the
//               harmonics' bands, scaled up to the whole band from DC to
//               Nyquist; harmonics above the fifth count as noise.
//   SNR         fundamental / noise; SINAD fundamental / (noise + harmonics);
//   THD+N       the inverse of SINAD as a ratio; ENOB (SINAD - 1.76) / 6.02.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <fftw3.h>

namespace analysis {

struct ScopeFigures {
    double rms = 0.0;  // counts
    std::optional<double> rms_dbfs;
    double dc = 0.0;  // the mean, counts
    std::optional<double> frequency_hz;
    std::optional<double> fundamental;  // the fundamental's amplitude, counts
    int harmonics = 0;                  // harmonics counted in THD
    std::optional<double> thd_db, thd_percent, thdn_db, thdn_percent, snr_db, sinad_db, enob_bits;
    std::string note;  // why figures are missing, or empty
};

class ScopeMeter {
public:
    static constexpr int kPoints = 512;
    static constexpr int kLobeBins = 4;  // the window's main lobe, either side
    static constexpr int kMinFundamentalBins = 2 * kLobeBins + 1;

    ScopeMeter();
    ~ScopeMeter();
    ScopeMeter(const ScopeMeter&) = delete;
    ScopeMeter& operator=(const ScopeMeter&) = delete;

    // The figures of kPoints samples taken at 32000 / decim a second.
    ScopeFigures measure(std::span<const std::int16_t, kPoints> samples, int decim);

private:
    double window_[kPoints];
    double window_power_ = 0.0;  // the sum of the squared weights
    double* in_;
    fftw_complex* out_;
    fftw_plan plan_;
};

}  // namespace analysis
