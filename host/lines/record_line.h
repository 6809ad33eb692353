#pragma once

#include <memory>
#include <string>

#include "host/lines/exchange_watch.h"
#include "host/lines/recording.h"

namespace host {

// A tap that records every frame the far end of a line completes, with the
// display mode and decimation it was asked for (see recording.h).
class RecordLine : public ExchangeTap {
public:
    // Wraps `inner`, recording to the file at `path` (created or emptied) in
    // `format`.
    static Result<std::unique_ptr<HostLine>> open(std::unique_ptr<HostLine> inner, const std::string& path,
                                                  RecordingWriter::Format format, pc::Scheduler& clock);

    RecordLine(std::unique_ptr<HostLine> inner, std::unique_ptr<RecordingWriter> writer, pc::Scheduler& clock);

private:
    std::unique_ptr<RecordingWriter> writer_;
};

}  // namespace host
