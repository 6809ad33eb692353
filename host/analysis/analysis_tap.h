#pragma once

#include <memory>

#include "host/analysis/analyser.h"
#include "host/lines/exchange_watch.h"
#include "pc/scheduler.h"

namespace analysis {

// A tap that hands every command the board acted on and every frame it sent,
// with the virtual time the frame arrived and the samples it holds, to an
// analyser.
class AnalysisTap : public host::ExchangeTap {
public:
    AnalysisTap(std::unique_ptr<host::HostLine> inner, Analyser& analyser, pc::Scheduler& clock);
};

}  // namespace analysis
