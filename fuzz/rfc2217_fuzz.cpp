// The telnet stream of a network serial server as the RFC 2217 line reads
// it. The input is pieces, each a length byte and then up to that many bytes:
// their bytes make the stream, and the decoders get it in those pieces, so a
// sequence split across reads is covered. It checks that
//  - the pieces decode as the whole stream at once does;
//  - every command is well formed, a subnegotiation holds at most
//    kMaxSubnegotiation bytes, and no byte out was not in (each data byte,
//    each unescaped 0xFF and each command accounted for by bytes of the input);
//  - the stream as line data, escaped, comes back unchanged, and as the value
//    of a subnegotiation, escaped, comes back as its payload (cut to the limit);
//  - the COM port client passes on the same line data, answers each
//    negotiation at most once, never answers with line data, and sends each
//    of its seven port settings at most once (all of them once it has agreed).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/lines/board_line.h"
#include "host/lines/rfc2217.h"

namespace {

using host::telnet::Bytes;
using host::telnet::ComPortClient;
using host::telnet::Decoder;
namespace telnet = host::telnet;

// Flow control, rate, data bits, parity, stop bits, DTR, RTS.
constexpr std::size_t kPortSettings = 7;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "rfc2217 fuzz: %s\n", what);
    std::abort();
}

struct Decoded {
    Bytes data;
    std::vector<Decoder::Command> commands;
    bool operator==(const Decoded&) const = default;
};

// Calls `take(piece, size)` for `stream` in pieces of `sizes`, in turn, and
// then for the rest at once.
template <typename Take>
void in_pieces(const Bytes& stream, const std::vector<std::size_t>& sizes, Take take) {
    std::size_t at = 0;
    for (std::size_t size : sizes) {
        size = std::min(size, stream.size() - at);
        take(stream.data() + at, size);
        at += size;
    }
    take(stream.data() + at, stream.size() - at);
}

Decoded decode(const Bytes& stream, const std::vector<std::size_t>& sizes) {
    Decoder decoder;
    Decoded out;
    in_pieces(stream, sizes, [&](const std::uint8_t* piece, std::size_t size) {
        decoder.feed(piece, size, out.data, out.commands);
    });
    return out;
}

bool is_negotiation(std::uint8_t verb) { return verb >= telnet::kWill && verb <= telnet::kDont; }

// The fewest input bytes that give `bytes` escaped.
std::size_t escaped_size(const Bytes& bytes) {
    return bytes.size() + std::size_t(std::count(bytes.begin(), bytes.end(), telnet::kIac));
}

// Checks each command's form; the fewest input bytes that give what was decoded.
std::size_t check_form(const Decoded& decoded) {
    std::size_t needed = escaped_size(decoded.data);
    for (const Decoder::Command& c : decoded.commands) {
        if (c.verb == telnet::kIac || c.verb == telnet::kSe) fail("IAC IAC or IAC SE taken for a command");
        if (c.verb == telnet::kSb) {
            if (c.payload.size() > Decoder::kMaxSubnegotiation) fail("a subnegotiation beyond the limit");
            needed += 5 + escaped_size(c.payload);  // IAC SB option ... IAC SE
        } else if (is_negotiation(c.verb)) {
            if (!c.payload.empty()) fail("a negotiation with a payload");
            needed += 3;
        } else {
            if (c.option != 0 || !c.payload.empty()) fail("a two-byte command with more");
            needed += 2;
        }
    }
    return needed;
}

Bytes escaped(const Bytes& bytes) {
    Bytes out;
    for (std::uint8_t byte : bytes) telnet::append_escaped(out, byte);
    return out;
}

void check_client(const Bytes& stream, const std::vector<std::size_t>& sizes, const Decoded& decoded) {
    ComPortClient client;
    Bytes reply = client.start();
    client.set_port(host::kBoardLineFormat, true, true, reply);
    Bytes data;
    in_pieces(stream, sizes, [&](const std::uint8_t* piece, std::size_t size) {
        client.receive(piece, size, data, reply);
    });
    if (data != decoded.data) fail("the client's line data differs from the decoder's");
    Decoded answers = decode(reply, {});
    if (!answers.data.empty()) fail("the client answered with line data");
    auto negotiations = [](const Decoded& d) {
        return std::size_t(std::count_if(d.commands.begin(), d.commands.end(),
                                         [](const Decoder::Command& c) { return is_negotiation(c.verb); }));
    };
    // start() asks for five options of its own.
    if (negotiations(answers) > 5 + negotiations(decoded)) fail("more answers than negotiations");
    std::size_t settings = answers.commands.size() - negotiations(answers);
    if (settings > kPortSettings) fail("a port setting sent twice");
    if (client.com_port_enabled() && settings != kPortSettings) fail("COM port control agreed, settings not all sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes stream;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < size;) {
        std::size_t length = data[i++];
        std::size_t piece = std::min(length, size - i);
        stream.insert(stream.end(), data + i, data + i + piece);
        sizes.push_back(piece);
        i += piece;
    }

    Decoded decoded = decode(stream, sizes);
    if (!(decoded == decode(stream, {}))) fail("the pieces decode otherwise than the whole stream");
    if (check_form(decoded) > stream.size()) fail("more out than in");

    Decoded line_data = decode(escaped(stream), sizes);
    if (line_data.data != stream || !line_data.commands.empty()) fail("escaped line data does not come back");

    Bytes subnegotiation{telnet::kIac, telnet::kSb, telnet::kComPortOption};
    Bytes value = escaped(stream);
    subnegotiation.insert(subnegotiation.end(), value.begin(), value.end());
    subnegotiation.insert(subnegotiation.end(), {telnet::kIac, telnet::kSe});
    Decoded sb = decode(subnegotiation, sizes);
    Bytes payload(stream.begin(), stream.begin() + std::ptrdiff_t(std::min(stream.size(), Decoder::kMaxSubnegotiation)));
    if (!sb.data.empty() || sb.commands != std::vector<Decoder::Command>{{telnet::kSb, telnet::kComPortOption, payload}})
        fail("an escaped subnegotiation value does not come back");

    check_client(stream, sizes, decoded);
    return 0;
}
