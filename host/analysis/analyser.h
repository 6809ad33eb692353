#pragma once

// Follows the frames a session receives from the board, with the settings the
// board was given for each, and computes what the panel does not: the figures
// of every scope frame, and the fitted response of each step of a sweep.

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/analysis/board_settings.h"
#include "host/analysis/scope_figures.h"
#include "host/analysis/step_fit.h"
#include "host/common/result.h"
#include "pc/time.h"

namespace analysis {

using FrameWords = std::array<std::int16_t, 512>;

// A frame as it came, numbered from 1 in the order frames arrived.
struct Frame {
    std::uint64_t number = 0;
    pc::Time time = 0;  // when its last byte reached the PC
    BoardSettings settings;
    FrameWords words{};
};

struct ScopeRecord {
    std::uint64_t frame = 0;
    pc::Time time = 0;
    int decim = 1;
    ScopeFigures figures;
};

// One step of a sweep: the panel's row of it and the frame it measured.
struct SweepStep {
    int step = 0;
    double frequency_hz = 0.0;  // as the panel lists it
    std::optional<Frame> frame;  // none when no frame of this step was found
    StepFit fit;

    // The frequency the generator ran at, where the fit took it from the
    // generator: none without a frame, in loopback, with the generator
    // silent, or in a display mode other than the scope.
    std::optional<double> generator_hz() const;
};

class Analyser {
public:
    Analyser() = default;
    ~Analyser();
    Analyser(const Analyser&) = delete;
    Analyser& operator=(const Analyser&) = delete;

    // From now on, the scope figures of every frame go to the CSV file at
    // `path` (created or emptied), one row a frame.
    host::Result<> open_csv(const std::string& path);

    // A command the board acted on, before the frame of its exchange.
    void command(const board::Command& command);
    // A frame, with the time its last byte arrived. Fails, once, when the
    // analysis CSV could not be written; no more rows are written then.
    host::Result<> frame(const FrameWords& words, pc::Time time);

    // The figures of the latest scope frame, worked out when first looked at
    // (or written to the CSV file); none before the first.
    const std::optional<ScopeRecord>& latest_scope() const;
    std::uint64_t frames() const { return frames_; }

    // The frames that the panel measured in its sweep that just ended, one
    // for each of the steps it lists, fitted. The panel measures a step's
    // frame and then sends the next step's tone: a step's frame is the last
    // one received after its tone was sent and before the next tone went out
    // (the frame of an exchange that carries a tone still shows the previous
    // one). A step whose frame's tone is not within 1 Hz of the frequency the
    // panel lists (a key changed the tone meanwhile) gets none.
    std::vector<SweepStep> sweep(std::span<const std::pair<int, double>> steps);

    // The last result of sweep(), and how many there were.
    const std::vector<SweepStep>& last_sweep() const { return last_sweep_; }
    std::uint64_t sweeps() const { return sweeps_; }

    // Turns the panel's sweep CSV at `panel_csv` into `out_path`: its columns
    // as they are, followed by the fitted ones.
    host::Result<> write_sweep_csv(const std::string& panel_csv, const std::string& out_path);

private:
    // The frames between two tone packets.
    struct ToneSpan {
        BoardSettings tone;
        std::optional<Frame> last;
    };
    static constexpr std::size_t kToneSpansKept = 1024;  // more than a sweep's 512 steps

    host::Result<> write_row(const Frame& frame, const ScopeFigures* figures);

    BoardSettings settings_;
    bool tone_in_exchange_ = false;
    std::deque<ToneSpan> tones_;
    std::uint64_t frames_ = 0;
    mutable std::optional<Frame> unmeasured_scope_;  // the latest scope frame, while nobody looked
    mutable std::optional<ScopeRecord> latest_scope_;
    std::vector<SweepStep> last_sweep_;
    std::uint64_t sweeps_ = 0;
    mutable ScopeMeter meter_;
    std::FILE* csv_ = nullptr;
    std::string csv_path_;
};

}  // namespace analysis
