#pragma once

#include <memory>
#include <string>

#include "host/lines/board_line.h"
#include "host/lines/lines.h"
#include "host/lines/recording.h"

namespace host {

// A tap that records every frame the far end of a line completes, with the
// display mode and decimation it was asked for (see recording.h).
class RecordLine : public LineTap {
public:
    // Wraps `inner`, recording to the file at `path` (created or emptied) in
    // `format`.
    static Result<std::unique_ptr<HostLine>> open(std::unique_ptr<HostLine> inner, const std::string& path,
                                                  RecordingWriter::Format format, pc::Scheduler& clock);

    RecordLine(std::unique_ptr<HostLine> inner, std::unique_ptr<RecordingWriter> writer, pc::Scheduler& clock);

protected:
    void from_pc(std::uint8_t byte, const pc::LineFormat& format) override {
        // Sent at another rate or format, the byte never reads right at the far end.
        if (format == kBoardLineFormat) watcher_.from_pc(byte, clock_.now());
    }
    void to_pc(std::uint8_t byte, const pc::LineFormat&) override { watcher_.from_board(byte, clock_.now()); }

private:
    std::unique_ptr<RecordingWriter> writer_;
    pc::Scheduler& clock_;
    ExchangeWatcher watcher_;
};

}  // namespace host
