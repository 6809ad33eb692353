// The platform calls of platform.h, served by the current machine.

#include "pc/platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "pc/costs.h"
#include "pc/host_file.h"
#include "pc/machine.h"

using pc::Machine;

std::uint8_t inportb(std::uint16_t port) { return Machine::current().port_read(port); }

void outportb(std::uint16_t port, std::uint8_t value) { Machine::current().port_write(port, value); }

void outport(std::uint16_t port, std::uint16_t value) {
    Machine& m = Machine::current();
    m.port_write(port, std::uint8_t(value & 0xFF));
    m.port_write(std::uint16_t(port + 1), std::uint8_t(value >> 8));
}

void disable() { Machine::current().set_interrupt_flag(false); }

void enable() { Machine::current().set_interrupt_flag(true); }

InterruptHandler getvect(int vector) { return Machine::current().get_vector_service(vector); }

void setvect(int vector, InterruptHandler handler) { Machine::current().set_vector_service(vector, handler); }

void int86(int number, Regs& regs) { Machine::current().software_interrupt(number, regs); }

std::uint8_t* far_pointer(std::uint16_t segment, std::uint16_t offset) {
    return Machine::current().memory() + ((std::uint32_t(segment) << 4) + offset) % 0x100000;
}

std::uint32_t peek_dword(std::uint16_t segment, std::uint16_t offset) {
    return Machine::current().read_dword((std::uint32_t(segment) << 4) + offset);
}

void cpu_loop_pass() { Machine::current().loop_pass(); }

// A DOS file: the null device discards, unless the host sends it to a file.
struct DosStream {
    std::FILE* file;
    std::string path;         // the host's name of `file`
    bool host_file = false;   // a file of the program's own naming, not the null device
    bool failed = false;      // a write failed and the machine was told
};

namespace {

// Tells the machine of a failed write, once per stream.
void checked(DosStream* stream, bool ok) {
    if (!ok && !stream->failed) {
        stream->failed = true;
        Machine::current().write_failed(stream->path, errno);
    }
}

}  // namespace

DosStream* dos_fopen(const char* name, const char* mode) {
    Machine& m = Machine::current();
    m.spend(pc::cost::kStreamWrite);
    if (strcasecmp(name, "nul") != 0) {
        // A host file. The DOS text and binary letters mean nothing to the
        // host's C library: only r, w, a and + are passed on.
        std::string host_mode;
        for (const char* c = mode; *c; ++c)
            if (std::strchr("rwa+", *c)) host_mode += *c;
        if (host_mode.empty() || !std::strchr("rwa", host_mode[0])) return nullptr;
        // What the program writes never goes through a symbolic link (host_file.h).
        if (host_mode[0] == 'r' && host_mode.find('+') == std::string::npos) {
            std::FILE* file = std::fopen(name, host_mode.c_str());
            return file ? new DosStream{file, name, true} : nullptr;
        }
        pc::OutputFile opened = pc::open_output(name, host_mode.c_str());
        if (!opened) m.write_failed(name, opened.error);
        return opened ? new DosStream{opened.file, name, true} : nullptr;
    }
    std::FILE* file = nullptr;
    if (!m.nul_path().empty()) {
        pc::OutputFile opened = pc::open_output(m.nul_path(), mode[0] == 'a' ? "a" : "w");
        if (!opened) {
            m.write_failed(m.nul_path(), opened.error);
            return nullptr;
        }
        file = opened.file;
    }
    return new DosStream{file, m.nul_path()};
}

int dos_fclose(DosStream* stream) {
    if (!stream) return -1;
    int result = stream->file ? std::fclose(stream->file) : 0;
    if (stream->file) checked(stream, result == 0);
    std::string closed = stream->host_file ? std::move(stream->path) : std::string();
    delete stream;
    if (!closed.empty()) Machine::current().file_closed(closed);
    return result;
}

int dos_fprintf(DosStream* stream, const char* format, ...) {
    Machine::current().spend(pc::cost::kStreamWrite);
    if (!stream) return -1;
    va_list args;
    va_start(args, format);
    int n = stream->file ? std::vfprintf(stream->file, format, args) : std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (stream->file) checked(stream, n >= 0 && std::fflush(stream->file) == 0);
    return n;
}

int dos_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Formatted once: the panel's lines fit here; a longer text again, whole.
    char line[256];
    int n = std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    std::vector<char> longer;
    if (n >= int(sizeof line)) {
        longer.resize(std::size_t(n) + 1);
        std::vsnprintf(longer.data(), longer.size(), format, args);
    }
    va_end(args);
    if (n > 0) Machine::current().console_write(longer.empty() ? line : longer.data(), std::size_t(n));
    return n;
}

int dos_puts(const char* text) {
    std::string line = std::string(text) + "\n";
    Machine::current().console_write(line.data(), line.size());
    return 1;
}

bool dos_read_line(char* buffer, std::size_t size) { return Machine::current().console_read_line(buffer, size); }

void* dos_malloc(std::size_t size) { return Machine::current().allocate(size); }

const char* dos_getenv(const char* name) {
    const auto& environment = Machine::current().environment();
    auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
}

void dos_exit(int status) { throw pc::ProgramExit{status}; }
