#include "serial/link.h"

#include "pc/platform.h"
#include "serial/com.h"

DosStream* diag_stream = nullptr;
std::int16_t pkt_buf[PKT_CAPACITY];

namespace {

constexpr std::uint16_t BIOS_DATA_SEGMENT = 0x0000;
constexpr std::uint16_t BIOS_TICKS_OFFSET = 0x046C;

// DOS function 0Bh: is a key waiting? The key stays in the buffer.
bool key_waiting() {
    Regs regs{};
    regs.h.ah = 0x0B;
    int86(0x21, regs);
    return regs.h.al != 0;
}

}  // namespace

std::uint32_t bios_ticks() { return peek_dword(BIOS_DATA_SEGMENT, BIOS_TICKS_OFFSET); }

std::uint32_t ticks_since(std::uint32_t start, std::uint32_t now) {
    if (now >= start) return now - start;
    // The count went back to 0 at midnight since `start`.
    return TICKS_PER_DAY - start + now;
}

void put_int(std::int16_t word) {
    std::uint16_t bits = std::uint16_t(word);
    com_put(std::int16_t(bits >> 8));
    com_put(std::int16_t(bits & 0xFF));
}

std::int16_t get_chr() {
    std::uint32_t start = bios_ticks();
    // The deadline comes before each attempt, and a waiting byte before the key.
    while (ticks_since(start, bios_ticks()) < CHR_TICKS) {
        std::int16_t c = com_get();
        if (c >= 0) return c;
        if (key_waiting()) break;
    }
    dos_fprintf(diag_stream, "get_chr timeout\n");
    return -1;
}

std::int16_t get_int(std::int16_t* word) {
    std::uint32_t start = bios_ticks();
    // One deadline for both bytes; a byte already waiting is taken even after it.
    std::int16_t c;
    while ((c = com_get()) < 0) {
        if (ticks_since(start, bios_ticks()) >= INT_TICKS) {
            dos_fprintf(diag_stream, "get_int timeout hi\n");
            return 1;
        }
    }
    std::int16_t d;
    while ((d = com_get()) < 0) {
        if (ticks_since(start, bios_ticks()) >= INT_TICKS) {
            dos_fprintf(diag_stream, "get_int timeout lo\n");
            return 1;
        }
    }
    *word = std::int16_t(std::uint16_t(c * 256 + d));
    return 0;
}

std::int16_t send_pkt(std::int16_t length) {
    // Words beyond pkt_buf do not exist: refuse rather than send whatever
    // memory follows it.
    if (length > PKT_CAPACITY) {
        dos_fprintf(diag_stream, "send_pkt pkt size %d too large\n", length);
        return 1;
    }
    put_int(length);
    std::int16_t ack;
    if (get_int(&ack) != 0) {
        dos_fprintf(diag_stream, "send_pkt pkt size ack timeout\n");
        return 1;
    }
    if (std::uint16_t(ack) != (std::uint16_t(length) | PKT_ACK)) {
        dos_fprintf(diag_stream, "send_pkt pkt size ack error\n");
        return 1;
    }
    for (std::int16_t i = 0; i < length; ++i) {
        put_int(pkt_buf[i]);
        std::int16_t echo;
        if (get_int(&echo) != 0) {
            dos_fprintf(diag_stream, "send_pkt [%d] timeout\n", i);
            return 1;
        }
        if (echo != pkt_buf[i]) {
            dos_fprintf(diag_stream, "send_pkt [%d] echo error\n", i);
            return 1;
        }
        // The pause between words: uncalibrated, as long as the loop takes.
        for (std::uint16_t n = 0; n < PKT_PAUSE; ++n) cpu_loop_pass();
    }
    return 0;
}
