/*
 * Builds the two callbacks that feed frames and commands to an Analyser held by reference, which
 * must outlive the tap; a failed frame() goes to output_failed.
 */
#include "host/analysis/analysis_tap.h"

namespace analysis {

AnalysisTap::AnalysisTap(std::unique_ptr<host::HostLine> inner, Analyser& analyser, pc::Scheduler& clock)
    : ExchangeTap(
          std::move(inner), clock,
          [this, &analyser](const host::RecordedFrame& frame, const board::FrameSamples& samples) {
              if (host::Result<> row = analyser.frame(frame, samples); !row) output_failed(row.error());
          },
          [&analyser](const board::Command& command) { analyser.command(command); }) {}

}  // namespace analysis
