#pragma once

// What a scope frame holds beyond the panel's own readouts: the tone's exact
// frequency, its level, and its distortion and noise; and whether they mean
// anything.
//
// The frame's 512 samples (at 32000 / decimation a second) are weighted
// with the four-term Blackman-Harris window and transformed with FFTW. The
// window's highest sidelobe lies 92 dB below its main lobe, below the noise of
// the board's converter (about 80 dB under a full-scale tone), so bins away
// from a component hold what is there rather than its leakage; its main lobe
// is only 4 bins wide either side, so the harmonics of tones from 9 bins up
// (560 Hz at decimation 1) keep bands of their own. Power is summed over each
// band (the main lobe, 4 bins either side), so no scalloping loss enters.
//   frequency   the peak bin interpolated (a parabola through the log power of
//               it and its neighbours), refined by a four-parameter sine fit
//               to the samples; that fit also gives the fundamental's
//               amplitude, and what it leaves, as an analyser's notch leaves
//               it, is transformed again for the harmonics and the noise, so
//               that the fundamental's own leakage masks neither. A tone below
//               5 bins, which the spectrum cannot place, is found by a search
//               of the four-parameter fit alone; it is given from a tenth of
//               a period in the frame up, when the fit's own standard
//               deviation of its level is at most 0.05 dB.
//   rms         of the samples without their mean, in counts and in dB relative
//               to a full-scale sine (32767 counts amplitude).
//   THD         harmonics 2 to 5 against the fundamental, each where sampling
//               folds it (about the Nyquist frequency); one that folds onto
//               DC's or the fundamental's band cannot be told from them and
//               is left out (`harmonics` says how many count).
//   noise       the bins outside the DC band, the fundamental's and the
//               harmonics' bands, scaled up to the whole band from DC to
//               Nyquist; harmonics above the fifth count as noise.
//   SNR         fundamental / noise; SINAD fundamental / (noise and what the
//               harmonics' bands hold above the noise);
//   THD+N       the inverse of SINAD as a ratio; ENOB (SINAD - 1.76) / 6.02.
// A figure that would mean nothing is left out, with the reason in `note`
// and, for the frame as a whole, a word in `flags` (below 9 bins the noise
// they weigh is all that the fit leaves):
//   clipped      a sample at the converter's limits (-32768 or 32767); the
//                figures are given, its distortion included.
//   no_tone      nothing stands 10 dB above the noise in a band as wide as a
//                tone's (9 bins): only the RMS and DC.
//   below_noise  the fundamental stands less than 10 dB above the noise of
//                the whole band: no THD (the harmonics lie in the noise).
//   no_noise     the frame holds less noise than a quarter of what rounding
//                to whole counts leaves (1/12 count squared), as only a made-up
//                frame does: no SNR, and no SINAD, THD+N or ENOB when the
//                harmonics hold no more.
// For showing, the figures carry the spectrum they come from (see
// ScopeSpectrum).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fftw3.h>

namespace analysis {

// A component the figures counted, as the spectrum shows it.
struct SpectrumLine {
    int n = 1;          // 1 the fundamental, 2 to 5 a harmonic counted in THD
    double hz = 0.0;    // where it lands: a harmonic above Nyquist where sampling folds it
    double dbfs = 0.0;  // the fundamental's fitted amplitude; a harmonic's band, noise and all
};

// The frame's windowed spectrum, its mean taken out, as the figures see it:
// bin k's squared amplitude |X(k)|^2 / G^2, G the window's coherent gain
// (half the sum of its weights; the whole sum at DC and Nyquist), so that a
// full-scale sine on a bin's centre reads 0 dB FS. Between bins the peak
// reads up to 0.83 dB less (the window's scalloping), which the figures,
// summing whole bands, do not suffer. A bin of nothing at all reads
// kFloorDbfs.
struct ScopeSpectrum {
    static constexpr double kFloorDbfs = -200.0;  // far below the ~-120 dB FS a bin of rounding noise reads
    double bin_hz = 0.0;
    std::vector<double> squared;      // counts squared, bins 0 to ScopeMeter::kPoints / 2
    std::vector<SpectrumLine> lines;  // the fundamental when it is given, then the harmonics counted

    // Each bin's level in dB against a full-scale sine (32767 counts), worked
    // out only for showing.
    std::vector<double> dbfs() const;
};

struct ScopeFigures {
    double rms = 0.0;  // counts
    std::optional<double> rms_dbfs;
    double dc = 0.0;  // the mean, counts
    std::optional<double> frequency_hz;
    std::optional<double> fundamental;  // the fundamental's amplitude, counts
    int harmonics = 0;                  // harmonics counted in THD
    std::optional<double> thd_db, thd_percent, thdn_db, thdn_percent, snr_db, sinad_db, enob_bits;
    std::string flags;  // the words above, separated by ';', or empty
    std::string note;   // why figures are missing, or empty
    std::optional<ScopeSpectrum> spectrum;  // none for a frame of one value throughout
};

class ScopeMeter {
public:
    static constexpr int kPoints = 512;
    static constexpr int kLobeBins = 4;  // the window's main lobe, either side
    static constexpr int kBandBins = 2 * kLobeBins + 1;  // a component's band
    static constexpr int kMinFundamentalBins = kBandBins;  // for harmonics of their own

    ScopeMeter();
    ~ScopeMeter();
    ScopeMeter(const ScopeMeter&) = delete;
    ScopeMeter& operator=(const ScopeMeter&) = delete;

    // The figures of kPoints samples taken at 32000 / decim a second.
    ScopeFigures measure(std::span<const std::int16_t, kPoints> samples, int decim);

private:
    double window_[kPoints];
    double window_sum_ = 0.0;    // the sum of the weights
    double window_power_ = 0.0;  // the sum of the squared weights
    double* in_;
    fftw_complex* out_;
    fftw_plan plan_;
};

}  // namespace analysis
