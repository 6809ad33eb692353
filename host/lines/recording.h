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
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "board/protocol.h"
#include "host/common/result.h"
#include "pc/time.h"

namespace host {

constexpr const char* kRecordingFormat = "vantrel-recording";
constexpr int kRecordingVersion = 1;
constexpr int kRecordedWords = 512;
// What a recording is read with. A frame's line is at most 3611 bytes: a
// time of 20 characters, a display mode, a decimation of 3, 512 words of up
// to 6 (-32768), the blanks between them and a CR. 256 MB hold over 74000 of
// the longest, seven hours of the 2.77 frames a second the line carries.
constexpr std::size_t kMaxRecordingLineBytes = 4096;
constexpr std::size_t kMaxRecordingBytes = std::size_t(256) << 20;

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
// Reads a frame's line, or says what is wrong with it.
Result<RecordedFrame> parse_frame(const std::string& line);

// Writes a recording, or the frames as CSV: the header when opened, then a
// line per frame, each flushed so that a run that is cut short keeps what it
// recorded.
class RecordingWriter {
public:
    enum class Format { Recording, Csv };

    explicit RecordingWriter(Format format = Format::Recording) : format_(format) {}
    ~RecordingWriter();
    // Creates (or empties) the file, as pc::open_output does: never through a symbolic link.
    Result<> open(const std::string& path);
    // A frame that cannot be written is reported once; after it nothing more
    // is written, so a file that ran out of room still holds the frames before it.
    Result<> write(const RecordedFrame& frame);

private:
    std::string what() const { return format_ == Format::Csv ? "the frames CSV " : "the recording "; }

    Format format_;
    std::FILE* file_ = nullptr;
    std::string path_;
    bool failed_ = false;
};

// Reads a whole recording: a regular file of up to kMaxRecordingBytes, its
// lines up to kMaxRecordingLineBytes. A failure's message names the file (and the line).
Result<std::vector<RecordedFrame>> read_recording(const std::string& path);

}  // namespace host
