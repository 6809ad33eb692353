#pragma once

// Recordings of the frames a board sent, for replaying them as the board.
//
// File format, text:
//   vantrel-recording 1
//   # anything after a '#' at the start of a line is a comment
//   TIME DISP_MODE DECIM W0 W1 ... W511
//   ...
// The first line names the format and its version. Then one frame a line:
// TIME is the virtual time in seconds (nine decimals) at which the frame's
// last byte reached the PC, DISP_MODE (0 scope, 1 spectrum, 2 split) and
// DECIM (1 to 100) the display mode and decimation the board was set to for
// it, and W0..W511 the frame's 512 words as signed decimal numbers, all
// separated by single blanks. Blank lines are skipped.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "pc/time.h"

namespace host {

constexpr const char* kRecordingFormat = "vantrel-recording";
constexpr int kRecordingVersion = 1;
constexpr int kRecordedWords = 512;

struct RecordedFrame {
    pc::Time time = 0;
    int disp_mode = 0;
    int decim = 1;
    std::array<std::int16_t, kRecordedWords> words{};

    bool operator==(const RecordedFrame&) const = default;
};

// The frame's line, without its newline.
std::string format_frame(const RecordedFrame& frame);
// The frame as a CSV row (time_s,display_mode,decimation,w0,...,w511), and
// the header line that names those columns; without newlines.
std::string format_frame_csv(const RecordedFrame& frame);
std::string frames_csv_header();
// Reads a frame's line; false with the reason in `error`.
bool parse_frame(const std::string& line, RecordedFrame& frame, std::string& error);

// Writes a recording, or the frames as CSV: the header when opened, then a
// line per frame, each flushed so that a run that is cut short keeps what it
// recorded.
class RecordingWriter {
public:
    enum class Format { Recording, Csv };

    explicit RecordingWriter(Format format = Format::Recording) : format_(format) {}
    ~RecordingWriter();
    // Creates (or empties) the file; false with one line in `error`.
    bool open(const std::string& path, std::string& error);
    void write(const RecordedFrame& frame);

private:
    Format format_;
    std::FILE* file_ = nullptr;
};

// Reads a whole recording; false with a message naming the file (and the
// line) in `error`.
bool read_recording(const std::string& path, std::vector<RecordedFrame>& frames, std::string& error);

// Follows the exchanges on a line from both ends and reports each frame the
// board completes, with the display mode and decimation it was sent with.
// A frame counts after the board's status byte (0x5A right after the echo
// of the ping 0x00), the acknowledgement of the PC's length word, the echo
// of each packet word and 1024 frame bytes; a byte from the PC before all
// that arrived means the PC gave up, and anything unexpected drops the
// exchange without a frame. Packets CMD_DECIM (2) and CMD_DISP_MODE (4) of
// length 2 with their value in range set what the following frames carry.
class ExchangeWatcher {
public:
    using FrameSink = std::function<void(const RecordedFrame&)>;

    explicit ExchangeWatcher(FrameSink sink) : sink_(std::move(sink)) {}

    void from_pc(std::uint8_t byte);
    void from_board(std::uint8_t byte, pc::Time now);

private:
    enum class Stage { Idle, Ack, Echo, Frame };
    static constexpr std::size_t kMaxPacketWords = 64;  // the PC sends at most a handful

    void restart();
    std::size_t packet_words() const;
    void apply_packet();

    FrameSink sink_;
    Stage stage_ = Stage::Idle;
    std::uint8_t last_pc_ = 0xFF;
    std::uint8_t last_board_ = 0xFF;
    std::vector<std::uint8_t> packet_;  // the PC's length word and packet words, as sent
    std::size_t board_count_ = 0;       // bytes of the current stage from the board
    std::uint8_t high_ = 0;             // a frame word's high byte
    RecordedFrame frame_;
    int disp_mode_ = 0;
    int decim_ = 1;
};

}  // namespace host
