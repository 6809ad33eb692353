/*
 * Translates between a serial port's view of a line and the telnet byte stream of a network serial
 * server. Received bytes pass through Decoder, which separates line data from commands;
 * ComPortClient then answers negotiations and notes the baud rate the server reports. Outgoing
 * settings are stored as wanted and compared with what was last sent, so only differences go out,
 * and none before the server accepts COM port control. A session begins with start, which wipes
 * earlier state, and the caller sends whatever bytes are appended to the output buffers.
 */
#include "host/lines/rfc2217.h"

namespace host::telnet {

void append_escaped(Bytes& out, std::uint8_t byte) {
    out.push_back(byte);
    if (byte == kIac) out.push_back(kIac);
}

void append_negotiation(Bytes& out, std::uint8_t verb, std::uint8_t option) {
    out.insert(out.end(), {kIac, verb, option});
}

void append_com_port_command(Bytes& out, std::uint8_t command, std::initializer_list<std::uint8_t> value) {
    out.insert(out.end(), {kIac, kSb, kComPortOption, command});
    // Only the value can contain 0xFF, for instance in a baud rate byte; left single, it would
    // read as the start of a command.
    for (std::uint8_t byte : value) append_escaped(out, byte);
    out.insert(out.end(), {kIac, kSe});
}

// --- Decoder ---

void Decoder::feed(const std::uint8_t* data, std::size_t size, Bytes& line_data, std::vector<Command>& commands) {
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t byte = data[i];
        // One byte moves the machine one step: 41 FF FD 2C yields the data byte 41 and then the
        // command DO with option 44, while FF FF yields a single data byte FF.
        switch (state_) {
        case State::Data:
            if (byte == kIac)
                state_ = State::Iac;
            else
                line_data.push_back(byte);
            break;
        case State::Iac:
            after_iac(byte, line_data, commands);
            break;
        case State::Option:
            // verb_ was stored by after_iac, possibly in an earlier call.
            commands.push_back({verb_, byte, {}});
            state_ = State::Data;
            break;
        case State::SbOption:
            sb_option_ = byte;
            payload_.clear();
            state_ = State::Sb;
            break;
        case State::Sb:
            if (byte == kIac)
                state_ = State::SbIac;
            else if (payload_.size() < kMaxSubnegotiation)
                payload_.push_back(byte);
            break;
        case State::SbIac:
            if (byte == kIac) {
                // A doubled IAC is one payload byte and falls under the same limit. Bytes over the
                // limit are dropped but still scanned, so the end of the subnegotiation is found.
                if (payload_.size() < kMaxSubnegotiation) payload_.push_back(kIac);
                state_ = State::Sb;
            } else if (byte == kSe) {
                commands.push_back({kSb, sb_option_, payload_});
                state_ = State::Data;
            } else {
                // An IAC that does not end the subnegotiation: the peer broke
                // off; what follows is a command of its own.
                after_iac(byte, line_data, commands);
            }
            break;
        }
    }
}

// Handles the byte after an IAC, both in line data and where a subnegotiation breaks off; in the
// latter case the unfinished payload is never reported.
void Decoder::after_iac(std::uint8_t byte, Bytes& line_data, std::vector<Command>& commands) {
    if (byte == kIac) {
        line_data.push_back(kIac);
        state_ = State::Data;
    } else if (byte >= kWill) {
        verb_ = byte;
        state_ = State::Option;
    } else if (byte == kSb) {
        state_ = State::SbOption;
    } else {
        // An SE with no subnegotiation open is ignored; other two-byte commands are reported with
        // option 0.
        if (byte != kSe) commands.push_back({byte, 0, {}});
        state_ = State::Data;
    }
}

// --- ComPortClient ---

int ComPortClient::index_of(std::uint8_t option) {
    switch (option) {
    case kBinary: return kBinaryIndex;
    case kSuppressGoAhead: return kSgaIndex;
    case kComPortOption: return kComPort;
    default: return -1;
    }
}

// The reset also drops the wanted settings and half-decoded input, so set_port has to be called
// again after this for the new connection.
Bytes ComPortClient::start() {
    *this = ComPortClient();
    Bytes out;
    for (std::uint8_t option : {kBinary, kSuppressGoAhead}) {
        append_negotiation(out, kWill, option);
        append_negotiation(out, kDo, option);
        options_[index_of(option)] = {Side::Asked, Side::Asked};
    }
    append_negotiation(out, kWill, kComPortOption);
    // Only the local side is asked for; the remote side stays No, as negotiate refuses a server
    // that offers this option.
    options_[kComPort].local = Side::Asked;
    return out;
}

void ComPortClient::receive(const std::uint8_t* data, std::size_t size, Bytes& line_data, Bytes& reply) {
    std::vector<Decoder::Command> commands;
    decoder_.feed(data, size, line_data, commands);
    for (const Decoder::Command& command : commands) {
        // kSb is 250, just below kWill, so this takes only the four negotiations.
        if (command.verb >= kWill)
            negotiate(command.verb, command.option, reply);
        else if (command.verb == kSb && command.option == kComPortOption)
            server_reply(command.payload);
    }
}

// Follows each option's two sides separately and replies only to a change the server began. A
// request matching the present state gets no answer, which keeps the two ends from acknowledging
// each other forever.
void ComPortClient::negotiate(std::uint8_t verb, std::uint8_t option, Bytes& reply) {
    int index = index_of(option);
    // We perform all three options; the server may perform binary and
    // suppress-go-ahead, but COM port control is ours to offer, not its.
    bool local_ok = index >= 0;
    bool remote_ok = index >= 0 && index != kComPort;
    switch (verb) {
    case kDo: {
        if (!local_ok) return append_negotiation(reply, kWont, option);
        Side& side = options_[index].local;
        if (side == Side::Yes) return;
        // In state Asked this DO is the answer to our own WILL, so only an unprompted one is
        // answered.
        if (side == Side::No) append_negotiation(reply, kWill, option);
        side = Side::Yes;
        // Settings given to set_port before the server agreed have been waiting for this moment.
        if (index == kComPort) send_settings(reply);
        return;
    }
    case kDont: {
        if (!local_ok) return;
        Side& side = options_[index].local;
        // From Asked, a DONT is a plain refusal and needs no reply; only an option in use is
        // confirmed as ended.
        if (side == Side::Yes) append_negotiation(reply, kWont, option);
        side = Side::No;
        return;
    }
    case kWill: {
        if (!remote_ok) return append_negotiation(reply, kDont, option);
        Side& side = options_[index].remote;
        if (side == Side::Yes) return;
        if (side == Side::No) append_negotiation(reply, kDo, option);
        side = Side::Yes;
        return;
    }
    case kWont: {
        if (!remote_ok) return;
        Side& side = options_[index].remote;
        if (side == Side::Yes) append_negotiation(reply, kDont, option);
        side = Side::No;
        return;
    }
    default:
        return;
    }
}

void ComPortClient::server_reply(const Bytes& payload) {
    // Needs the reply code, 101, and four rate bytes; replies to the other settings are ignored.
    if (payload.size() < 5 || payload[0] != kServerReply + kSetBaudRate) return;
    // The rate arrives with its highest byte first: 00 00 70 80 is 28800.
    std::uint32_t baud = std::uint32_t(payload[1]) << 24 | std::uint32_t(payload[2]) << 16 |
                         std::uint32_t(payload[3]) << 8 | payload[4];
    server_baud_ = baud;
    // A reported 0 is stored but raises no warning. A newer mismatch replaces one not yet taken.
    if (sent_format_ && baud != 0 && baud != sent_format_->baud)
        warning_ = "the server set " + std::to_string(baud) + " baud instead of " + std::to_string(sent_format_->baud);
}

std::string ComPortClient::take_warning() {
    std::string warning;
    // The swap empties the stored warning, so a second call returns an empty string.
    warning.swap(warning_);
    return warning;
}

void ComPortClient::set_port(const pc::LineFormat& format, bool dtr, bool rts, Bytes& out) {
    wanted_format_ = format;
    wanted_control_ = {dtr, rts};
    send_settings(out);
}

// Called both by set_port and when the server agrees, so it must cope with settings that are
// missing or already sent.
void ComPortClient::send_settings(Bytes& out) {
    if (!com_port_enabled()) return;
    if (!flow_control_sent_) {
        append_com_port_command(out, kSetControl, {kNoFlowControl});
        flow_control_sent_ = true;
    }
    // A rate of 0 would ask the server for its own: nothing is set until the
    // system has programmed the divisor.
    if (wanted_format_ && wanted_format_->baud != 0 && wanted_format_ != sent_format_) {
        const pc::LineFormat& f = *wanted_format_;
        // Null means nothing has been sent yet, and all four settings go out. Later, going from
        // 9600 to 28800 baud with the same framing sends just the rate.
        const pc::LineFormat* before = sent_format_ ? &*sent_format_ : nullptr;
        if (!before || before->baud != f.baud)
            append_com_port_command(out, kSetBaudRate,
                                    {std::uint8_t(f.baud >> 24), std::uint8_t(f.baud >> 16),
                                     std::uint8_t(f.baud >> 8), std::uint8_t(f.baud)});
        if (!before || before->data_bits != f.data_bits)
            append_com_port_command(out, kSetDataSize, {std::uint8_t(f.data_bits)});
        if (!before || before->parity != f.parity) {
            // Any letter other than O, E, M or S is sent as 1, no parity.
            std::uint8_t parity = f.parity == 'O' ? 2 : f.parity == 'E' ? 3 : f.parity == 'M' ? 4 : f.parity == 'S' ? 5 : 1;
            append_com_port_command(out, kSetParity, {parity});
        }
        // The stop code depends on the data bits too: two stop bits are code 2 with eight data
        // bits but code 3 with five, so a change of data bits alone must send it again.
        if (!before || before->stop_bits != f.stop_bits || before->data_bits != f.data_bits) {
            // Two stop bits with five data bits are one and a half on a UART.
            std::uint8_t stop = f.stop_bits < 2 ? 1 : f.data_bits == 5 ? 3 : 2;
            append_com_port_command(out, kSetStopSize, {stop});
        }
        sent_format_ = f;
    }
    // Modem lines do not wait for a rate: they go out even while the baud rate is still 0.
    if (wanted_control_ && wanted_control_ != sent_control_) {
        auto [dtr, rts] = *wanted_control_;
        // DTR and RTS are separate commands, so changing one does not send the other again.
        if (!sent_control_ || sent_control_->first != dtr)
            append_com_port_command(out, kSetControl, {dtr ? kDtrOn : kDtrOff});
        if (!sent_control_ || sent_control_->second != rts)
            append_com_port_command(out, kSetControl, {rts ? kRtsOn : kRtsOff});
        sent_control_ = wanted_control_;
    }
}

}  // namespace host::telnet
