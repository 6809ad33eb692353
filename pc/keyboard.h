#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace pc {

// The BIOS keyboard buffer: each entry is a scan code and a character, as
// interrupt 16h would return them (character 0 for keys without one).
class Keyboard {
public:
    static constexpr std::size_t kCapacity = 15;  // the BIOS ring holds 15 keys

    struct Key {
        std::uint8_t scan;
        std::uint8_t ascii;
    };

    // False when the buffer is full (the BIOS beeps and drops the key).
    bool push(Key key) {
        if (keys_.size() >= kCapacity) return false;
        keys_.push_back(key);
        return true;
    }
    bool push_char(std::uint8_t ascii) { return push({0, ascii}); }
    bool push_extended(std::uint8_t scan) { return push({scan, 0}); }

    bool empty() const { return keys_.empty(); }
    std::size_t size() const { return keys_.size(); }
    // The key the next read takes; none when the buffer is empty.
    std::optional<Key> next() const { return keys_.empty() ? std::nullopt : std::optional<Key>(keys_.front()); }
    Key pop() {
        Key k = keys_.front();
        keys_.pop_front();
        return k;
    }

    // A key held down for good: once the buffer is used up it is always
    // waiting again (the typematic repeat), for key reads but not for line
    // input, which takes only typed keys.
    void hold(Key key) { held_ = key; }
    const std::optional<Key>& held() const { return held_; }

private:
    std::deque<Key> keys_;
    std::optional<Key> held_;
};

}  // namespace pc
