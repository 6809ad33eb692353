#pragma once

// The machine as the system sees it: port I/O, the interrupt flag and vector
// table, software interrupts with a register block, BIOS data in low memory,
// and the DOS C library's console, file and exit services. app/, serial/ and
// graphics/ reach the machine through these calls only.
//
// Every call costs virtual time and is a point where pending hardware
// interrupts are delivered while the interrupt flag is set.

#include <cstddef>
#include <cstdint>

// The register block of a software interrupt: AX..DX as words or byte halves.
union Regs {
    struct {
        std::uint16_t ax, bx, cx, dx;
    } x;
    struct {
        std::uint8_t al, ah, bl, bh, cl, ch, dl, dh;
    } h;
};

using InterruptHandler = void (*)();

// I/O ports.
std::uint8_t inportb(std::uint16_t port);
void outportb(std::uint16_t port, std::uint8_t value);
// Writes a word: the low byte to `port`, the high byte to `port + 1`.
void outport(std::uint16_t port, std::uint16_t value);

// The CPU's interrupt flag.
void disable();
void enable();

// DOS interrupt 21h functions 35h and 25h.
InterruptHandler getvect(int vector);
void setvect(int vector, InterruptHandler handler);

// Issues software interrupt `number` (10h video BIOS, 21h DOS) with `regs`,
// which holds the BIOS's or DOS's results afterwards.
void int86(int number, Regs& regs);

// A far pointer into the machine's memory (segment:offset).
std::uint8_t* far_pointer(std::uint16_t segment, std::uint16_t offset);
// Reads a 32-bit value of low memory in one bus access (the BIOS data area).
std::uint32_t peek_dword(std::uint16_t segment, std::uint16_t offset);

// One pass of a counted busy loop: costs time, observes nothing.
void cpu_loop_pass();

// The C library of the DOS target.
struct DosStream;
// Opens a file; "nul" is the DOS null device, any other name a file of the
// host (text modes write the host's line ends). Returns nullptr on failure.
DosStream* dos_fopen(const char* name, const char* mode);
int dos_fclose(DosStream* stream);
int dos_fprintf(DosStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Standard output, which the console draws at the BIOS cursor.
int dos_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes `text` and a newline; returns a negative value when that failed.
int dos_puts(const char* text);
// Reads one line of standard input, ended by Enter, echoed as it is typed,
// without its line end. False at the end of input.
bool dos_read_line(char* buffer, std::size_t size);
void* dos_malloc(std::size_t size);
// The value of the DOS environment variable `name`, or nullptr when it is not set.
const char* dos_getenv(const char* name);
// Ends the program with `status`.
[[noreturn]] void dos_exit(int status);
