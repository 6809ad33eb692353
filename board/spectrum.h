#pragma once

#include <array>
#include <cstdint>

#include <fftw3.h>

namespace board {

// The board's spectrum analyser: a Hann-windowed 1024-point transform whose
// bins are scaled for the PC's display, 32767 + 936.2 per dB relative to a
// full-scale sine (10 dB = 9362 counts), clamped to -32768..32767. The
// transform is planned at the first analysis, for a run that shows a
// spectrum only (planning costs more than the rest of start-up), and reused.
class Spectrum {
public:
    static constexpr int kPoints = 1024;
    static constexpr int kBins = kPoints / 2;
    static constexpr double kCountsPerDb = 936.2;

    Spectrum();
    ~Spectrum();
    Spectrum(const Spectrum&) = delete;
    Spectrum& operator=(const Spectrum&) = delete;

    // Bins 0 to count - 1 (count <= kBins) of kPoints samples.
    void analyse(const std::int16_t* samples, std::int16_t* bins, int count);
    // The display level of a bin re + i im, as the rule above has it, with
    // libm's hypot and log10; and the magnitude of a full-scale sine's bin.
    std::int16_t level(double re, double im) const;
    double full_scale() const { return full_scale_; }

private:
    void plan();
    // The level worked out from hypot and log10.
    std::int16_t exact_level(double re, double im) const;

    std::array<double, kPoints> window_;
    double full_scale_;  // the magnitude of a full-scale sine on a bin
    // A level's value before the floor is level_offset_ + level_per_ln_ ln(re^2 + im^2).
    double level_offset_;
    double level_per_ln_;
    double quiet_power_;  // re^2 + im^2 below it: level -32768
    double loud_power_;   // above it: 32767
    double* in_ = nullptr;
    fftw_complex* out_ = nullptr;
    fftw_plan plan_ = nullptr;  // none until the first analysis
};

}  // namespace board
