#include "host/frontends/terminal_keys.h"

#include <cstdint>

#include "pc/scan_codes.h"

namespace host {

namespace {

using namespace pc::keys;

// A sequence longer than this is no key; it is read to its end and dropped.
constexpr std::size_t kLongestSequence = 32;

// The key that ends ESC [ x or ESC O x (with or without modifier parameters).
std::uint8_t scan_of_final(char c) {
    switch (c) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return function_key(1);
    case 'Q': return function_key(2);
    case 'R': return function_key(3);
    case 'S': return function_key(4);
    default: return 0;
    }
}

// The key of ESC [ n ~ (and of rxvt's ESC [ n ^, $ and @ with modifiers).
std::uint8_t scan_of_number(int n) {
    switch (n) {
    case 1:
    case 7: return kHome;
    case 2: return kInsert;
    case 3: return kDelete;
    case 4:
    case 8: return kEnd;
    case 5: return kPageUp;
    case 6: return kPageDown;
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11);
    case 23: return function_key(11);
    case 24: return function_key(12);
    default: return 0;
    }
}

// The character of a keypad key in application mode (ESC O p is 0 ...), or 0.
char keypad_char(char c) {
    if (c >= 'p' && c <= 'y') return char('0' + (c - 'p'));
    switch (c) {
    case 'j': return '*';
    case 'k': return '+';
    case 'm': return '-';
    case 'n': return '.';
    case 'o': return '/';
    default: return 0;
    }
}

}  // namespace

void TerminalKeyDecoder::feed(const char* data, std::size_t length, std::vector<Key>& keys) {
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        if (sequence_.empty())
            plain(c, keys);
        else
            in_sequence(c, keys);
    }
}

void TerminalKeyDecoder::flush(std::vector<Key>& keys) {
    if (sequence_.empty()) return;
    std::string rest = sequence_.substr(1);
    sequence_.clear();
    keys.push_back(kEscape);
    for (char c : rest) plain(static_cast<unsigned char>(c), keys);
}

void TerminalKeyDecoder::plain(unsigned char c, std::vector<Key>& keys) {
    if (utf8_continuation_ > 0) {
        if ((c & 0xC0) == 0x80) {
            --utf8_continuation_;
            return;
        }
        utf8_continuation_ = 0;
    }
    bool follows_cr = after_cr_;
    after_cr_ = c == '\r';
    switch (c) {
    case 0x1B:
        sequence_.assign(1, char(0x1B));
        return;
    case '\r':
        keys.push_back(kEnter);
        return;
    case '\n':
        if (!follows_cr) keys.push_back(kEnter);
        return;
    case 0x7F:
    case '\b':
        keys.push_back(kBackspace);
        return;
    case '\t':
        keys.push_back(kTab);
        return;
    case ' ':
        keys.push_back(kSpace);
        return;
    case 0:  // Ctrl-Space: no key of the PC types it
        return;
    default:
        break;
    }
    if (c <= 26) {
        keys.push_back({letter_key(char('a' + c - 1)), c});  // Ctrl with a letter, Ctrl-C among them
    } else if (c < 0x7F) {
        keys.push_back({0, c});
    } else if (c >= 0xC2 && c <= 0xDF) {
        utf8_continuation_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        utf8_continuation_ = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
        utf8_continuation_ = 3;
    }
}

void TerminalKeyDecoder::in_sequence(unsigned char c, std::vector<Key>& keys) {
    if (sequence_.size() == 1) {
        if (c == '[' || c == 'O') {
            sequence_ += char(c);
            return;
        }
        // Escape and then another key (Alt with a key sends just that); a
        // second ESC opens a sequence of its own.
        sequence_.clear();
        keys.push_back(kEscape);
        plain(c, keys);
        return;
    }
    if (sequence_ == "\x1b[[") {  // Linux console F1..F5
        if (c >= 'A' && c <= 'E') keys.push_back({function_key(c - 'A' + 1), 0});
        sequence_.clear();
        return;
    }
    if (sequence_ == "\x1b[" && c == '[') {
        sequence_ += char(c);
        return;
    }
    bool parameter = c >= 0x20 && c <= 0x3F && c != '$';  // rxvt ends shifted keys with '$'
    if (parameter) {
        if (sequence_.size() < kLongestSequence) sequence_ += char(c);
        return;
    }
    if ((c >= 0x40 && c <= 0x7E) || c == '$') {
        sequence_ += char(c);
        if (sequence_.size() <= kLongestSequence) finish_sequence(keys);
        sequence_.clear();
        return;
    }
    // A control character cuts the sequence short; what came of it is dropped.
    sequence_.clear();
    plain(c, keys);
}

void TerminalKeyDecoder::finish_sequence(std::vector<Key>& keys) {
    char introducer = sequence_[1];
    char final = sequence_.back();
    std::string body = sequence_.substr(2, sequence_.size() - 3);
    if (introducer == 'O') {
        if (final == 'M') {
            keys.push_back(kEnter);  // keypad Enter in application mode
        } else if (std::uint8_t scan = scan_of_final(final)) {
            keys.push_back({scan, 0});
        } else if (char k = keypad_char(final)) {
            keys.push_back({0, std::uint8_t(k)});
        }
        return;
    }
    // Private parameters (<, =, >, ?) mark reports from the terminal, not keys.
    if (!body.empty() && body[0] >= '<' && body[0] <= '?') return;
    int number = 0;
    for (std::size_t i = 0; i < body.size() && body[i] >= '0' && body[i] <= '9' && number < 1000; ++i)
        number = number * 10 + (body[i] - '0');
    if (final == '~' || final == '^' || final == '$' || final == '@') {
        if (std::uint8_t scan = scan_of_number(number)) keys.push_back({scan, 0});
    } else if (final == 'Z') {
        keys.push_back(kBackTab);
    } else if (std::uint8_t scan = scan_of_final(final)) {
        keys.push_back({scan, 0});
    }
}

}  // namespace host
