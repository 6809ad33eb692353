#pragma once

// Interrupt-driven driver for one 8250/16450 serial port (COM1..COM4): a
// 16-byte transmit ring and a 4096-byte receive ring served by com_isr.

#include <cstdint>

#include "pc/platform.h"

constexpr int TX_RING_SIZE = 16;
constexpr int RX_RING_SIZE = 4096;

// The driver's static state. Only the driver changes it; com_state() lets
// diagnostics and tests look at it.
struct ComState {
    std::uint8_t com_installed;
    std::uint16_t data_port, ier_port, iir_port, lcr_port, mcr_port, lsr_port, msr_port;
    std::uint16_t com_vector;
    std::uint8_t irq_bit;
    std::uint8_t saved_ier, saved_mcr;
    std::uint8_t saved_pic_mask;
    InterruptHandler saved_vector;
    std::uint8_t tx_ring[TX_RING_SIZE];
    std::uint16_t tx_in;
    std::uint16_t tx_out;
    std::int16_t tx_count;
    std::uint8_t rx_ring[RX_RING_SIZE];
    std::uint16_t rx_in;
    std::uint16_t rx_out;
    std::int16_t rx_count;
};

const ComState& com_state();

std::int16_t com_install(std::int16_t port);
void com_remove();
void com_set_baud(std::uint16_t baud);
void com_set_line(std::int16_t code, std::int16_t stop_bits);
void com_dtr_off();
void com_dtr_on();
void com_put(std::int16_t byte);
void com_put_string(const char* text);
std::int16_t com_get();
std::int16_t com_tx_room();
std::int16_t com_tx_idle();
std::int16_t com_rx_empty();
std::int16_t com_carrier();
void com_flush_tx();
void com_flush_rx();
// The port's hardware interrupt handler; installed by com_install, never called.
void com_isr();
