#pragma once

// The keys of the PC keyboard as interrupt 16h reports them: the scan code of
// the key and the character it types (0 for keys without one). Every source
// of keys (window, terminal, key script) takes its codes from here.

#include <cstdint>

#include "pc/keyboard.h"

namespace pc::keys {

using Key = Keyboard::Key;

// Keys that type a character.
constexpr Key kEscape{0x01, 27};
constexpr Key kBackspace{0x0E, '\b'};
constexpr Key kTab{0x0F, '\t'};
constexpr Key kBackTab{0x0F, 0};  // Shift-Tab
constexpr Key kEnter{0x1C, '\r'};
constexpr Key kSpace{0x39, ' '};

// Scan codes of keys without a character.
constexpr std::uint8_t kHome = 0x47, kUp = 0x48, kPageUp = 0x49, kLeft = 0x4B, kRight = 0x4D, kEnd = 0x4F,
                       kDown = 0x50, kPageDown = 0x51, kInsert = 0x52, kDelete = 0x53;

// F1..F12 (n = 1..12): F1..F10 are 3Bh..44h, F11 and F12 came later as 85h and 86h.
constexpr std::uint8_t function_key(int n) {
    return n <= 10 ? std::uint8_t(0x3B + n - 1) : n == 11 ? std::uint8_t(0x85) : std::uint8_t(0x86);
}

// The scan code of letter key 'a'..'z' (also for the control character it types with Ctrl).
constexpr std::uint8_t letter_key(char letter) {
    constexpr std::uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    return kLetters[letter - 'a'];
}

}  // namespace pc::keys
