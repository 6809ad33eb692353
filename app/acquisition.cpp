// The acquisition cycle with the board: handshake, status byte, packet
// transfer and one frame word per pass; and the tone generator's packet.

#include <cmath>
#include <cstring>

#include "app/state.h"
#include "app/steps.h"
#include "pc/platform.h"
#include "serial/com.h"
#include "serial/link.h"

namespace {

// Word values go out as their low 16 bits, printed as a 16-bit "%x" would.
unsigned hex16(std::int16_t value) { return std::uint16_t(value); }

void take_failure_path(MainState& st) {
    st.dspi = DSPI_RESTART;
    st.frame_errors = std::int16_t(st.frame_errors + 1);
}

void ping_step(MainState& st) {
    com_put(st.ping_byte);
    st.ping_deadline = bios_ticks() + 2;
    st.dspi = DSPI_ECHO;
}

void echo_step(MainState& st) {
    // Measured from the start of the wait, so that a wait spanning the
    // midnight reset of the tick count still ends after its two ticks.
    if (ticks_since(st.ping_deadline - 2, bios_ticks()) > 2) {
        dos_fprintf(diag_stream, "pinging %02x ", hex16(st.ping_byte));
        dos_fprintf(diag_stream, "pinging timeout\n");
        take_failure_path(st);
        return;
    }
    std::int16_t c = get_chr();
    if (c == st.ping_byte) {
        dos_fprintf(diag_stream, "0 pinging %02x got back %02x\n", hex16(st.ping_byte), hex16(c));
        st.dspi = st.ping_byte == 0 ? DSPI_STATUS : DSPI_PING;
        st.ping_byte = std::int16_t(st.ping_byte + 1);
        if (st.ping_byte > 0x84) st.ping_byte = 0;
    }
    dos_fprintf(diag_stream, "1 pinging %02x got back %02x\n", hex16(st.ping_byte), hex16(c));
}

void status_step(MainState& st) {
    std::int16_t status_byte = get_chr();
    if (status_byte < 0) {
        dos_fprintf(diag_stream, "scordy timeout\n");
        take_failure_path(st);
        return;
    }
    if (send_pkt(st.pkt_len) != 0) {
        dos_fprintf(diag_stream, "send packet bad\n");
        take_failure_path(st);
        return;
    }
    st.pkt_len = 0;
    if (status_byte != DSP_READY) {
        dos_fprintf(diag_stream, "DSP status is %02x\n", hex16(status_byte));
        st.dspi = DSPI_RESTART;
    } else {
        st.dspi = 0;
    }
}

void frame_word_step(MainState& st) {
    std::int16_t word;
    if (get_int(&word) != 0) {
        take_failure_path(st);
        return;
    }
    frame_buf[st.dspi] = word;
    st.dspi = std::int16_t(st.dspi + 1);
}

// A double truncated toward zero, kept as the low 16 bits of the integer.
std::int16_t low_word(double value) { return std::int16_t(std::int32_t(value)); }

}  // namespace

void queue_packet(MainState& st, const std::int16_t* words, std::int16_t length) {
    std::memcpy(pkt_buf, words, std::size_t(length) * sizeof words[0]);
    st.pkt_len = length;
}

void tone_step(MainState& st) {
    double omega = 6.283185307179586 * st.tone_freq / 32000.0;
    std::int16_t tone_sin = low_word(std::sin(omega) * 16368.0);
    std::int16_t tone_cos = low_word(std::cos(omega) * 32768.0);
    const std::int16_t words[] = {CMD_TONE, 0, tone_sin, tone_cos, st.level};
    queue_packet(st, words, 5);
}

Continuation acquisition_step(MainState& st) {
    if (st.dspi == DSPI_RESTART) {
        com_flush_tx();
        com_flush_rx();
        st.ping_byte = 0x81;
        st.dspi = DSPI_PING;
    }
    if (st.dspi == DSPI_PING) {
        ping_step(st);
    } else if (st.dspi == DSPI_ECHO) {
        echo_step(st);
    } else if (st.dspi == DSPI_STATUS) {
        status_step(st);
    } else if (st.dspi < FRAME_LEN) {
        frame_word_step(st);
    } else {
        return frame_step(st);
    }
    return Continuation::next_pass;
}
