#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/lines/lines.h"
#include "pc/time.h"

namespace host {

// Writes line traffic as text, one line per burst:
//
//       12.345678 > 55                      the PC sent 0x55
//       12.346025 < 55 5a                   the far end sent 0x55, then 0x5A
//       12.400000 # format 28800 8N1        an event on the line
//
// The time is that of the burst's first byte (the end of its stop bit), in
// seconds. Bytes in one direction each within `gap` of the one before go on
// one line, up to 16 of them.
class TraceWriter {
public:
    enum class Direction : char { FromPc = '>', ToPc = '<' };
    static constexpr int kBytesPerLine = 16;

    // Writes to `out`, which the caller keeps open while the writer lives.
    explicit TraceWriter(std::FILE* out) : out_(out) {}
    ~TraceWriter() { end_burst(); }
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    void byte(pc::Time when, Direction direction, std::uint8_t value, pc::Time gap);
    void note(pc::Time when, const std::string& text);
    // A line of its own before the traffic: "# text".
    void heading(const std::string& text);
    // Writes out a burst that has ended by `now` and flushes the file.
    void flush(pc::Time now, pc::Time gap);
    // The errno value of the first write that failed, or 0.
    int error() const { return error_; }

private:
    void end_burst();
    void check(bool ok);

    std::FILE* out_;
    int error_ = 0;
    bool in_burst_ = false;
    Direction direction_ = Direction::FromPc;
    pc::Time start_ = 0;
    pc::Time last_ = 0;
    int count_ = 0;
    std::string hex_;
};

// A tap that records everything crossing a line, both ways, with the
// virtual time it crossed at, and the line's settings and state changes.
class TraceLine : public LineTap {
public:
    // Wraps `inner`, writing to the file at `path` (created or emptied).
    static Result<std::unique_ptr<HostLine>> open(std::unique_ptr<HostLine> inner, const std::string& path,
                                                  const std::string& line_name, pc::Scheduler& clock);

    // Takes ownership of `file`, which is written to `path`.
    TraceLine(std::unique_ptr<HostLine> inner, std::FILE* file, std::string path, const std::string& line_name,
              pc::Scheduler& clock);
    ~TraceLine() override;

    void format_changed(const pc::LineFormat& format) override;
    void modem_control_changed(bool dtr, bool rts) override;
    void service() override;

protected:
    void from_pc(std::uint8_t byte, const pc::LineFormat& format) override;
    void to_pc(std::uint8_t byte, const pc::LineFormat& sent_with) override;
    void inner_notice(const std::string& text) override;

private:
    // Bursts are bytes less than two character times apart.
    static pc::Time burst_gap(const pc::LineFormat& format);
    // Reports the first failed write; the trace goes on as far as it can.
    void check_written();

    std::FILE* file_;
    std::string path_;
    bool failure_reported_ = false;
    pc::Scheduler& clock_;
    TraceWriter writer_;
    pc::LineFormat format_{};
};

}  // namespace host
