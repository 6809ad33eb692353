#include "serial/com.h"

namespace {

// Indexed by port number minus 1.
constexpr std::uint16_t com_base_tab[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::uint8_t com_vect_tab[4] = {0x0C, 0x0B, 0x0C, 0x0B};
constexpr std::uint8_t com_irq_tab[4] = {4, 3, 4, 3};

// Line-control values by format code: 8N1, 7E1, 7O1, 7M1, 7S1.
constexpr std::uint8_t com_lcr_tab[5] = {0x03, 0x1A, 0x0A, 0x2A, 0x3A};
constexpr std::int16_t LCR_CODES = sizeof com_lcr_tab;

constexpr std::uint16_t PIC_COMMAND = 0x20;
constexpr std::uint16_t PIC_MASK = 0x21;
constexpr std::uint8_t PIC_EOI = 0x20;

constexpr std::uint8_t IER_RX_DATA = 0x01;
constexpr std::uint8_t IER_TX_EMPTY = 0x02;
constexpr std::uint8_t IIR_NONE_PENDING = 0x01;
// Bits 2:1 name the source. A 16550 left in FIFO mode by another program
// adds bits 7:6 and reports a character timeout as 0x0C; masking with 0x06
// maps those onto the 16450 meanings (timeout -> received data), so every
// value has an action that clears its source and the handler always ends.
constexpr std::uint8_t IIR_SOURCE = 0x06;
constexpr std::uint8_t IIR_LINE_STATUS = 0x06;
constexpr std::uint8_t IIR_RX_DATA = 0x04;
constexpr std::uint8_t IIR_TX_EMPTY = 0x02;
constexpr std::uint8_t IIR_MODEM_STATUS = 0x00;
constexpr std::uint8_t LCR_8N1 = 0x03;
constexpr std::uint8_t LCR_DLAB = 0x80;
constexpr std::uint8_t LCR_TWO_STOP = 0x04;
constexpr std::uint8_t MCR_DTR = 0x01;
constexpr std::uint8_t MCR_RTS = 0x02;
constexpr std::uint8_t MCR_OUT2 = 0x08;
constexpr std::uint8_t LSR_TX_EMPTY = 0x20;
constexpr std::uint8_t MSR_DCD = 0x80;

constexpr std::uint32_t UART_CLOCK = 115200;

// The handler runs inside platform calls of the main program (interrupts are
// delivered there), and those calls are opaque to the compiler, so every
// field is fetched afresh after one without needing volatile.
ComState com;

}  // namespace

const ComState& com_state() { return com; }

std::int16_t com_install(std::int16_t port) {
    if (com.com_installed == 1) return 3;
    if (port < 1 || port > 4) return 1;

    std::uint16_t base = com_base_tab[port - 1];
    com.data_port = base;
    com.ier_port = std::uint16_t(base + 1);
    com.iir_port = std::uint16_t(base + 2);
    com.lcr_port = std::uint16_t(base + 3);
    com.mcr_port = std::uint16_t(base + 4);
    com.lsr_port = std::uint16_t(base + 5);
    com.msr_port = std::uint16_t(base + 6);
    com.com_vector = com_vect_tab[port - 1];
    com.irq_bit = std::uint8_t(1u << com_irq_tab[port - 1]);

    // A UART keeps IER bits 7:4 at 0; an empty ISA slot reads 0xFF.
    com.saved_ier = inportb(com.ier_port);
    outportb(com.ier_port, 0);
    if (inportb(com.ier_port) != 0) return 2;

    // Mask the IRQ until the UART is fully programmed.
    disable();
    com.saved_pic_mask = inportb(PIC_MASK);
    outportb(PIC_MASK, std::uint8_t(com.saved_pic_mask | com.irq_bit));
    enable();

    com_flush_tx();
    com_flush_rx();

    com.saved_vector = getvect(com.com_vector);
    setvect(com.com_vector, com_isr);
    com.com_installed = 1;

    outportb(com.lcr_port, LCR_8N1);

    disable();
    com.saved_mcr = inportb(com.mcr_port);
    outportb(com.mcr_port, std::uint8_t((com.saved_mcr & MCR_DTR) | MCR_OUT2 | MCR_RTS));
    enable();

    outportb(com.ier_port, IER_RX_DATA);

    disable();
    outportb(PIC_MASK, std::uint8_t(inportb(PIC_MASK) & ~com.irq_bit));
    enable();
    return 0;
}

void com_remove() {
    if (com.com_installed == 0) return;

    // Restored IER and MCR may raise interrupts at once (a previous owner
    // with interrupts enabled). They belong to the previous handler: keep the
    // IRQ masked until its vector is back, so com_isr neither takes its bytes
    // nor clears its IER bits.
    disable();
    outportb(PIC_MASK, std::uint8_t(inportb(PIC_MASK) | com.irq_bit));
    enable();

    outportb(com.mcr_port, com.saved_mcr);
    outportb(com.ier_port, com.saved_ier);
    setvect(com.com_vector, com.saved_vector);

    // Only this port's bit goes back; others may have changed meanwhile.
    disable();
    std::uint8_t mask = inportb(PIC_MASK);
    outportb(PIC_MASK, std::uint8_t((mask & ~com.irq_bit) | (com.saved_pic_mask & com.irq_bit)));
    enable();

    com.com_installed = 0;
}

void com_set_baud(std::uint16_t baud) {
    if (com.com_installed == 0) return;
    if (baud < 2) baud = 2;
    std::uint32_t divisor = UART_CLOCK / baud;

    // With DLAB set offsets 0 and 1 are the divisor latch: the handler must
    // not run until it is clear again.
    disable();
    outportb(com.lcr_port, std::uint8_t(inportb(com.lcr_port) | LCR_DLAB));
    outport(com.data_port, std::uint16_t(divisor));
    outportb(com.lcr_port, std::uint8_t(inportb(com.lcr_port) & ~LCR_DLAB));
    enable();
}

void com_set_line(std::int16_t code, std::int16_t stop_bits) {
    // Before installation the port addresses name no port yet, and an unknown
    // code has no line-control value: leave the line as it is.
    if (com.com_installed == 0 || code < 0 || code >= LCR_CODES) return;
    disable();
    std::uint8_t value = com_lcr_tab[code];
    if (stop_bits == 2) value |= LCR_TWO_STOP;
    outportb(com.lcr_port, value);
    enable();
}

void com_dtr_off() {
    if (com.com_installed == 0) return;
    disable();
    outportb(com.mcr_port, std::uint8_t(inportb(com.mcr_port) & ~MCR_DTR));
    enable();
}

void com_dtr_on() {
    if (com.com_installed == 0) return;
    disable();
    outportb(com.mcr_port, std::uint8_t(inportb(com.mcr_port) | MCR_DTR));
    enable();
}

void com_put(std::int16_t byte) {
    if (com.com_installed == 0) return;
    while (!com_tx_room()) cpu_loop_pass();

    disable();
    com.tx_ring[com.tx_in] = std::uint8_t(byte);
    if (++com.tx_in == TX_RING_SIZE) com.tx_in = 0;
    ++com.tx_count;
    // With the holding register empty this raises a transmit interrupt at
    // once, which starts sending.
    outportb(com.ier_port, std::uint8_t(inportb(com.ier_port) | IER_TX_EMPTY));
    enable();
}

void com_put_string(const char* text) {
    for (; *text != '\0'; ++text) com_put(std::int16_t(std::uint8_t(*text)));
}

std::int16_t com_get() {
    if (com.rx_count == 0 || com.com_installed == 0) return -1;
    disable();
    std::uint8_t byte = com.rx_ring[com.rx_out];
    if (++com.rx_out == RX_RING_SIZE) com.rx_out = 0;
    --com.rx_count;
    enable();
    return byte;
}

std::int16_t com_tx_room() { return (com.tx_count < TX_RING_SIZE || com.com_installed == 0) ? 1 : 0; }

std::int16_t com_tx_idle() { return (com.tx_count == 0 || com.com_installed == 0) ? 1 : 0; }

std::int16_t com_rx_empty() { return (com.rx_count == 0 || com.com_installed == 0) ? 1 : 0; }

std::int16_t com_carrier() {
    if (com.com_installed == 0) return 0;
    return (inportb(com.msr_port) & MSR_DCD) ? 1 : 0;
}

void com_flush_tx() {
    disable();
    com.tx_out = 0;
    com.tx_in = 0;
    com.tx_count = 0;
    enable();
}

void com_flush_rx() {
    disable();
    com.rx_out = 0;
    com.rx_in = 0;
    com.rx_count = 0;
    enable();
}

// Entered with interrupts disabled; never enables them. Serves one event per
// pass until the UART reports nothing pending, since the 8259 sees only the
// rising edge of the UART's interrupt line.
void com_isr() {
    for (;;) {
        std::uint8_t iir = inportb(com.iir_port);
        if (iir & IIR_NONE_PENDING) break;
        switch (iir & IIR_SOURCE) {
        case IIR_TX_EMPTY:
            if (com.tx_count > 0) {
                if (inportb(com.lsr_port) & LSR_TX_EMPTY) {
                    outportb(com.data_port, com.tx_ring[com.tx_out]);
                    if (++com.tx_out == TX_RING_SIZE) com.tx_out = 0;
                    --com.tx_count;
                }
            } else {
                outportb(com.ier_port, std::uint8_t(inportb(com.ier_port) & ~IER_TX_EMPTY));
            }
            break;
        case IIR_RX_DATA: {
            std::uint8_t byte = inportb(com.data_port);
            if (com.rx_count >= RX_RING_SIZE) break;  // ring full: the byte is lost
            com.rx_ring[com.rx_in] = byte;
            if (++com.rx_in == RX_RING_SIZE) com.rx_in = 0;
            ++com.rx_count;
            break;
        }
        case IIR_LINE_STATUS:
            inportb(com.lsr_port);
            break;
        case IIR_MODEM_STATUS:
            inportb(com.msr_port);
            break;
        }
    }
    outportb(PIC_COMMAND, PIC_EOI);
}
