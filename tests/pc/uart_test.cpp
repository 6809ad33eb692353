// The UART model against the 8250/16450/16550A register behaviour.

#include "pc/uart.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/line_format.h"

namespace pc {
namespace {

// Register offsets.
constexpr std::uint16_t RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4,
                        LSR = 5, MSR = 6, SCR = 7;

// A line that records what the UART tells it.
class RecordingLine : public SerialLine {
public:
    struct Sent {
        std::uint8_t byte;
        LineFormat format;
        Time at;
    };

    explicit RecordingLine(Scheduler& clock) : clock_(clock) {}

    void attach(UartPins* uart) override { attached = uart; }
    void transmit(std::uint8_t byte, const LineFormat& format) override {
        sent.push_back({byte, format, clock_.now()});
    }
    void format_changed(const LineFormat& format) override { formats.push_back(format); }
    void modem_control_changed(bool dtr, bool rts) override { controls.emplace_back(dtr, rts); }

    UartPins* attached = nullptr;
    std::vector<Sent> sent;
    std::vector<LineFormat> formats;
    std::vector<std::pair<bool, bool>> controls;

private:
    Scheduler& clock_;
};

class UartTest : public ::testing::Test {
protected:
    void make(UartModel model) {
        levels.clear();
        uart = std::make_unique<Uart>(clock, model, [this](bool level) { levels.push_back(level); });
    }
    void SetUp() override { make(UartModel::Uart16450); }

    std::uint8_t reg(std::uint16_t offset) { return uart->read(offset); }
    void put(std::uint16_t offset, std::uint8_t value) { uart->write(offset, value); }

    // Programs the divisor and the line control register the way a driver does.
    void program(std::uint16_t divisor, std::uint8_t lcr) {
        put(LCR, 0x80);
        put(DLL, std::uint8_t(divisor & 0xFF));
        put(DLM, std::uint8_t(divisor >> 8));
        put(LCR, lcr);
    }
    void program_8n1_28800() { program(4, 0x03); }
    // A character in the receiver's own format.
    void arrive(std::uint8_t byte) { uart->receive(byte, uart->format()); }
    void run_for(Time t) { clock.advance_to(clock.now() + t); }

    Scheduler clock;
    std::vector<bool> levels;  // each interrupt line level the UART reported
    std::unique_ptr<Uart> uart;
};

// 10 bits at 28800 baud.
constexpr double kCharTime8N1At28800 = 10.0 * 1e9 / 28800.0;

TEST_F(UartTest, PowerOnState) {
    EXPECT_EQ(reg(IIR), 0x01);
    EXPECT_EQ(reg(LSR), 0x60);
    EXPECT_EQ(reg(IER), 0x00);
    EXPECT_EQ(reg(MCR), 0x00);
    EXPECT_EQ(reg(MSR), 0x00);  // nothing attached: no modem inputs
    EXPECT_TRUE(levels.empty());
    EXPECT_TRUE(uart->can_receive());
}

TEST_F(UartTest, ScratchRegisterHoldsItsValue) {
    put(SCR, 0xA5);
    EXPECT_EQ(reg(SCR), 0xA5);
    put(SCR, 0x00);
    EXPECT_EQ(reg(SCR), 0x00);
}

TEST_F(UartTest, DivisorLatchSharesOffsetsZeroAndOneUnderDlab) {
    RecordingLine line(clock);
    uart->attach(&line);
    put(IER, 0x05);
    put(LCR, 0x83);
    put(DLL, 0x0C);
    put(DLM, 0x01);
    EXPECT_EQ(reg(DLL), 0x0C);
    EXPECT_EQ(reg(DLM), 0x01);
    EXPECT_EQ(reg(LCR), 0x83);
    put(LCR, 0x03);
    EXPECT_EQ(reg(IER), 0x05);  // the latch writes left IER alone
    EXPECT_EQ(uart->divisor(), 0x010C);
    EXPECT_EQ(reg(LSR) & 0x01, 0x00);  // and reading DLL took nothing from the receiver
    run_for(milliseconds(100));
    EXPECT_TRUE(line.sent.empty());  // nor did writing DLL transmit
}

TEST_F(UartTest, BaudRateIs115200OverTheDivisor) {
    struct Case {
        std::uint16_t divisor;
        std::uint32_t baud;
    };
    for (Case c : {Case{1, 115200}, Case{2, 57600}, Case{3, 38400}, Case{4, 28800}, Case{12, 9600},
                   Case{0x180, 300}, Case{0x900, 50}}) {
        program(c.divisor, 0x03);
        EXPECT_EQ(uart->format().baud, c.baud) << "divisor " << c.divisor;
    }
}

TEST_F(UartTest, LineControlSelectsTheFormat) {
    struct Case {
        std::uint8_t lcr;
        int data_bits;
        char parity;
        int stop_bits;
    };
    const Case cases[] = {
        {0x03, 8, 'N', 1}, {0x07, 8, 'N', 2}, {0x1A, 7, 'E', 1}, {0x0A, 7, 'O', 1}, {0x2A, 7, 'M', 1},
        {0x3A, 7, 'S', 1}, {0x1E, 7, 'E', 2}, {0x01, 6, 'N', 1}, {0x04, 5, 'N', 2},
    };
    for (const Case& c : cases) {
        program(4, c.lcr);
        LineFormat f = uart->format();
        EXPECT_EQ(f.data_bits, c.data_bits) << "LCR " << int(c.lcr);
        EXPECT_EQ(f.parity, c.parity) << "LCR " << int(c.lcr);
        EXPECT_EQ(f.stop_bits, c.stop_bits) << "LCR " << int(c.lcr);
        EXPECT_EQ(reg(LCR), c.lcr);
    }
}

TEST_F(UartTest, ByteReachesTheLineOneCharacterTimeAfterTheThrWrite) {
    RecordingLine line(clock);
    uart->attach(&line);
    program_8n1_28800();
    run_for(microseconds(10));
    Time written = clock.now();
    put(THR, 0x5A);
    run_for(microseconds(347));
    EXPECT_TRUE(line.sent.empty());
    run_for(microseconds(1));
    ASSERT_EQ(line.sent.size(), 1u);
    EXPECT_EQ(line.sent[0].byte, 0x5A);
    EXPECT_EQ(line.sent[0].format, k28800_8N1);
    EXPECT_NEAR(double(line.sent[0].at - written), kCharTime8N1At28800, 1.0);
}

TEST_F(UartTest, CharacterTimeCountsStartDataParityAndStopBits) {
    struct Case {
        std::uint16_t divisor;
        std::uint8_t lcr;
        int bits;
    };
    const Case cases[] = {
        {4, 0x03, 10},   // 8N1
        {12, 0x1E, 11},  // 7E2
        {1, 0x00, 7},    // 5N1
        {3, 0x0F, 12},   // 8O2
        {96, 0x02, 9},   // 7N1
    };
    for (const Case& c : cases) {
        make(UartModel::Uart16450);
        RecordingLine line(clock);
        uart->attach(&line);
        program(c.divisor, c.lcr);
        Time written = clock.now();
        put(THR, 0x01);
        clock.advance_to(written + seconds(1));
        ASSERT_EQ(line.sent.size(), 1u);
        double expected = double(c.bits) * 1e9 * c.divisor / 115200.0;
        EXPECT_NEAR(double(line.sent[0].at - written), expected, 1.0) << "LCR " << int(c.lcr);
        uart.reset();
    }
}

TEST_F(UartTest, TransmitterStatusFollowsThrAndShiftRegister) {
    RecordingLine line(clock);
    uart->attach(&line);
    program_8n1_28800();
    Time start = clock.now();
    put(THR, 0x11);
    EXPECT_EQ(reg(LSR) & 0x60, 0x20);  // moved on to the shift register at once
    put(THR, 0x22);
    EXPECT_EQ(reg(LSR) & 0x60, 0x00);  // waits in THR
    clock.advance_to(start + microseconds(348));
    EXPECT_EQ(reg(LSR) & 0x60, 0x20);
    clock.advance_to(start + microseconds(695));
    EXPECT_EQ(reg(LSR) & 0x60, 0x60);
    ASSERT_EQ(line.sent.size(), 2u);
    EXPECT_EQ(line.sent[0].byte, 0x11);
    EXPECT_EQ(line.sent[1].byte, 0x22);
    EXPECT_NEAR(double(line.sent[1].at - start), 2 * kCharTime8N1At28800, 1.0);
}

TEST_F(UartTest, OnlyTheDataBitsGoOut) {
    RecordingLine line(clock);
    uart->attach(&line);
    program(4, 0x1A);  // 7E1
    put(THR, 0xC1);
    run_for(milliseconds(1));
    ASSERT_EQ(line.sent.size(), 1u);
    EXPECT_EQ(line.sent[0].byte, 0x41);
    EXPECT_EQ(line.sent[0].format.parity, 'E');
}

TEST_F(UartTest, ThrWrittenBeforeAnyDivisorWaitsForTheBaudClock) {
    RecordingLine line(clock);
    uart->attach(&line);
    put(LCR, 0x03);
    put(THR, 0x33);
    run_for(seconds(1));
    EXPECT_TRUE(line.sent.empty());
    EXPECT_EQ(reg(LSR) & 0x40, 0x00);
    Time programmed = clock.now();
    put(LCR, 0x83);  // as a driver sets DLAB: keeping the format
    put(DLL, 4);
    put(DLM, 0);
    put(LCR, 0x03);
    run_for(milliseconds(1));
    ASSERT_EQ(line.sent.size(), 1u);
    EXPECT_NEAR(double(line.sent[0].at - programmed), kCharTime8N1At28800, 1.0);
}

TEST_F(UartTest, SettingIerThreBitWithThrEmptyRaisesTheRequestAtOnce) {
    put(MCR, 0x08);
    put(IER, 0x02);
    EXPECT_EQ(reg(IIR), 0x02);  // this read clears the request
    EXPECT_EQ(reg(IIR), 0x01);
    put(IER, 0x02);  // written again while THR is still empty
    EXPECT_EQ(reg(IIR), 0x02);
    put(IER, 0x00);
    put(IER, 0x02);
    EXPECT_EQ(levels, (std::vector<bool>{true, false, true, false, true}));
    EXPECT_EQ(reg(IIR), 0x02);
}

TEST_F(UartTest, NoThreRequestWhileThrHoldsAByte) {
    program_8n1_28800();
    put(THR, 0x01);  // to the shift register
    put(THR, 0x02);  // stays in THR
    put(IER, 0x02);
    EXPECT_EQ(reg(IIR), 0x01);
}

TEST_F(UartTest, WritingThrClearsThreUntilThrEmptiesAgain) {
    put(MCR, 0x08);
    program_8n1_28800();
    put(IER, 0x02);
    ASSERT_EQ(reg(LSR) & 0x20, 0x20);
    put(THR, 0x01);  // the shift register takes it and THR is empty again
    EXPECT_TRUE(uart->irq_level());
    put(THR, 0x02);  // THR full: nothing pending
    EXPECT_FALSE(uart->irq_level());
    EXPECT_EQ(reg(IIR), 0x01);
    run_for(microseconds(348));  // first character done, the second moves on
    EXPECT_TRUE(uart->irq_level());
    EXPECT_EQ(reg(IIR), 0x02);
}

TEST_F(UartTest, IirReportsSourcesByPriorityAndEachClearsByItsOwnRule) {
    put(MCR, 0x08);
    put(IER, 0x0F);  // THR empty: THRE pending
    program_8n1_28800();
    arrive(0x11);
    arrive(0x22);  // overrun
    uart->set_modem_inputs({.cts = true});
    EXPECT_EQ(reg(IIR), 0x06);
    EXPECT_EQ(reg(IIR), 0x06);  // reading IIR leaves line status pending
    reg(LSR);
    EXPECT_EQ(reg(IIR), 0x04);
    EXPECT_EQ(reg(IIR), 0x04);
    EXPECT_EQ(reg(RBR), 0x22);
    EXPECT_EQ(reg(IIR), 0x02);  // reported, so this read clears it
    EXPECT_EQ(reg(IIR), 0x00);
    EXPECT_EQ(reg(IIR), 0x00);
    EXPECT_EQ(reg(MSR) & 0x0F, 0x01);
    EXPECT_EQ(reg(IIR), 0x01);
    EXPECT_EQ(levels, (std::vector<bool>{true, false}));  // one level, high throughout
}

TEST_F(UartTest, ReadingIirDoesNotClearAThreRequestItDidNotReport) {
    put(IER, 0x03);
    program_8n1_28800();
    arrive(0x7E);
    EXPECT_EQ(reg(IIR), 0x04);
    EXPECT_EQ(reg(IIR), 0x04);
    reg(RBR);
    EXPECT_EQ(reg(IIR), 0x02);
    EXPECT_EQ(reg(IIR), 0x01);
}

TEST_F(UartTest, SourceInterruptsOnlyWithItsEnableBit) {
    struct Case {
        std::uint8_t ier;
        std::uint8_t iir;
    };
    for (Case c : {Case{0x00, 0x01}, Case{0x01, 0x04}, Case{0x02, 0x02}, Case{0x04, 0x06}, Case{0x08, 0x00},
                   Case{0x0A, 0x02}, Case{0x09, 0x04}}) {
        make(UartModel::Uart16450);
        put(MCR, 0x08);
        program_8n1_28800();
        arrive(0x01);
        arrive(0x02);
        uart->set_modem_inputs({.dsr = true});
        put(IER, c.ier);
        EXPECT_EQ(uart->irq_level(), c.ier != 0) << "IER " << int(c.ier);
        EXPECT_EQ(reg(IIR), c.iir) << "IER " << int(c.ier);
        EXPECT_EQ(reg(IER), c.ier);
    }
}

TEST_F(UartTest, ByteArrivingWhileRbrIsFullOverwritesItAndSetsOverrun) {
    program_8n1_28800();
    arrive(0x11);
    EXPECT_FALSE(uart->can_receive());
    EXPECT_EQ(reg(LSR), 0x61);
    arrive(0x22);
    EXPECT_EQ(reg(LSR), 0x63);
    EXPECT_EQ(reg(LSR), 0x61);  // overrun cleared by the read
    EXPECT_EQ(reg(RBR), 0x22);
    EXPECT_EQ(reg(LSR), 0x60);
    EXPECT_TRUE(uart->can_receive());
    arrive(0x33);
    EXPECT_EQ(reg(LSR), 0x61);  // no overrun once RBR was read
    EXPECT_EQ(reg(RBR), 0x33);
}

TEST_F(UartTest, ReceivedByteKeepsOnlyTheDataBits) {
    program(4, 0x02);  // 7N1
    arrive(0xFF);
    EXPECT_EQ(reg(RBR), 0x7F);
}

TEST_F(UartTest, ByteSentAtAnotherRateArrivesGarbledWithFramingError) {
    put(MCR, 0x08);
    put(IER, 0x04);
    program_8n1_28800();
    LineFormat at_9600{9600, 8, 'N', 1};
    uart->receive(0x55, at_9600);
    std::uint8_t lsr = reg(LSR);
    EXPECT_EQ(lsr & 0x09, 0x09);  // data ready, framing error
    EXPECT_EQ(reg(LSR) & 0x89, 0x01);  // the error was reported once; no FIFO error bit
    EXPECT_NE(reg(RBR), 0x55);
    EXPECT_EQ(levels, (std::vector<bool>{true, false}));  // line status, cleared by the LSR read
}

TEST_F(UartTest, EighthDataBitIsTakenAsParityByA7E1Receiver) {
    program(4, 0x1A);  // 7E1
    LineFormat sent_8n1{28800, 8, 'N', 1};
    uart->receive(0x55, sent_8n1);  // bit 7 clear: matches the even parity of 0x55
    EXPECT_EQ(reg(LSR) & 0x0C, 0x08);
    EXPECT_EQ(reg(RBR), 0x55);
    uart->receive(0xD5, sent_8n1);  // bit 7 set: parity error
    EXPECT_EQ(reg(LSR) & 0x0C, 0x0C);
    EXPECT_EQ(reg(RBR), 0x55);
}

TEST_F(UartTest, LoopbackMapsModemControlOntoModemStatus) {
    struct Case {
        std::uint8_t mcr;
        std::uint8_t lines;
        std::uint8_t deltas;
    };
    const Case cases[] = {
        {0x11, 0x20, 0x02},  // DTR -> DSR
        {0x12, 0x10, 0x01},  // RTS -> CTS
        {0x14, 0x40, 0x00},  // OUT1 -> RI; only its trailing edge is flagged
        {0x18, 0x80, 0x08},  // OUT2 -> DCD
        {0x1F, 0xF0, 0x0B},
        {0x10, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        make(UartModel::Uart16450);
        put(MCR, c.mcr);
        EXPECT_EQ(reg(MSR), c.lines | c.deltas) << "MCR " << int(c.mcr);
        EXPECT_EQ(reg(MSR), c.lines) << "MCR " << int(c.mcr);  // change bits cleared by the read
    }
}

TEST_F(UartTest, LoopbackRiTrailingEdgeAndModemStatusInterrupt) {
    put(IER, 0x08);
    put(MCR, 0x1C);  // OUT1, OUT2, loopback
    EXPECT_EQ(reg(IIR), 0x00);  // DCD changed
    EXPECT_EQ(reg(MSR), 0xC8);
    EXPECT_EQ(reg(IIR), 0x01);
    put(MCR, 0x18);  // OUT1 off
    EXPECT_EQ(reg(IIR), 0x00);
    EXPECT_EQ(reg(MSR), 0x84);
}

TEST_F(UartTest, LoopbackFeedsTheReceiverAndNothingGoesOut) {
    RecordingLine line(clock);
    uart->attach(&line);
    program_8n1_28800();
    put(MCR, 0x03);
    put(MCR, 0x1B);  // loopback with DTR, RTS, OUT2
    put(IER, 0x01);
    put(THR, 0xA7);
    uart->receive(0x12, uart->format());  // the outside line is not heard
    EXPECT_EQ(reg(LSR) & 0x01, 0x00);
    run_for(microseconds(348));
    EXPECT_TRUE(line.sent.empty());
    EXPECT_EQ(reg(IIR), 0x04);
    EXPECT_FALSE(uart->irq_level());  // OUT2 is held inactive in loopback
    EXPECT_EQ(reg(RBR), 0xA7);
    // The connector's DTR and RTS go inactive in loopback.
    ASSERT_GE(line.controls.size(), 2u);
    EXPECT_EQ(line.controls[line.controls.size() - 2], std::make_pair(true, true));
    EXPECT_EQ(line.controls.back(), std::make_pair(false, false));
    put(MCR, 0x0B);
    EXPECT_EQ(line.controls.back(), std::make_pair(true, true));
    put(THR, 0x3C);
    run_for(microseconds(348));
    ASSERT_EQ(line.sent.size(), 1u);
    EXPECT_EQ(line.sent[0].byte, 0x3C);
}

// In loopback the OUT2 pin is forced inactive (its bit shows as DCD in MSR
// instead), so an AT-style card, whose IRQ driver OUT2 enables, delivers no
// interrupt; leaving loopback with OUT2 set lets the pending one out.
TEST_F(UartTest, LoopbackHoldsOut2InactiveSoNoInterruptLeavesTheCard) {
    put(MCR, 0x18);  // OUT2, loopback
    put(IER, 0x02);  // THR empty: pending inside the chip at once
    EXPECT_FALSE(uart->irq_level());
    EXPECT_EQ(reg(MSR) & 0x80, 0x80);
    put(MCR, 0x08);  // OUT2 only
    EXPECT_TRUE(uart->irq_level());
    EXPECT_EQ(reg(IIR), 0x02);
}

TEST_F(UartTest, BreakIsIgnoredAndToldOnce) {
    std::vector<std::string> told;
    uart->set_report([&](const char* what) { told.push_back(what); });
    program_8n1_28800();
    put(LCR, 0x43);  // 8N1 with break
    put(LCR, 0x03);
    put(LCR, 0x43);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("break"), std::string::npos);
    EXPECT_EQ(uart->format(), k28800_8N1);  // the format is as without it
}

TEST_F(UartTest, Out2GatesTheInterruptOutput) {
    put(IER, 0x02);
    EXPECT_EQ(reg(IIR) & 0x01, 0x00);  // pending (and now cleared by the read)
    put(IER, 0x02);
    EXPECT_TRUE(levels.empty());
    put(MCR, 0x08);
    EXPECT_EQ(levels, std::vector<bool>{true});
    put(MCR, 0x00);
    EXPECT_EQ(levels, (std::vector<bool>{true, false}));
    put(MCR, 0x0B);
    EXPECT_EQ(levels, (std::vector<bool>{true, false, true}));
    reg(IIR);
    EXPECT_EQ(levels, (std::vector<bool>{true, false, true, false}));
}

TEST_F(UartTest, InterruptLevelIsReportedOnlyWhenItChanges) {
    put(MCR, 0x08);
    put(IER, 0x03);  // THRE
    program_8n1_28800();
    arrive(0x01);    // received data as well: still one level
    reg(RBR);
    EXPECT_EQ(levels, std::vector<bool>{true});
    reg(IIR);
    EXPECT_EQ(levels, (std::vector<bool>{true, false}));
}

TEST_F(UartTest, AttachedLineAssertsCtsDsrDcd) {
    RecordingLine line(clock);
    uart->attach(&line);
    EXPECT_EQ(line.attached, uart.get());
    EXPECT_EQ(reg(MSR), 0xB0 | 0x0B);
    EXPECT_EQ(reg(MSR), 0xB0);
    uart->attach(nullptr);
    EXPECT_EQ(line.attached, nullptr);
    EXPECT_EQ(reg(MSR), 0x0B);
}

TEST_F(UartTest, ModemInputChangesSetTheChangeBits) {
    put(MCR, 0x08);
    put(IER, 0x08);
    uart->set_modem_inputs({.cts = true, .dsr = true, .ri = true, .dcd = true});
    EXPECT_EQ(reg(MSR), 0xF0 | 0x0B);  // RI's leading edge sets no change bit
    uart->set_modem_inputs({.cts = true, .dsr = true, .ri = false, .dcd = true});
    EXPECT_EQ(reg(IIR), 0x00);
    EXPECT_EQ(reg(MSR), 0xB4);
    uart->set_modem_inputs({.cts = true, .dsr = true, .ri = false, .dcd = false});
    EXPECT_TRUE(uart->irq_level());
    EXPECT_EQ(reg(MSR), 0x38);
    EXPECT_FALSE(uart->irq_level());
}

TEST_F(UartTest, LineHearsOfFormatAndModemControlChanges) {
    RecordingLine line(clock);
    uart->attach(&line);
    ASSERT_EQ(line.formats.size(), 1u);  // the format at attachment
    ASSERT_EQ(line.controls.size(), 1u);
    EXPECT_EQ(line.controls[0], std::make_pair(false, false));
    program_8n1_28800();
    EXPECT_EQ(line.formats.back(), k28800_8N1);
    std::size_t seen = line.formats.size();
    put(LCR, 0x03);
    put(LCR, 0x83);  // DLAB alone changes no format
    put(LCR, 0x03);
    EXPECT_EQ(line.formats.size(), seen);
    put(LCR, 0x07);
    EXPECT_EQ(line.formats.back().stop_bits, 2);
    put(MCR, 0x01);
    put(MCR, 0x03);
    put(MCR, 0x0B);  // OUT2 is not on the connector
    put(MCR, 0x0A);
    EXPECT_EQ(line.controls, (std::vector<std::pair<bool, bool>>{
                                 {false, false}, {true, false}, {true, true}, {false, true}}));
}

// --- Models without FIFO control, and the 16550A's FIFOs ---

TEST_F(UartTest, WithoutFifoControlBasePlusTwoWritesDoNothing) {
    struct Case {
        UartModel model;
        bool write_fcr;
    };
    for (Case c : {Case{UartModel::Uart8250, true}, Case{UartModel::Uart16450, true},
                   Case{UartModel::Uart16550A, false}}) {
        make(c.model);
        if (c.write_fcr) put(FCR, 0xC7);
        put(IER, 0x01);
        EXPECT_EQ(reg(IIR), 0x01);
        program_8n1_28800();
        arrive(0x01);
        EXPECT_EQ(reg(IIR), 0x04);
        arrive(0x02);
        EXPECT_EQ(reg(LSR) & 0x03, 0x03);  // a single RBR: overrun
        EXPECT_EQ(reg(RBR), 0x02);
    }
}

class Uart16550Test : public UartTest {
protected:
    void SetUp() override {
        make(UartModel::Uart16550A);
        program_8n1_28800();
    }
};

TEST_F(Uart16550Test, FifoModeIirValuesCarryBits7And6) {
    put(MCR, 0x08);
    put(FCR, 0x41);  // FIFO on, trigger 4
    EXPECT_EQ(reg(IIR), 0xC1);
    put(IER, 0x0F);
    uart->set_modem_inputs({.cts = true});
    uart->receive(0x55, LineFormat{9600, 8, 'N', 1});  // framing error, below the trigger
    run_for(4 * microseconds(348));
    EXPECT_EQ(reg(IIR), 0xC6);
    reg(LSR);
    EXPECT_EQ(reg(IIR), 0xCC);
    reg(RBR);
    EXPECT_EQ(reg(IIR), 0xC2);
    EXPECT_EQ(reg(IIR), 0xC0);
    reg(MSR);
    EXPECT_EQ(reg(IIR), 0xC1);
    for (int i = 0; i < 4; ++i) arrive(std::uint8_t(i));
    EXPECT_EQ(reg(IIR), 0xC4);
}

TEST_F(Uart16550Test, ReceivedDataInterruptAtTheTriggerLevel) {
    struct Case {
        std::uint8_t fcr;
        int trigger;
    };
    for (Case c : {Case{0x01, 1}, Case{0x41, 4}, Case{0x81, 8}, Case{0xC1, 14}}) {
        make(UartModel::Uart16550A);
        program_8n1_28800();
        put(FCR, c.fcr);
        put(IER, 0x01);
        for (int i = 0; i < c.trigger - 1; ++i) arrive(std::uint8_t(i));
        EXPECT_EQ(reg(IIR), 0xC1) << "trigger " << c.trigger;
        arrive(0x99);
        EXPECT_EQ(reg(IIR), 0xC4) << "trigger " << c.trigger;
        EXPECT_EQ(reg(IIR), 0xC4) << "trigger " << c.trigger;
        reg(RBR);
        EXPECT_EQ(reg(IIR), 0xC1) << "trigger " << c.trigger;  // below the trigger again
    }
}

TEST_F(Uart16550Test, CharacterTimeoutAfterFourIdleCharacterTimes) {
    const double char_time = kCharTime8N1At28800;
    put(FCR, 0x81);  // trigger 8
    put(IER, 0x01);
    arrive(0x01);
    run_for(microseconds(1000));
    arrive(0x02);  // restarts the timer
    Time last = clock.now();
    clock.advance_to(last + Time(4 * char_time) - microseconds(1));
    EXPECT_EQ(reg(IIR), 0xC1);
    clock.advance_to(last + Time(4 * char_time) + microseconds(1));
    EXPECT_EQ(reg(IIR), 0xCC);
    EXPECT_EQ(reg(RBR), 0x01);  // clears the timeout and restarts the timer
    Time read = clock.now();
    EXPECT_EQ(reg(IIR), 0xC1);
    clock.advance_to(read + Time(4 * char_time) + microseconds(1));
    EXPECT_EQ(reg(IIR), 0xCC);
    EXPECT_EQ(reg(RBR), 0x02);
    run_for(milliseconds(10));
    EXPECT_EQ(reg(IIR), 0xC1);  // an empty FIFO times out never
}

TEST_F(Uart16550Test, FullFifoKeepsItsContentsAndSetsOverrun) {
    put(FCR, 0x01);
    for (int i = 0; i < 16; ++i) arrive(std::uint8_t(0x40 + i));
    EXPECT_FALSE(uart->can_receive());
    EXPECT_EQ(reg(LSR) & 0x03, 0x01);
    arrive(0xEE);
    EXPECT_EQ(reg(LSR) & 0x03, 0x03);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(reg(RBR), 0x40 + i);
    EXPECT_EQ(reg(LSR) & 0x01, 0x00);
}

TEST_F(Uart16550Test, ErrorShowsWhenItsCharacterReachesTheTop) {
    put(FCR, 0x01);
    arrive(0x01);
    uart->receive(0x55, LineFormat{9600, 8, 'N', 1});
    EXPECT_EQ(reg(LSR) & 0x88, 0x80);  // an erroneous byte is in the FIFO, not yet at the top
    reg(RBR);
    EXPECT_EQ(reg(LSR) & 0x88, 0x88);
    reg(RBR);
    reg(LSR);  // no erroneous byte left: this read ends the FIFO error
    EXPECT_EQ(reg(LSR) & 0x88, 0x00);
}

TEST_F(Uart16550Test, FcrResetsAndEnableChangesClearTheFifos) {
    put(FCR, 0x01);
    for (int i = 0; i < 3; ++i) arrive(std::uint8_t(i));
    put(FCR, 0x03);  // clear the receive FIFO
    EXPECT_EQ(reg(LSR) & 0x01, 0x00);
    arrive(0x10);
    arrive(0x11);
    put(FCR, 0x00);  // FIFO off: cleared, and back to a single RBR
    EXPECT_EQ(reg(LSR) & 0x01, 0x00);
    EXPECT_EQ(reg(IIR), 0x01);
    arrive(0x12);
    arrive(0x13);
    EXPECT_EQ(reg(LSR) & 0x03, 0x03);
}

TEST_F(Uart16550Test, TransmitFifoSendsEveryByteAndThenRaisesThre) {
    RecordingLine line(clock);
    uart->attach(&line);
    put(FCR, 0x01);
    put(MCR, 0x08);
    Time start = clock.now();
    for (int i = 0; i < 17; ++i) put(THR, std::uint8_t(0x20 + i));  // shift register + 16
    put(IER, 0x02);
    EXPECT_EQ(reg(IIR), 0xC1);
    EXPECT_EQ(reg(LSR) & 0x60, 0x00);
    clock.advance_to(start + Time(16 * kCharTime8N1At28800) + 1);
    EXPECT_EQ(reg(LSR) & 0x60, 0x20);  // the last byte is in the shift register
    EXPECT_EQ(reg(IIR), 0xC2);
    run_for(milliseconds(1));
    ASSERT_EQ(line.sent.size(), 17u);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(line.sent[std::size_t(i)].byte, 0x20 + i);
    EXPECT_EQ(reg(LSR) & 0x60, 0x60);
}

TEST_F(Uart16550Test, TransmitFifoResetLeavesTheShiftRegisterGoing) {
    RecordingLine line(clock);
    uart->attach(&line);
    put(FCR, 0x01);
    for (int i = 0; i < 3; ++i) put(THR, std::uint8_t(i));
    put(FCR, 0x05);
    EXPECT_EQ(reg(LSR) & 0x60, 0x20);
    run_for(milliseconds(5));
    ASSERT_EQ(line.sent.size(), 1u);
    EXPECT_EQ(line.sent[0].byte, 0x00);
}

}  // namespace
}  // namespace pc
