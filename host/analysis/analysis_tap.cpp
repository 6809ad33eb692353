#include "host/analysis/analysis_tap.h"

namespace analysis {

AnalysisTap::AnalysisTap(std::unique_ptr<host::HostLine> inner, Analyser& analyser, pc::Scheduler& clock)
    : LineTap(std::move(inner)),
      clock_(clock),
      watcher_(
          [this, &analyser](const host::RecordedFrame& frame) {
              if (host::Result<> row = analyser.frame(frame.words, frame.time); !row) output_failed(row.error());
          },
          [&analyser](const board::Command& command) { analyser.command(command); }) {}

}  // namespace analysis
