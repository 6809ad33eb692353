#pragma once

#include <memory>

#include "host/lines/board_line.h"
#include "host/lines/lines.h"
#include "host/lines/recording.h"

namespace host::web {

// A tap that follows the exchanges on a line as the recorder does and hands
// on each frame the board completes and each command it took.
class PanelTap : public LineTap {
public:
    PanelTap(std::unique_ptr<HostLine> inner, pc::Scheduler& clock, ExchangeWatcher::FrameSink frames,
             ExchangeWatcher::CommandSink commands)
        : LineTap(std::move(inner)), clock_(clock), watcher_(std::move(frames), std::move(commands)) {}

protected:
    void from_pc(std::uint8_t byte, const pc::LineFormat& format) override {
        // Sent at another rate or format, the byte never reads right at the far end.
        if (format == kBoardLineFormat) watcher_.from_pc(byte, clock_.now());
    }
    void to_pc(std::uint8_t byte, const pc::LineFormat&) override { watcher_.from_board(byte, clock_.now()); }

private:
    pc::Scheduler& clock_;
    ExchangeWatcher watcher_;
};

}  // namespace host::web
