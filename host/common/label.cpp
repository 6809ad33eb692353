/*
 * Tests a label for being blank, too long or holding control characters, in that order, and words
 * the first failure.
 */
#include "host/common/label.h"

namespace host {

std::string bad_label(const std::string& text, const std::string& what, std::size_t max_bytes) {
    if (text.find_first_not_of(" \t") == std::string::npos) return what + " cannot be blank";
    if (text.size() > max_bytes) return what + " is at most " + std::to_string(max_bytes) + " bytes";
    // Unsigned, so that UTF-8 bytes from 0x80 up do not become negative and count as control
    // characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return what + " holds no control characters";
    return {};
}

}  // namespace host
