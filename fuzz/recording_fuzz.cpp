// Recordings as --line replay:FILE reads them: any file either reads, every
// frame's fields in range, or is refused with a message naming the file.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/lines/recording.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("recording", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto frames = host::read_recording(path);
    if (!frames) {
        if (frames.error().find(path) == std::string::npos) std::abort();
        return 0;
    }
    for (const host::RecordedFrame& frame : *frames) {
        if (frame.time < 0 || frame.disp_mode < 0 || frame.disp_mode > 2 || frame.decim < 1 || frame.decim > 100)
            std::abort();
        // What was read is written back the same.
        auto again = host::parse_frame(host::format_frame(frame));
        if (!again || !(*again == frame)) std::abort();
    }
    return 0;
}
