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

#include "board/frame_timing.h"
#include "board/settings.h"
#include "host/analysis/scope_figures.h"
#include "host/analysis/step_fit.h"
#include "host/common/result.h"
#include "host/lines/recording.h"
#include "pc/time.h"

namespace analysis {

using FrameWords = std::array<std::int16_t, 512>;

// A frame as it came, numbered from 1 in the order frames arrived, with the
// settings it was made with: its format and delay those of its own exchange,
// its tone the one before (a tone takes effect after the exchange's frame).
struct Frame {
    std::uint64_t number = 0;
    pc::Time time = 0;  // when its last byte reached the PC
    board::Settings settings;
    FrameStart start = FrameStart::AtRestart;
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
    // A frame, with the time its last byte arrived and the samples it holds.
    // Fails, once, when the analysis CSV could not be written; no more rows
    // are written then.
    host::Result<> frame(const host::RecordedFrame& frame, const board::FrameSamples& samples);

    // The figures of the latest scope frame, worked out when first looked at
    // (or written to the CSV file); none before the first.
    const std::optional<ScopeRecord>& latest_scope() const;
    std::uint64_t frames() const { return frames_; }

    // The frames that the panel measured in its sweep that just ended, one
    // for each of the steps it lists, fitted. The panel measures one frame a
    // step and counts frames, not tones: it ends the sweep on the last
    // step's frame, and measures each step on the second frame after the one
    // before (the third below 100 Hz), whatever keys did meanwhile. A step
    // whose frame shows a tone more than 1 Hz from the frequency the panel
    // lists (a key changed the tone, or replaced the step's tone packet
    // before it was sent) gets no figures, and the note says what it played.
    std::vector<SweepStep> sweep(std::span<const std::pair<int, double>> steps);

    // The last result of sweep(), and how many there were.
    const std::vector<SweepStep>& last_sweep() const { return last_sweep_; }
    std::uint64_t sweeps() const { return sweeps_; }

    // Turns the panel's sweep CSV at `panel_csv` into `out_path`: its columns
    // as they are, followed by the fitted ones.
    host::Result<> write_sweep_csv(const std::string& panel_csv, const std::string& out_path);

private:
    // More than the longest sweep takes: 512 steps of 2 frames, or of 3 had
    // keys kept the tone below 100 Hz.
    static constexpr std::size_t kFramesKept = 3 * 512;

    host::Result<> write_row(const Frame& frame, const ScopeFigures* figures);

    board::Settings settings_;  // as the commands so far left it
    board::Settings played_;    // the tone the next frame shows: as the last frame left it
    std::deque<Frame> recent_;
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
