#pragma once

// Link primitives: bytes, high-byte-first words and acknowledged command
// packets, with timeouts counted in BIOS timer ticks.

#include <cstdint>

struct DosStream;

constexpr std::uint32_t CHR_TICKS = 2;
constexpr std::uint32_t INT_TICKS = 3;
constexpr std::uint16_t PKT_ACK = 0xAA00;
constexpr std::uint16_t PKT_PAUSE = 2000;
constexpr int PKT_CAPACITY = 15;
// The BIOS tick count returns to 0 after this many ticks (midnight).
constexpr std::uint32_t TICKS_PER_DAY = 0x1800B0;

// The stream that receives the link's and the acquisition cycle's diagnostics.
extern DosStream* diag_stream;
// The words of the pending command packet.
extern std::int16_t pkt_buf[PKT_CAPACITY];

// The BIOS timer tick count at 0000:046C, read in one access.
std::uint32_t bios_ticks();
// Ticks from `start` to `now`, counting across one midnight reset.
std::uint32_t ticks_since(std::uint32_t start, std::uint32_t now);

void put_int(std::int16_t word);
std::int16_t get_chr();
std::int16_t get_int(std::int16_t* word);
std::int16_t send_pkt(std::int16_t length);
