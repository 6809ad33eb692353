#include "host/lines/record_line.h"

namespace host {

std::unique_ptr<HostLine> RecordLine::open(std::unique_ptr<HostLine> inner, const std::string& path,
                                           RecordingWriter::Format format, pc::Scheduler& clock, std::string& error) {
    auto writer = std::make_unique<RecordingWriter>(format);
    if (!writer->open(path, error)) return nullptr;
    return std::make_unique<RecordLine>(std::move(inner), std::move(writer), clock);
}

RecordLine::RecordLine(std::unique_ptr<HostLine> inner, std::unique_ptr<RecordingWriter> writer,
                       pc::Scheduler& clock)
    : LineTap(std::move(inner)), writer_(std::move(writer)), clock_(clock),
      watcher_([this](const RecordedFrame& frame) {
          std::string error;
          if (!writer_->write(frame, error) && !error.empty()) output_failed(error);
      }) {}

}  // namespace host
