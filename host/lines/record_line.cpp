/*
 * Places a recorder around another line: the output file is opened first, so a path that cannot be
 * written gives an error and no line, and frames the tap reports then go to the writer.
 */
#include "host/lines/record_line.h"

namespace host {

Result<std::unique_ptr<HostLine>> RecordLine::open(std::unique_ptr<HostLine> inner, const std::string& path,
                                                   RecordingWriter::Format format, pc::Scheduler& clock) {
    auto writer = std::make_unique<RecordingWriter>(format);
    if (Result<> opened = writer->open(path); !opened) return Error{opened.error()};
    return std::make_unique<RecordLine>(std::move(inner), std::move(writer), clock);
}

RecordLine::RecordLine(std::unique_ptr<HostLine> inner, std::unique_ptr<RecordingWriter> writer,
                       pc::Scheduler& clock)
    : ExchangeTap(std::move(inner), clock,
                  [this](const RecordedFrame& frame, const board::FrameSamples&) {
                      // The base class is built before writer_, so this callback must not run
                      // until construction is over.
                      if (Result<> written = writer_->write(frame); !written) output_failed(written.error());
                  }),
      writer_(std::move(writer)) {}

}  // namespace host
