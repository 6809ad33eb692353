#include "host/analysis/analysis_tap.h"

namespace analysis {

AnalysisTap::AnalysisTap(std::unique_ptr<host::HostLine> inner, Analyser& analyser, pc::Scheduler& clock)
    : LineTap(std::move(inner)),
      clock_(clock),
      watcher_(
          [this, &analyser](const host::RecordedFrame& frame) {
              if (std::string error = analyser.frame(frame.words, frame.time); !error.empty()) output_failed(error);
          },
          [&analyser](const board::Command& command) { analyser.command(command); }) {}

}  // namespace analysis
