#pragma once

// The telnet side of a network serial server: line data with 0xFF doubled,
// option negotiation, and the COM-PORT-OPTION commands that carry a serial
// port's settings and modem lines to the server.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "pc/serial_line.h"

namespace host::telnet {

constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kIac = 255;

constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPortOption = 44;

// COM-PORT-OPTION commands, client to server; the server answers with the
// same code plus kServerReply.
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kServerReply = 100;

// SET-CONTROL values.
constexpr std::uint8_t kNoFlowControl = 1;
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kRtsOff = 12;

using Bytes = std::vector<std::uint8_t>;

// Appends a data byte, doubled when it is 0xFF.
void append_escaped(Bytes& out, std::uint8_t byte);
// Appends IAC `verb` `option`.
void append_negotiation(Bytes& out, std::uint8_t verb, std::uint8_t option);
// Appends IAC SB COM-PORT-OPTION `command` `value`... IAC SE, the value escaped.
void append_com_port_command(Bytes& out, std::uint8_t command, std::initializer_list<std::uint8_t> value);

// Splits what a telnet peer sends into line data and commands. The state
// carries over from one call to the next, so a sequence split across reads
// is still recognised.
class Decoder {
public:
    // Longest subnegotiation kept; the rest of a longer one is dropped.
    static constexpr std::size_t kMaxSubnegotiation = 64;

    struct Command {
        std::uint8_t verb;    // kWill, kWont, kDo, kDont, kSb, or a two-byte command (NOP, GA...)
        std::uint8_t option;  // for the four negotiations and kSb
        Bytes payload;        // kSb: the bytes between the option and IAC SE, unescaped

        bool operator==(const Command&) const = default;
    };

    void feed(const std::uint8_t* data, std::size_t size, Bytes& line_data, std::vector<Command>& commands);

private:
    enum class State { Data, Iac, Option, SbOption, Sb, SbIac };
    void after_iac(std::uint8_t byte, Bytes& line_data, std::vector<Command>& commands);

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::uint8_t sb_option_ = 0;
    Bytes payload_;
};

// The client end of a telnet session with COM port control (RFC 2217). It
// asks for binary transmission both ways and for go-aheads to be suppressed,
// offers COM-PORT-OPTION, and once the server agrees sends the port's rate,
// framing and modem lines (no flow control), then each change of them.
// Holds no socket: it turns events into bytes to send.
class ComPortClient {
public:
    // What to send when the connection opens.
    Bytes start();
    // Bytes from the server: line data goes to `line_data`, answers to `reply`.
    void receive(const std::uint8_t* data, std::size_t size, Bytes& line_data, Bytes& reply);
    // A byte of line data for the server.
    static void encode(std::uint8_t byte, Bytes& out) { append_escaped(out, byte); }
    // The port's settings. Sent at once when the server has agreed to COM
    // port control (only what changed since last sent), else when it agrees.
    void set_port(const pc::LineFormat& format, bool dtr, bool rts, Bytes& out);

    bool com_port_enabled() const { return options_[kComPort].local == Side::Yes; }
    // The rate the server last said it applied, if it said so.
    std::optional<std::uint32_t> server_baud() const { return server_baud_; }
    // A rate the server applied other than the one asked for, as a sentence;
    // empty when there is none. Each one is returned once.
    std::string take_warning();

private:
    enum class Side { No, Asked, Yes };
    struct OptionState {
        Side local = Side::No;   // we perform it (WILL)
        Side remote = Side::No;  // the server performs it (DO)
    };
    static constexpr int kBinaryIndex = 0;
    static constexpr int kSgaIndex = 1;
    static constexpr int kComPort = 2;
    static int index_of(std::uint8_t option);

    void negotiate(std::uint8_t verb, std::uint8_t option, Bytes& reply);
    void server_reply(const Bytes& payload);
    void send_settings(Bytes& out);

    Decoder decoder_;
    OptionState options_[3];
    std::optional<pc::LineFormat> wanted_format_;
    std::optional<std::pair<bool, bool>> wanted_control_;
    std::optional<pc::LineFormat> sent_format_;
    std::optional<std::pair<bool, bool>> sent_control_;
    bool flow_control_sent_ = false;
    std::optional<std::uint32_t> server_baud_;
    std::string warning_;
};

}  // namespace host::telnet
