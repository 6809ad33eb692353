#pragma once

// The bytes a terminal sends for keys, turned into the keys DOS reports.

#include <cstddef>
#include <string>
#include <vector>

#include "pc/keyboard.h"

namespace host {

// Decodes keyboard input of a terminal in raw mode: a character with its scan
// code, or a scan code alone for keys without a character (function keys,
// arrows, Home...). Understands the sequences of xterm and its descendants
// (ESC O P..S, ESC [ 15~ ..., ESC [ A, ESC [ 1;5P), the Linux console
// (ESC [ [ A..E) and rxvt, tmux and screen (ESC [ 11~ .. 14~, ESC [ 7~, 8~).
// Characters outside ASCII have no key on the emulated keyboard and are dropped.
class TerminalKeyDecoder {
public:
    // How long an Escape waits for the rest of a sequence before it counts as
    // the Escape key.
    static constexpr int kEscapeTimeoutMs = 50;

    // Decodes `length` bytes and appends the complete keys to `keys`. An
    // unfinished sequence waits for the next call (or for flush()).
    void feed(const char* data, std::size_t length, std::vector<pc::Keyboard::Key>& keys);
    void feed(const std::string& data, std::vector<pc::Keyboard::Key>& keys) { feed(data.data(), data.size(), keys); }
    // True while the input seen ends in an unfinished escape sequence.
    bool pending() const { return !sequence_.empty(); }
    // Nothing more came in time: an unfinished sequence was typed as it
    // stands, Escape and then the characters after it.
    void flush(std::vector<pc::Keyboard::Key>& keys);

private:
    void plain(unsigned char c, std::vector<pc::Keyboard::Key>& keys);
    void in_sequence(unsigned char c, std::vector<pc::Keyboard::Key>& keys);
    void finish_sequence(std::vector<pc::Keyboard::Key>& keys);

    std::string sequence_;     // from the ESC on, while a sequence is open
    int utf8_continuation_ = 0;  // bytes still to skip of a multi-byte character
    bool after_cr_ = false;    // a LF right after a CR belongs to the same Enter
};

}  // namespace host
