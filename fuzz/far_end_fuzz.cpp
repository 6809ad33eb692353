// The front panel against a far end that misbehaves as the fuzzer says: the
// emulated PC runs the system unpaced and deterministically on a line whose
// far end speaks the board's protocol (frames whose words all carry the
// frame's own tag), while each byte it sends is passed, delayed, dropped,
// replaced, preceded by another or cut off with the rest of its exchange,
// and keys are pressed in between. It checks that
//  - the run ends on a quit within a bounded virtual time once the input is
//    used up (a hang aborts);
//  - a displayed frame never mixes words of two frames (when no byte was
//    changed, only delayed or lost);
//  - the link error readout never exceeds the bytes the PC sent.
// Crashes and undefined behaviour are the sanitizers' to find.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "app/state.h"
#include "app/vantrel.h"
#include "host/lines/board_line.h"
#include "host/lines/replay_line.h"
#include "host/panel/panel_watch.h"
#include "pc/machine.h"

namespace {

constexpr int kFrames = 8;
constexpr std::int16_t tag(int frame) { return std::int16_t(1000 + 97 * frame); }

// Keys the fuzzer can press: the command keys, digits and Enter for the
// prompts, and keys that pause or end the run.
constexpr pc::Keyboard::Key kKeys[] = {
    {0x3B, 0}, {0x3C, 0}, {0x3D, 0}, {0x3E, 0}, {0x3F, 0}, {0x40, 0}, {0x41, 0},   {0x42, 0},
    {0x43, 0}, {0x44, 0}, {0x0F, 9}, {0x39, ' '}, {0x1C, '\r'}, {0, '5'}, {0, 'f'}, {0, '+'},
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "far end fuzz: %s\n", what);
    std::abort();
}

// Between the far end and the UART: applies one input byte to each byte the
// far end sends.
class MisbehavingLine : public pc::SerialLine, private pc::UartPins {
public:
    MisbehavingLine(pc::Machine& machine, const std::uint8_t* data, std::size_t size)
        : machine_(machine), data_(data), size_(size), far_end_(machine.clock(), frames()),
          transmitter_(machine.clock(), host::kBoardLineFormat) {
        far_end_.attach(this);
    }

    void attach(pc::UartPins* uart) override {
        uart_ = uart;
        transmitter_.attach(uart);
    }
    void transmit(std::uint8_t byte, const pc::LineFormat& format) override {
        ++sent_by_pc_;
        silent_ = false;
        far_end_.transmit(byte, format);
    }

    bool used_up() const { return next_ >= size_; }
    bool changed_a_byte() const { return changed_; }
    std::uint64_t sent_by_pc() const { return sent_by_pc_; }

private:
    static std::vector<host::RecordedFrame> frames() {
        std::vector<host::RecordedFrame> list(kFrames);
        for (int k = 0; k < kFrames; ++k) list[std::size_t(k)].words.fill(tag(k));
        return list;
    }

    std::uint8_t take() { return next_ < size_ ? data_[next_++] : 0; }

    // A byte of the far end.
    void receive(std::uint8_t byte, const pc::LineFormat&) override {
        if (silent_) return;
        if (used_up()) {
            transmitter_.send(byte);
            return;
        }
        const std::uint8_t action = take();
        if (action < 0xC0) {
            transmitter_.send(byte);
        } else if (action < 0xD0) {
            transmitter_.send(byte, pc::milliseconds(20 * (action & 15)));
        } else if (action < 0xE0) {
            // lost
        } else if (action < 0xE8) {
            changed_ = true;
            transmitter_.send(take());
        } else if (action < 0xF0) {
            changed_ = true;
            transmitter_.send(take());
            transmitter_.send(byte);
        } else if (action < 0xFF) {
            machine_.keyboard().push(kKeys[action - 0xF0]);
            transmitter_.send(byte);
        } else {
            silent_ = true;  // until the PC starts again
        }
    }
    bool can_receive() const override { return true; }
    pc::LineFormat format() const override { return host::kBoardLineFormat; }

    pc::Machine& machine_;
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
    host::ReplayLine far_end_;
    pc::LineTransmitter transmitter_;
    pc::UartPins* uart_ = nullptr;
    bool silent_ = false;
    bool changed_ = false;
    std::uint64_t sent_by_pc_ = 0;
};

// The number in text row `row`, columns 0 to 9, as the screen shows it.
std::optional<long> readout(const pc::VideoAdapter& video, int row) {
    char text[11] = {};
    for (int column = 0; column < 10; ++column) {
        std::uint8_t ch = video.read_char(row, column);
        text[column] = ch >= 0x20 && ch < 0x7F ? char(ch) : ' ';
    }
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text) return std::nullopt;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pc::MachineConfig config;
    config.start_ticks = 1000;
    pc::Machine machine(config);
    host::PanelWatch panel(machine);
    MisbehavingLine line(machine, data, size);
    machine.uart(1)->attach(&line);
    line.attach(machine.uart(1));

    // The run is over when the input is used up, when it has run long, or
    // when the panel waits for a key that only the far end's bytes (which
    // do not come meanwhile) could bring. Then the quit must end it in time
    // for a sweep of 100 steps that it cuts short.
    pc::Time quit_by = pc::kNever;
    auto watch = [&] {
        const bool stuck = machine.blocked_on_input() && machine.keyboard().empty();
        if (quit_by == pc::kNever && (line.used_up() || stuck || machine.clock().now() > pc::seconds(300))) {
            quit_by = machine.clock().now() + pc::seconds(120);
            host::request_quit(machine);
        }
        if (machine.clock().now() > quit_by) fail("the panel did not end after the quit");
    };
    machine.set_input_observer([&](pc::InputPoint) { watch(); });
    panel.set_frame_observer([&](std::uint64_t) {
        watch();
        if (machine.video().mode() != 6) return;
        std::optional<long> errors = readout(machine.video(), 4);
        if (errors && (*errors < 0 || std::uint64_t(*errors) > line.sent_by_pc()))
            fail("the link error readout is out of range");
        if (line.changed_a_byte()) return;
        for (std::int16_t word : frame_buf)
            if (word != frame_buf[0]) fail("a displayed frame mixes words of two frames");
    });
    char program[] = "VANTREL.EXE";
    char* argv[] = {program, nullptr};
    machine.run([&] { return vantrel_main(1, argv); });
    return 0;
}
