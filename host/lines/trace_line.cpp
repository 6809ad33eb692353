/*
 * Passes a line's traffic through while writing it to a text file, stamped with virtual time.
 * Bytes from either side go to the writer, which gathers them into a burst and prints it when the
 * direction turns, the row is full, the gap is exceeded or a note must follow it. The writer keeps
 * its first write error, and the line reports that once, from service() or the destructor.
 */
#include "host/lines/trace_line.h"

#include <cerrno>
#include <cinttypes>

#include "host/lines/stream_line.h"
#include "pc/host_file.h"

namespace host {

namespace {

// Cuts the part below a microsecond instead of rounding it: 12.3456789 s prints as 12.345678.
int write_time(std::FILE* out, pc::Time when) {
    return std::fprintf(out, "%8" PRId64 ".%06" PRId64, when / pc::seconds(1),
                        when % pc::seconds(1) / pc::microseconds(1));
}

}  // namespace

// --- TraceWriter ---

void TraceWriter::byte(pc::Time when, Direction direction, std::uint8_t value, pc::Time gap) {
    // The gap counts from the previous byte, not from the start of the burst. At 28800 baud with
    // ten bits a character, a character takes about 347 us, so a pause over about 694 us starts a
    // new row.
    if (in_burst_ && (direction != direction_ || count_ >= kBytesPerLine || when - last_ > gap)) end_burst();
    if (!in_burst_) {
        in_burst_ = true;
        direction_ = direction;
        start_ = when;
        count_ = 0;
        hex_.clear();
    }
    static const char digits[] = "0123456789abcdef";
    hex_ += ' ';
    hex_ += digits[value >> 4];
    hex_ += digits[value & 15];
    ++count_;
    last_ = when;
}

void TraceWriter::note(pc::Time when, const std::string& text) {
    // The burst began before this event, so its row has to come first.
    end_burst();
    check(write_time(out_, when) >= 0 && std::fprintf(out_, " # %s\n", text.c_str()) >= 0);
}

void TraceWriter::heading(const std::string& text) { check(std::fprintf(out_, "# %s\n", text.c_str()) >= 0); }

void TraceWriter::flush(pc::Time now, pc::Time gap) {
    if (in_burst_ && now - last_ > gap) end_burst();
    check(std::fflush(out_) == 0);
}

void TraceWriter::end_burst() {
    if (!in_burst_) return;
    // Cleared before the write, so a row that fails is not tried again.
    in_burst_ = false;
    check(write_time(out_, start_) >= 0 && std::fprintf(out_, " %c%s\n", char(direction_), hex_.c_str()) >= 0);
}

void TraceWriter::check(bool ok) {
    // Later failures keep the first cause. EIO stands in when errno is 0, because an error_ of 0
    // means no failure.
    if (!ok && error_ == 0) error_ = errno ? errno : EIO;
}

// --- TraceLine ---

Result<std::unique_ptr<HostLine>> TraceLine::open(std::unique_ptr<HostLine> inner, const std::string& path,
                                                  const std::string& line_name, pc::Scheduler& clock) {
    pc::OutputFile opened = pc::open_output(path);
    if (!opened) return Error{"cannot write the trace " + path + ": " + in_sentence(opened.reason())};
    auto line = std::make_unique<TraceLine>(std::move(inner), opened.file, path, line_name, clock);
    // The heading goes out now: a file that takes nothing stops the start.
    line->writer_.flush(0, 0);
    if (line->writer_.error()) {
        // `line` is destroyed on return, and its destructor would otherwise report the same
        // failure again.
        line->failure_reported_ = true;
        return Error{"cannot write the trace " + path + ": " + errno_text(line->writer_.error())};
    }
    return line;
}

TraceLine::TraceLine(std::unique_ptr<HostLine> inner, std::FILE* file, std::string path, const std::string& line_name,
                     pc::Scheduler& clock)
    : LineTap(std::move(inner)), file_(file), path_(std::move(path)), clock_(clock), writer_(file) {
    writer_.heading("line trace of " + line_name + ": virtual time in seconds; > from the PC, < to the PC");
}

TraceLine::~TraceLine() {
    close_inner();  // it may still report while it closes
    writer_.flush(pc::kNever, 0);
    writer_.note(clock_.now(), "end of trace");
    writer_.flush(pc::kNever, 0);
    check_written();
    // The note above ended any open burst, so the destructor of writer_, which runs after this
    // body, has nothing left to print to the closed file.
    std::fclose(file_);
}

void TraceLine::check_written() {
    if (failure_reported_ || !writer_.error()) return;
    failure_reported_ = true;
    output_failed("cannot write the trace " + path_ + ": " + errno_text(writer_.error()) +
                  "; the rest of the trace is lost");
}

pc::Time TraceLine::burst_gap(const pc::LineFormat& format) {
    // Without a baud rate there is no character time to double.
    return format.baud ? 2 * format.char_time() : pc::milliseconds(1);
}

void TraceLine::format_changed(const pc::LineFormat& format) {
    if (!(format == format_)) writer_.note(clock_.now(), "format " + describe_format(format));
    format_ = format;
    LineTap::format_changed(format);
}

void TraceLine::modem_control_changed(bool dtr, bool rts) {
    writer_.note(clock_.now(), std::string("DTR ") + (dtr ? "on" : "off") + ", RTS " + (rts ? "on" : "off"));
    LineTap::modem_control_changed(dtr, rts);
}

void TraceLine::service() {
    // Goes first, so that bytes it delivers join their burst before flush() judges whether that
    // has ended.
    LineTap::service();
    writer_.flush(clock_.now(), burst_gap(format_));
    check_written();
}

void TraceLine::from_pc(std::uint8_t byte, const pc::LineFormat& format) {
    writer_.byte(clock_.now(), TraceWriter::Direction::FromPc, byte, burst_gap(format));
}

void TraceLine::to_pc(std::uint8_t byte, const pc::LineFormat& sent_with) {
    writer_.byte(clock_.now(), TraceWriter::Direction::ToPc, byte, burst_gap(sent_with));
}

void TraceLine::inner_notice(const std::string& text) {
    writer_.note(clock_.now(), text);
    notice(text);
}

}  // namespace host
