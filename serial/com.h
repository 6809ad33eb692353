#pragma once

// Interrupt-driven driver for one 8250/16450 serial port (COM1..COM4): a
// 16-byte transmit ring and a 4096-byte receive ring served by com_isr.

#include <cstdint>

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
