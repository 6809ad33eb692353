/*
 * Compares the adapter's state and CGA memory with the copies kept from an earlier call, and
 * renews both copies whenever it reports a change.
 */
#include "host/captures/screen_watch.h"

#include <cstring>

namespace host {

bool ScreenWatch::changed(const pc::VideoAdapter& video) {
    pc::VideoAdapter::Cursor cursor = video.cursor(video.active_page());
    std::array<int, 5> state{video.mode(), video.colour_select(), video.active_page(), cursor.row, cursor.column};
    const std::uint8_t* memory = video.cga_memory();
    // Graphics modes other than 6 count as changed without any comparison.
    bool same = !(video.graphics() && video.mode() != 6) && state == state_ &&
                std::memcmp(memory, memory_.data(), memory_.size()) == 0;
    if (!same) {
        state_ = state;
        std::memcpy(memory_.data(), memory, memory_.size());
    }
    return !same;
}

}  // namespace host
