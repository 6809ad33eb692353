/*
 * Checks the Telnet layer that carries serial data and COM port settings over one byte stream,
 * from single escaped bytes up to a negotiating client. The encoding tests fix the bytes sent, and
 * the decoding tests cut streams at awkward places to show that state survives between feeds. The
 * client tests play the server by hand: they call start, feed in the server's answers, and compare
 * the replies and the outgoing settings byte for byte. Order matters there, since port settings
 * are held back until the server has agreed to COM port control.
 */
#include "host/lines/rfc2217.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "host/lines/board_line.h"

namespace host::telnet {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Short names for the protocol bytes, so the expected streams below read as they appear on the
// wire.
constexpr std::uint8_t IAC = kIac, SB = kSb, SE = kSe, WILL = kWill, WONT = kWont, DO = kDo, DONT = kDont;
constexpr std::uint8_t CPO = kComPortOption;
// An option the client does not support, used to provoke a refusal.
constexpr std::uint8_t kEcho = 1;

// Frames a COM port command by hand, independently of the encoder under test. The value is copied
// as it is, so a caller must double any 0xFF byte itself.
Bytes command(std::uint8_t code, Bytes value) {
    Bytes out{IAC, SB, CPO, code};
    out.insert(out.end(), value.begin(), value.end());
    out.insert(out.end(), {IAC, SE});
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// --- Encoding ---

TEST(TelnetEncode, DoublesOnlyTheIacByte) {
    Bytes out;
    // 0xFE and 0xF0 also have meanings after an IAC, yet as plain data they stay single. Only the
    // two 0xFF bytes double, so six bytes become eight.
    for (std::uint8_t b : std::to_array<std::uint8_t>({0x00, 0x41, 0xFE, 0xFF, 0xF0, 0xFF})) append_escaped(out, b);
    EXPECT_THAT(out, ElementsAre(0x00, 0x41, 0xFE, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF));
}

TEST(TelnetEncode, ComPortCommandEscapesItsValue) {
    Bytes out;
    // The value's two 0xFF bytes become four, while the IAC of the closing IAC SE stays single,
    // which is how a receiver tells the end from data.
    append_com_port_command(out, kSetBaudRate, {0x00, 0x00, 0xFF, 0xFF});
    EXPECT_THAT(out, ElementsAre(IAC, SB, CPO, kSetBaudRate, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, IAC, SE));
}

// --- Decoding ---

struct Decoded {
    Bytes data;
    std::vector<Decoder::Command> commands;
};

// One decoder sees all the pieces, so an escape or command cut at a boundary must be finished by a
// later feed. The piece size must not be zero, or the loop would never advance.
Decoded decode_in_pieces(const Bytes& stream, std::size_t piece) {
    Decoder decoder;
    Decoded result;
    for (std::size_t i = 0; i < stream.size(); i += piece)
        decoder.feed(stream.data() + i, std::min(piece, stream.size() - i), result.data, result.commands);
    return result;
}

TEST(TelnetDecode, SeparatesDataFromCommandsHoweverTheStreamIsSplit) {
    Bytes stream = concat({{0x10, IAC, IAC, 0x20},
                           {IAC, DO, CPO},
                           {0x30},
                           command(kServerReply + kSetBaudRate, {0x00, 0x00, 0x70, 0x80}),
                           {IAC, 241 /* NOP */, 0xFF - 1, IAC, IAC}});
    // Size 1 parts every IAC from the byte after it, and the other sizes move the cuts around. The
    // result must be the same as for the whole stream. The 0xFE after NOP has to come out as data,
    // because NOP takes no option byte.
    for (std::size_t piece : {stream.size(), std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(5)}) {
        SCOPED_TRACE(piece);
        Decoded d = decode_in_pieces(stream, piece);
        EXPECT_THAT(d.data, ElementsAre(0x10, 0xFF, 0x20, 0x30, 0xFE, 0xFF));
        ASSERT_EQ(d.commands.size(), 3u);
        EXPECT_EQ(d.commands[0], (Decoder::Command{DO, CPO, {}}));
        // The payload starts with the command code, and a server's reply code is the client's plus
        // 100, so the reply to code 1 is 101.
        EXPECT_EQ(d.commands[1], (Decoder::Command{SB, CPO, {101, 0x00, 0x00, 0x70, 0x80}}));
        EXPECT_EQ(d.commands[2].verb, 241);
    }
}

TEST(TelnetDecode, UnescapesIacInsideASubnegotiation) {
    // The four 0xFF bytes are two escaped ones, so the payload is the code and a four-byte value.
    Bytes stream = command(kServerReply + kSetBaudRate, {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    Decoded d = decode_in_pieces(stream, 1);
    EXPECT_THAT(d.data, IsEmpty());
    ASSERT_EQ(d.commands.size(), 1u);
    EXPECT_THAT(d.commands[0].payload, ElementsAre(101, 0x00, 0x00, 0xFF, 0xFF));
}

TEST(TelnetDecode, ASubnegotiationBrokenOffByACommandYieldsThatCommand) {
    // No IAC SE arrives here. The IAC WILL drops the unfinished payload and is read as a command
    // of its own, after which 0x42 is ordinary data again.
    Bytes stream{IAC, SB, CPO, 101, 0x01, IAC, WILL, kBinary, 0x42};
    Decoded d = decode_in_pieces(stream, 1);
    ASSERT_EQ(d.commands.size(), 1u);
    EXPECT_EQ(d.commands[0], (Decoder::Command{WILL, kBinary, {}}));
    EXPECT_THAT(d.data, ElementsAre(0x42));
}

TEST(TelnetDecode, AnOverlongSubnegotiationIsCutAndTheStreamRecovers) {
    Bytes stream{IAC, SB, CPO};
    // Far more than the decoder keeps. The excess is dropped rather than leaking into the data,
    // and the command is still reported once its IAC SE arrives.
    stream.insert(stream.end(), 1000, 0x07);
    stream.insert(stream.end(), {IAC, SE, 0x55});
    Decoded d = decode_in_pieces(stream, 7);
    ASSERT_EQ(d.commands.size(), 1u);
    EXPECT_EQ(d.commands[0].payload.size(), Decoder::kMaxSubnegotiation);
    EXPECT_THAT(d.data, ElementsAre(0x55));
}

// --- The COM port client ---

class ComPortClientTest : public ::testing::Test {
protected:
    // Returns only the reply to this call, while line data piles up in data_ across calls.
    Bytes receive(const Bytes& from_server) {
        Bytes data, reply;
        client_.receive(from_server.data(), from_server.size(), data, reply);
        data_.insert(data_.end(), data.begin(), data.end());
        return reply;
    }

    ComPortClient client_;
    Bytes data_;
};

TEST_F(ComPortClientTest, StartOffersBinaryGoAheadSuppressionAndComPortControl) {
    EXPECT_THAT(client_.start(), ElementsAre(IAC, WILL, kBinary, IAC, DO, kBinary, IAC, WILL, kSuppressGoAhead, IAC,
                                             DO, kSuppressGoAhead, IAC, WILL, CPO));
    EXPECT_FALSE(client_.com_port_enabled());
}

// These are the server's answers to start's own requests. Replying to them again could set both
// ends acknowledging each other forever.
TEST_F(ComPortClientTest, AcceptingWhatItAskedForNeedsNoAnswer) {
    client_.start();
    EXPECT_THAT(receive({IAC, DO, kBinary, IAC, WILL, kBinary, IAC, WILL, kSuppressGoAhead, IAC, DO, kSuppressGoAhead}),
                IsEmpty());
}

// In the second exchange the first DO merely confirms start's offer and gets no reply, so the
// expected answers begin with the WONT for the withdrawal.
TEST_F(ComPortClientTest, RefusesWhatItDoesNotSupportAndAgreesToUnaskedOptionsItHas) {
    client_.start();
    // The server offers to echo, asks us for an option we lack, and offers
    // COM port control from its own side, which is ours to do.
    EXPECT_THAT(receive({IAC, WILL, kEcho, IAC, DO, 24, IAC, WILL, CPO}),
                ElementsAre(IAC, DONT, kEcho, IAC, WONT, 24, IAC, DONT, CPO));
    // It withdrew binary, then asks for it again: we agree once more.
    EXPECT_THAT(receive({IAC, DO, kBinary, IAC, DONT, kBinary, IAC, DO, kBinary}),
                ElementsAre(IAC, WONT, kBinary, IAC, WILL, kBinary));
    // Refusing what is already off needs no answer.
    EXPECT_THAT(receive({IAC, WONT, kEcho, IAC, DONT, 24}), IsEmpty());
}

TEST_F(ComPortClientTest, SendsThePortSettingsOnceTheServerAgrees) {
    client_.start();
    Bytes early;
    // The settings are remembered, not lost: the agreement below sends them in its reply, after
    // the flow control command. The rate travels high byte first, 0x70 * 256 + 0x80 = 28800.
    client_.set_port(host::kBoardLineFormat, true, true, early);
    EXPECT_THAT(early, IsEmpty());  // not before the server agreed
    Bytes reply = receive({IAC, DO, CPO});
    EXPECT_TRUE(client_.com_port_enabled());
    EXPECT_THAT(reply, ElementsAreArray(concat({
                           command(kSetControl, {kNoFlowControl}),
                           command(kSetBaudRate, {0x00, 0x00, 0x70, 0x80}),  // 28800
                           command(kSetDataSize, {8}),
                           command(kSetParity, {1}),
                           command(kSetStopSize, {1}),
                           command(kSetControl, {kDtrOn}),
                           command(kSetControl, {kRtsOn}),
                       })));
}

TEST_F(ComPortClientTest, AfterwardsSendsOnlyWhatChanged) {
    client_.start();
    receive({IAC, DO, CPO});
    Bytes out;
    client_.set_port(host::kBoardLineFormat, false, false, out);
    // Drops the first, full set of settings, so the next check sees only what a repeated call
    // adds.
    out.clear();
    client_.set_port(host::kBoardLineFormat, false, false, out);
    EXPECT_THAT(out, IsEmpty());
    // Only the rate and DTR differ from the last call, so data size, parity, stop bits and RTS are
    // not sent again. 9600 is 0x2580.
    client_.set_port({9600, 8, 'N', 1}, true, false, out);
    EXPECT_THAT(out, ElementsAreArray(concat({command(kSetBaudRate, {0x00, 0x00, 0x25, 0x80}),
                                              command(kSetControl, {kDtrOn})})));
}

TEST_F(ComPortClientTest, MapsParityAndStopBitsToTheirCodes) {
    struct Case {
        pc::LineFormat format;
        std::uint8_t parity;
        std::uint8_t stop;
    };
    const Case cases[] = {
        {{1200, 7, 'E', 1}, 3, 1}, {{1200, 7, 'O', 2}, 2, 2}, {{1200, 8, 'M', 1}, 4, 1},
        {{1200, 8, 'S', 1}, 5, 1}, {{1200, 5, 'N', 2}, 1, 3},  // 1.5 stop bits with five data bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.parity);
        // A new client for each case, because one that had already sent settings would leave out
        // the unchanged ones and the full list would not match.
        ComPortClient client;
        client.start();
        Bytes data, reply;
        Bytes agree{IAC, DO, CPO};
        client.receive(agree.data(), agree.size(), data, reply);
        Bytes out;
        client.set_port(c.format, false, false, out);
        // The flow control command is not expected here: it goes out with the reply to the
        // agreement, which came before set_port. 1200 is 0x04B0.
        EXPECT_THAT(out, ElementsAreArray(concat({command(kSetBaudRate, {0x00, 0x00, 0x04, 0xB0}),
                                                  command(kSetDataSize, {std::uint8_t(c.format.data_bits)}),
                                                  command(kSetParity, {c.parity}),
                                                  command(kSetStopSize, {c.stop}),
                                                  command(kSetControl, {kDtrOff}),
                                                  command(kSetControl, {kRtsOff})})));
    }
}

// With a zero rate the data size, parity and stop bits are held back along with it.
TEST_F(ComPortClientTest, NoRateIsSentBeforeTheDivisorIsProgrammed) {
    client_.start();
    receive({IAC, DO, CPO});
    Bytes out;
    client_.set_port({0, 8, 'N', 1}, false, false, out);
    // A zero rate would ask the server for its own; only the modem lines go.
    EXPECT_THAT(out, ElementsAreArray(concat({command(kSetControl, {kDtrOff}), command(kSetControl, {kRtsOff})})));
}

// The reported rate is picked up even though the server never agreed to COM port control in this
// test.
TEST_F(ComPortClientTest, LineDataPassesThroughAndRepliesAreNotData) {
    client_.start();
    Bytes reply = receive(concat({{0x55, IAC, IAC},
                                  command(kServerReply + kSetBaudRate, {0x00, 0x00, 0x70, 0x80}),
                                  {IAC, SB, CPO, 107, 0x30, IAC, SE},  // a modem state notification
                                  {0x5A}}));
    EXPECT_THAT(reply, IsEmpty());
    EXPECT_THAT(data_, ElementsAre(0x55, 0xFF, 0x5A));
    EXPECT_EQ(client_.server_baud(), 28800u);
}

TEST_F(ComPortClientTest, WarnsOnceWhenTheServerAppliesAnotherRate) {
    client_.start();
    receive({IAC, DO, CPO});
    Bytes out;
    client_.set_port(host::kBoardLineFormat, true, true, out);
    // 0x4B00 is 19200, which differs from the 28800 just requested. Reading the warning clears it,
    // and the later reply with the matching rate raises no new one.
    receive(command(kServerReply + kSetBaudRate, {0x00, 0x00, 0x4B, 0x00}));  // 19200
    EXPECT_EQ(client_.take_warning(), "the server set 19200 baud instead of 28800");
    EXPECT_EQ(client_.take_warning(), "");
    receive(command(kServerReply + kSetBaudRate, {0x00, 0x00, 0x70, 0x80}));
    EXPECT_EQ(client_.take_warning(), "");
}

// Encoding needs no client object and appends to the output, so successive calls build up one
// stream.
TEST(ComPortClientEncode, EscapesLineData) {
    Bytes out;
    ComPortClient::encode(0xFF, out);
    ComPortClient::encode(0x00, out);
    EXPECT_THAT(out, ElementsAre(0xFF, 0xFF, 0x00));
}

}  // namespace
}  // namespace host::telnet
