#pragma once

// What the web panel shows besides the screen, gathered on the session thread
// from the host's taps: the readouts the panel prints, the settings the PC sent
// the board in its command packets, the frames the board sent, the sweep
// results the panel wrote as CSV.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/protocol.h"
#include "board/settings.h"
#include "host/common/result.h"
#include "host/lines/recording.h"

namespace host::web {

// Physical units of the board's words.
constexpr double kSampleRate = 32000.0;  // samples a second at decimation 1
constexpr double kBinHz = 31.25;         // spectrum bin width at decimation 1
constexpr double kFullScale = 32767.0;   // a scope word at full scale; a spectrum word at 0 dB
constexpr double kCountsPer10dB = 9362.0;
constexpr int kSplitBins = 256;  // a split frame: bins in words 0..255, samples in 256..511

// The readouts of the graphics screen's top-left corner, as the panel prints
// them; a field whose row does not read as expected is empty.
struct Readouts {
    std::optional<double> tone_hz;
    std::optional<int> level;  // 0..0x7FFF
    std::optional<double> attenuation_db;
    std::optional<std::int64_t> frames_shown;
    std::optional<std::int64_t> link_errors;
    std::optional<double> measured_hz;
    std::optional<int> decimation;
    std::optional<double> span_hz;
    std::optional<int> system_delay;  // shown in the swept-sine generator mode only

    // Every row up to the span's was read (they are printed in order).
    bool complete() const {
        return tone_hz && level && attenuation_db && frames_shown && link_errors && measured_hz && decimation && span_hz;
    }
};

// Reads the text rows of a graphics screen (as function 08h reads them).
Readouts read_readouts(const std::vector<std::string>& rows);

// The steps a sweep will take, from the text screen of the steps prompt as
// it is when the panel leaves it: the entered number, or the old one when
// the entry is not a number, clamped to 3..512; empty when the screen is not
// that prompt.
std::optional<int> read_sweep_steps(const std::vector<std::string>& rows);

struct SweepPoint {
    int step = 0;
    double frequency_hz = 0;
    unsigned span = 0;
    std::optional<double> db;  // empty for a span of 0
    bool operator==(const SweepPoint&) const = default;
};

// Reads a sweep CSV as the panel writes it.
Result<std::vector<SweepPoint>> parse_sweep_csv(const std::string& text);

// The frame as CSV: its words and their physical values, one row a word.
std::string frame_csv(const RecordedFrame& frame);
// The frame as JSON: its words, and the scope and spectrum parts with their
// units; `hold`, when it has one maximum a bin, goes with the spectrum.
nlohmann::json frame_json(const RecordedFrame& frame, std::uint64_t sequence, const std::vector<std::int16_t>& hold);

// JSON as sent to browsers. Text from outside (a request's header or path, a
// file name) need not be UTF-8: such bytes become U+FFFD instead of an error.
std::string json_text(const nlohmann::json& value);

// The display mode's name, with the maximum hold where it is on.
const char* display_mode_name(int disp_mode, bool max_hold);

class PanelModel {
public:
    // A command the board took from the PC.
    void command(const board::Command& command);
    // A frame the board completed.
    void frame(const RecordedFrame& frame);
    void readouts(const Readouts& readouts) { readouts_ = readouts; }
    // The panel is about to leave a text screen (it sets a video mode).
    void leaving_text_screen(const std::vector<std::string>& rows);
    // The sweep CSV was written anew with `csv`; an error when it does not read as one.
    Result<> sweep_written(const std::string& csv);
    void set_line_state(const std::string& state) { line_state_ = state; }

    std::uint64_t frames_received() const { return frames_received_; }
    // The per-bin maxima of the spectrum frames since the panel last cleared its own.
    const std::vector<std::int16_t>& spectrum_hold() const { return hold_; }
    std::uint64_t sweep_count() const { return sweeps_; }
    const std::string& sweep_csv() const { return sweep_csv_; }

    nlohmann::json status(const std::string& line_name) const;
    nlohmann::json sweep_message() const;  // the last sweep with the maximum over sweeps of its size

private:
    void clear_hold() { hold_.clear(); }

    Readouts readouts_;
    // Settings as the panel starts: the loopback generator, the scope; the
    // board's own generator mode is unknown to it until the first F10.
    board::Settings settings_{.gen_mode = 1};
    bool max_hold_ = false;
    std::optional<board::Command> last_tone_;
    std::string line_state_;

    std::uint64_t frames_received_ = 0;
    std::vector<std::int16_t> hold_;

    // The sweep that runs: its steps, the step being measured and whether
    // any of its frames was not a scope frame.
    bool sweep_running_ = false;
    int sweep_steps_ = 0;
    int sweep_step_ = 0;
    bool sweep_not_scope_ = false;

    std::uint64_t sweeps_ = 0;
    std::string sweep_csv_;
    std::vector<SweepPoint> sweep_points_;
    bool sweep_in_scope_ = true;
    std::vector<std::optional<double>> sweep_hold_db_;
};

}  // namespace host::web
