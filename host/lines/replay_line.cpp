/*
 * Answers the PC's bytes from frames loaded out of a recording. The constructor splits the frames
 * into words for playback_ and formats kept beside them, and transmit passes bytes through
 * protocol_ and sends what it answers. The count of frames sent, held by playback_, is what status
 * and frame_format use to find the current frame, so both lists must keep the same order and
 * length.
 */
#include "host/lines/replay_line.h"

#include "host/lines/board_line.h"

namespace host {

namespace {

std::vector<board::Frame> words_of(const std::vector<RecordedFrame>& frames) {
    std::vector<board::Frame> words;
    for (const RecordedFrame& frame : frames) words.push_back(frame.words);
    return words;
}

std::vector<FrameFormat> formats_of(const std::vector<RecordedFrame>& frames) {
    std::vector<FrameFormat> formats;
    for (const RecordedFrame& frame : frames) formats.push_back({frame.disp_mode, frame.decim});
    return formats;
}

}  // namespace

Result<std::unique_ptr<HostLine>> ReplayLine::open(pc::Scheduler& clock, const std::string& path) {
    Result<std::vector<RecordedFrame>> frames = read_recording(path);
    if (!frames) return Error{frames.error()};
    // An empty list must stop here, because the remainders taken below divide by the number of
    // frames.
    if (frames->empty()) return Error{"the recording " + path + " holds no frame to replay"};
    return std::make_unique<ReplayLine>(clock, *frames);
}

// protocol_ is built from playback_, so playback_ has to stay declared before it.
ReplayLine::ReplayLine(pc::Scheduler& clock, const std::vector<RecordedFrame>& frames)
    : clock_(clock), formats_(formats_of(frames)), playback_(words_of(frames)), protocol_(playback_), transmitter_(clock, kBoardLineFormat) {}

std::string ReplayLine::status() const {
    const std::size_t count = playback_.size();
    if (playback_.sent() == 0) return "replay, " + std::to_string(count) + (count == 1 ? " frame" : " frames");
    // The count keeps growing across repeats: with 3 frames and 4 sent, (4 - 1) % 3 + 1 gives
    // frame 1.
    const std::size_t shown = (playback_.sent() - 1) % count + 1;
    return "replay, frame " + std::to_string(shown) + " of " + std::to_string(count);
}

std::optional<FrameFormat> ReplayLine::frame_format() const {
    if (playback_.sent() == 0) return std::nullopt;
    return formats_[(playback_.sent() - 1) % formats_.size()];
}

void ReplayLine::transmit(std::uint8_t byte, const pc::LineFormat& format) {
    // Sent at another rate or format, the byte never reads right at the far end.
    if (!(format == kBoardLineFormat)) return;
    const std::size_t sent_before = playback_.sent();
    send_board_answer(transmitter_, protocol_.receive(byte, clock_.now()));
    // The count must have changed during this byte; otherwise later bytes would repeat the notice
    // while it rests on a multiple of the size.
    if (playback_.sent() != sent_before && playback_.sent() % playback_.size() == 0)
        notice("replay: sent the last of " + std::to_string(playback_.size()) +
               " recorded frames; starting again from the first");
}

}  // namespace host
