#pragma once

#include <memory>

#include "host/analysis/analyser.h"
#include "host/lines/board_line.h"
#include "host/lines/lines.h"
#include "host/lines/recording.h"
#include "pc/scheduler.h"

namespace analysis {

// A tap that hands every command the board acted on and every frame it sent,
// with the virtual time the frame arrived, to an analyser.
class AnalysisTap : public host::LineTap {
public:
    AnalysisTap(std::unique_ptr<host::HostLine> inner, Analyser& analyser, pc::Scheduler& clock);

protected:
    void from_pc(std::uint8_t byte, const pc::LineFormat& format) override {
        // Sent at another rate or format, the byte never reads right at the far end.
        if (format == host::kBoardLineFormat) watcher_.from_pc(byte, clock_.now());
    }
    void to_pc(std::uint8_t byte, const pc::LineFormat&) override { watcher_.from_board(byte, clock_.now()); }

private:
    pc::Scheduler& clock_;
    host::ExchangeWatcher watcher_;
};

}  // namespace analysis
