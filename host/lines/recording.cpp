/*
 * Turns frames into text lines and back, with checks at both ends of the file. On the way out,
 * RecordingWriter::open writes a header and write then appends formatted frames. On the way in,
 * read_recording opens the file under type and size checks, read_frames takes length-limited lines
 * from it, and parse_frame checks their fields. Both directions depend on one field order: time,
 * display mode, decimation, then the words. Failures travel up as Error values, and read_frames
 * puts the path and line number in front of what parse_frame reports.
 */
#include "host/lines/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "pc/host_file.h"

namespace host {

namespace {

// A whole decimal integer within [low, high].
bool parse_integer(const std::string& text, long low, long high, long& out) {
    if (text.empty()) return false;
    // strtol reports overflow only through errno and never clears it, so an old value would reject
    // a good number.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // The end pointer must have reached the terminator, which turns away trailing text such as
    // "12x"; `out` is left alone on failure.
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

// Seconds with up to nine decimals, as nanoseconds.
bool parse_seconds(const std::string& text, pc::Time& out) {
    std::size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    // Ten digits at most keep stoll from overflowing, and the digit check below shuts out signs.
    // ".5" fails here for its empty whole part, and "5." fails on the next line.
    if (whole.empty() || whole.size() > 10 || fraction.size() > 9) return false;
    if (dot != std::string::npos && fraction.empty()) return false;
    for (char c : whole + fraction)
        if (c < '0' || c > '9') return false;
    // Padding on the right turns the decimals into nanoseconds: for "12.5" the fraction "5"
    // becomes 500000000, and the result is 12500000000.
    fraction.resize(9, '0');
    // The virtual clock counts nanoseconds in 64 bits: about 292 years.
    const long long whole_seconds = std::stoll(whole);
    // This bound must come before the multiplication by pc::seconds below, which could otherwise
    // overflow.
    if (whole_seconds > pc::kNever / pc::seconds(1)) return false;
    const pc::Time nanoseconds = std::stoll(fraction);
    // Subtracting from kNever, instead of adding first, keeps the check itself within 64 bits.
    if (pc::seconds(whole_seconds) > pc::kNever - nanoseconds) return false;
    out = pc::seconds(whole_seconds) + nanoseconds;
    return true;
}

}  // namespace

std::string format_frame(const RecordedFrame& frame) {
    char head[64];
    // The remainder is padded to nine digits so that it reads as decimals: 1050000000 ns in mode 1
    // with decimation 4 gives "1.050000000 1 4".
    std::snprintf(head, sizeof head, "%" PRId64 ".%09" PRId64 " %d %d", frame.time / pc::seconds(1),
                  frame.time % pc::seconds(1), frame.disp_mode, frame.decim);
    std::string line = head;
    // Seven bytes a word are a blank and up to six characters, so the appends below need no
    // reallocation.
    line.reserve(line.size() + kRecordedWords * 7);
    for (std::int16_t word : frame.words) {
        line += ' ';
        line += std::to_string(word);
    }
    return line;
}

std::string format_frame_csv(const RecordedFrame& frame) {
    std::string row = format_frame(frame);
    // None of the fields contains a blank, so the blanks are exactly the separators.
    std::replace(row.begin(), row.end(), ' ', ',');
    return row;
}

std::string frames_csv_header() {
    std::string header = "time_s,display_mode,decimation";
    for (int i = 0; i < kRecordedWords; ++i) header += ",w" + std::to_string(i);
    return header;
}

Result<RecordedFrame> parse_frame(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    // Extraction splits on any run of white space, so tabs and repeated blanks are accepted too,
    // although format_frame writes single blanks.
    for (std::string field; in >> field;) fields.push_back(field);
    // The count is settled before any field is looked at; the fixed indexes below rely on it.
    if (fields.size() != 3 + kRecordedWords)
        return Error{"a frame has 515 fields (time, display mode, decimation, 512 words), not " +
                     std::to_string(fields.size())};
    RecordedFrame frame;
    long value = 0;
    if (!parse_seconds(fields[0], frame.time))
        return Error{"bad time '" + fields[0] + "' (seconds with up to nine decimals, below 9223372036.854775808)"};
    if (!parse_integer(fields[1], 0, 2, value)) return Error{"bad display mode '" + fields[1] + "' (0 to 2)"};
    frame.disp_mode = int(value);
    if (!parse_integer(fields[2], 1, 100, value)) return Error{"bad decimation '" + fields[2] + "' (1 to 100)"};
    frame.decim = int(value);
    for (int i = 0; i < kRecordedWords; ++i) {
        if (!parse_integer(fields[std::size_t(3 + i)], -32768, 32767, value))
            return Error{"bad word " + std::to_string(i) + " '" + fields[std::size_t(3 + i)] + "' (-32768 to 32767)"};
        frame.words[std::size_t(i)] = std::int16_t(value);
    }
    return frame;
}

RecordingWriter::~RecordingWriter() {
    if (file_) std::fclose(file_);
}

Result<> RecordingWriter::open(const std::string& path) {
    path_ = path;
    // The inner parentheses make a std::string first, since two plain C strings cannot be joined
    // with +.
    const std::string header = format_ == Format::Csv ? frames_csv_header()
                                                      : kRecordingFormat + (" " + std::to_string(kRecordingVersion));
    pc::OutputFile opened = pc::open_output(path);
    if (!opened) return Error{"cannot write " + what() + path + ": " + opened.reason()};
    // Stored before the header is written, so the destructor closes the file even when that write
    // fails.
    file_ = opened.file;
    if (std::fprintf(file_, "%s\n", header.c_str()) < 0 || std::fflush(file_) != 0)
        return Error{"cannot write " + what() + path + ": " + std::strerror(errno)};
    return {};
}

Result<> RecordingWriter::write(const RecordedFrame& frame) {
    // Without an open file, or after a failure, the frame is dropped and success is returned; this
    // is what limits the report to one.
    if (!file_ || failed_) return {};
    const std::string line = format_ == Format::Csv ? format_frame_csv(frame) : format_frame(frame);
    // fprintf may only fill the buffer, so a full disk often shows up first in the flush; both
    // results have to be checked.
    if (std::fprintf(file_, "%s\n", line.c_str()) >= 0 && std::fflush(file_) == 0) return {};
    failed_ = true;
    return Error{"cannot write " + what() + path_ + ": " + std::strerror(errno) + "; frames from now on are lost"};
}

namespace {

// The recording's file, opened for reading, if it is one a recording can be.
Result<std::FILE*> open_recording(const std::string& path) {
    const std::string cannot = "cannot read the recording " + path + ": ";
    // Without blocking: a pipe is refused at once rather than waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Error{cannot + std::strerror(errno)};
    struct stat info {};
    // The checks below use the open descriptor, not the path, so they describe the very file that
    // will be read. On success fdopen takes the descriptor over and the caller must fclose it; the
    // other branches reach the close at the end. Their messages are built before that close, which
    // could change errno.
    Error refused;
    if (fstat(fd, &info) != 0)
        refused.message = cannot + std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        refused.message = "the recording " + path + " is not a regular file";
    else if (std::uintmax_t(info.st_size) > kMaxRecordingBytes)
        refused.message =
            "the recording " + path + " is larger than " + std::to_string(kMaxRecordingBytes >> 20) + " MB";
    else if (std::FILE* in = fdopen(fd, "r"))
        return in;
    else
        refused.message = cannot + std::strerror(errno);
    ::close(fd);
    return refused;
}

// End also stands for a read error, which read_frames tells apart afterwards with ferror.
enum class LineRead { Line, End, TooLong };

// The next line of `in`, without its newline, into `line`; one longer than
// kMaxRecordingLineBytes is not read to its end. A read error ends the file.
LineRead read_line(std::FILE* in, std::string& line) {
    line.clear();
    for (int c; (c = getc_unlocked(in)) != EOF;) {
        if (c == '\n') return LineRead::Line;
        // Tested after the newline, so a line of exactly kMaxRecordingLineBytes still passes and
        // one more byte makes it too long.
        if (line.size() == kMaxRecordingLineBytes) return LineRead::TooLong;
        line += char(c);
    }
    // A last line without a newline still counts as a line, but a partial line cut off by a read
    // error is dropped.
    return line.empty() || std::ferror(in) ? LineRead::End : LineRead::Line;
}

// The frames of the recording `in` read from `path`.
Result<std::vector<RecordedFrame>> read_frames(std::FILE* in, const std::string& path) {
    std::vector<RecordedFrame> frames;
    bool have_header = false;
    std::string line;
    // Skipped lines are counted as well, so the number in a message matches the line in the file.
    for (int number = 1;; ++number) {
        const LineRead read = read_line(in, line);
        if (read == LineRead::End) break;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (read == LineRead::TooLong)
            return Error{where + "longer than " + std::to_string(kMaxRecordingLineBytes) +
                         " bytes, more than a frame's line can be"};
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The blank test comes first and also catches an empty line, so line[0] exists when it is
        // read. A '#' after leading blanks does not start a comment.
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        if (!have_header) {
            std::istringstream words(line);
            std::string name, version, extra;
            // `extra` is there to catch a third word: "vantrel-recording 1 x" is refused.
            words >> name >> version >> extra;
            if (name != kRecordingFormat || version.empty() || !extra.empty())
                return Error{where + "not a recording (it begins with '" + std::string(kRecordingFormat) + " " +
                             std::to_string(kRecordingVersion) + "')"};
            // The version is compared as text, so "01" does not pass for 1.
            if (version != std::to_string(kRecordingVersion))
                return Error{where + "a recording of version " + version + "; this program reads version " +
                             std::to_string(kRecordingVersion)};
            have_header = true;
            continue;
        }
        Result<RecordedFrame> frame = parse_frame(line);
        if (!frame) return Error{where + frame.error()};
        frames.push_back(*frame);
    }
    // A read error has to be ruled out before the header test, or a failure on the first line
    // would be reported as an empty recording.
    if (std::ferror(in)) return Error{"cannot read the recording " + path + ": " + std::strerror(errno)};
    if (!have_header) return Error{path + ": not a recording (it is empty)"};
    return frames;
}

}  // namespace

Result<std::vector<RecordedFrame>> read_recording(const std::string& path) {
    Result<std::FILE*> in = open_recording(path);
    if (!in) return Error{in.error()};
    Result<std::vector<RecordedFrame>> frames = read_frames(*in, path);
    // read_frames returns its errors as values, so this one close serves success and failure
    // alike.
    std::fclose(*in);
    return frames;
}

}  // namespace host
