/*
 * Checks how serial traffic is recorded as text, first with the writer alone and then with the
 * tracing line wrapped around another host line. Calls from the PC's side pass through the trace
 * line into a fake inner line, and the inner line answers through the pins it was given, ending at
 * a fake UART. Both directions, and the notices, leave lines in a stream held in memory. Times are
 * passed in or come from a clock the test moves by hand, so the expected text can be exact to the
 * microsecond.
 */
#include "host/lines/trace_line.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/lines/board_line.h"
#include "tests/support/fake_uart.h"

namespace host {
namespace {

using ::testing::ElementsAre;

// A FILE that writes to memory; text() is what was written once it is closed.
class MemoryFile {
public:
    MemoryFile() : file_(open_memstream(&buffer_, &size_)) {}
    // open_memstream allocates the buffer and leaves freeing it to the caller. The stream itself
    // is not closed here: that is up to the test, or to the object that was given the file.
    ~MemoryFile() { std::free(buffer_); }
    std::FILE* file() const { return file_; }
    // The buffer and its size are brought up to date by fflush or fclose, so a read before the
    // close sees just what has been flushed.
    std::string text() const { return std::string(buffer_, size_); }

private:
    // buffer_ and size_ must stay declared above file_. Members are initialised in this order, and
    // below it their initialisers would run after open_memstream had already been given their
    // addresses.
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

TEST(TraceWriter, PutsABurstOnOneLineSplitByDirectionGapAndLength) {
    MemoryFile memory;
    const pc::Time ct = host::kBoardLineFormat.char_time();
    // Bytes one character time apart stay within this gap. At 28800 baud and 10 bits a character
    // that time is about 347.2 us, hence the stamps 1.000347 and 1.000694.
    const pc::Time gap = 2 * ct;
    {
        TraceWriter writer(memory.file());
        writer.byte(pc::seconds(1) + ct, TraceWriter::Direction::FromPc, 0x55, gap);
        writer.byte(pc::seconds(1) + 2 * ct, TraceWriter::Direction::ToPc, 0x55, gap);
        writer.byte(pc::seconds(1) + 3 * ct, TraceWriter::Direction::ToPc, 0x5A, gap);
        // Same direction as the byte before, but almost a second later, so the gap alone starts
        // the new line.
        writer.byte(pc::seconds(2), TraceWriter::Direction::ToPc, 0x00, gap);
        // One byte more than the 16 a line holds. The last one opens a new line stamped with its
        // own time, 16 characters or 5555.6 us after the first, printed as 3.005555 because
        // further digits are cut.
        for (int i = 0; i < 17; ++i)
            writer.byte(pc::seconds(3) + i * ct, TraceWriter::Direction::FromPc, std::uint8_t(i), gap);
        // A note ends the burst still being collected, so the 10 comes out ahead of it.
        writer.note(pc::seconds(4), "format 28800 8N1");
    }
    std::fclose(memory.file());
    EXPECT_EQ(memory.text(),
              "       1.000347 > 55\n"
              "       1.000694 < 55 5a\n"
              "       2.000000 < 00\n"
              "       3.000000 > 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
              "       3.005555 > 10\n"
              "       4.000000 # format 28800 8N1\n");
}

TEST(TraceWriter, FlushWritesABurstOnlyOnceItHasEnded) {
    MemoryFile memory;
    TraceWriter writer(memory.file());
    writer.byte(pc::milliseconds(1), TraceWriter::Direction::ToPc, 0xAA, pc::milliseconds(1));
    // The silence is exactly 1 ms here, equal to the gap, and that does not end the burst yet. At
    // 3 ms it is 2 ms and the line is written.
    writer.flush(pc::milliseconds(2), pc::milliseconds(1));
    EXPECT_EQ(memory.text(), "");  // more may follow
    writer.flush(pc::milliseconds(3), pc::milliseconds(1));
    // Read while the stream is still open, so the flush has to reach the memory buffer and not
    // stop in stdio's.
    EXPECT_EQ(memory.text(), "       0.001000 < aa\n");
    std::fclose(memory.file());
}

// A host line the test drives from the far side.
class FakeHostLine : public HostLine {
public:
    void attach(pc::UartPins* uart) override { pins = uart; }
    void transmit(std::uint8_t byte, const pc::LineFormat&) override { sent.push_back(byte); }
    void format_changed(const pc::LineFormat& f) override { format = f; }
    void modem_control_changed(bool d, bool r) override {
        dtr = d;
        rts = r;
    }
    // An arbitrary number, easy to recognise when the wrapper passes it on.
    int poll_fd() const override { return 42; }
    void service() override { ++services; }
    std::string status() const override { return "fake up"; }
    void say(const std::string& text) { notice(text); }

    pc::UartPins* pins = nullptr;
    std::vector<std::uint8_t> sent;
    pc::LineFormat format{};
    bool dtr = false, rts = false;
    int services = 0;
};

TEST(TraceLine, PassesEverythingThroughAndRecordsItWithVirtualTimes) {
    pc::Scheduler clock;
    test_support::FakeUart uart(clock);
    MemoryFile memory;
    auto inner_owned = std::make_unique<FakeHostLine>();
    // Kept because ownership moves into the trace line below. The reference is good only while
    // that line lives, so it is not used after the block.
    FakeHostLine& inner = *inner_owned;
    std::vector<std::string> notices;
    {
        TraceLine line(std::move(inner_owned), memory.file(), "memory", "/dev/ttyUSB0", clock);
        line.set_notice_sink([&](const std::string& text) { notices.push_back(text); });
        line.attach(&uart);
        // Fatal on failure, since the pins are dereferenced further down.
        ASSERT_NE(inner.pins, nullptr);

        line.format_changed(host::kBoardLineFormat);
        line.modem_control_changed(true, false);
        EXPECT_EQ(inner.format, host::kBoardLineFormat);
        EXPECT_TRUE(inner.dtr);
        EXPECT_FALSE(inner.rts);

        clock.advance_to(pc::milliseconds(5));
        line.transmit(0x81, host::kBoardLineFormat);
        EXPECT_THAT(inner.sent, ElementsAre(0x81));

        clock.advance_to(pc::milliseconds(6));
        // Room is taken away and given back to show that the question reaches the UART each time
        // and is not answered from a stored value.
        uart.room = false;
        EXPECT_FALSE(inner.pins->can_receive());
        uart.room = true;
        EXPECT_TRUE(inner.pins->can_receive());
        EXPECT_EQ(inner.pins->format(), host::kBoardLineFormat);
        // The inner line delivers a byte as if it had come from the far side. It must arrive at
        // the UART and also be recorded as "<".
        inner.pins->receive(0x81, host::kBoardLineFormat);
        EXPECT_THAT(uart.bytes(), ElementsAre(0x81));

        clock.advance_to(pc::milliseconds(7));
        // A notice raised inside has to come out twice: at the sink set on the outer line, and as
        // a "#" line in the trace.
        inner.say("/dev/ttyUSB0: line down (the device hung up), retrying every second");
        EXPECT_EQ(line.poll_fd(), 42);
        EXPECT_EQ(line.status(), "fake up");
        line.service();
        EXPECT_EQ(inner.services, 1);
    }  // the trace line closes its file
    EXPECT_THAT(notices, ElementsAre("/dev/ttyUSB0: line down (the device hung up), retrying every second"));
    EXPECT_EQ(memory.text(),
              "# line trace of /dev/ttyUSB0: virtual time in seconds; > from the PC, < to the PC\n"
              "       0.000000 # format 28800 8N1\n"
              "       0.000000 # DTR on, RTS off\n"
              "       0.005000 > 81\n"
              "       0.006000 < 81\n"
              "       0.007000 # /dev/ttyUSB0: line down (the device hung up), retrying every second\n"
              "       0.007000 # end of trace\n");
}

TEST(TraceLine, AFileThatCannotBeWrittenIsOneClearError) {
    pc::Scheduler clock;
    Result<std::unique_ptr<HostLine>> line =
        TraceLine::open(std::make_unique<FakeHostLine>(), "/nonexistent/dir/trace.txt", "board", clock);
    // An error can be read only from a failed result, so the test stops here if the open
    // succeeded.
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error(), "cannot write the trace /nonexistent/dir/trace.txt: no such file or directory");
}

}  // namespace
}  // namespace host
