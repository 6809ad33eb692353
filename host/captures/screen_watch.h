#pragma once

#include <array>
#include <cstdint>

#include "pc/video_adapter.h"

namespace host {

// Tells a frontend whether the screen may look different since it last
// asked, so that an unchanged screen is neither read back nor drawn again.
class ScreenWatch {
public:
    // True when the adapter differs from what it was at the last call (at
    // the first call, always). Mode 16 keeps its pixels in the adapter, out
    // of sight, so it always counts as changed.
    bool changed(const pc::VideoAdapter& video);

private:
    std::array<std::uint8_t, pc::VideoAdapter::kCgaSize> memory_{};
    std::array<int, 5> state_{-1};
};

}  // namespace host
