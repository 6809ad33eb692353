#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <utility>

#include "host/lines/stream_line.h"

namespace host {

// Turns `settings` into raw mode with no flow control and the framing of
// `format` (the rate is set apart: see termios2_rate.h).
void set_raw_framing(termios& settings, const pc::LineFormat& format);

// Puts a terminal device into raw mode with no flow control and the framing
// of `format`; a zero rate leaves the device's rate as it is. Returns 0 or an
// errno value.
int configure_serial_device(int fd, const pc::LineFormat& format);
// Sets DTR and RTS. Returns 0 or an errno value; ENOTTY (or EINVAL) means the
// device has no modem control lines, as on a pseudo-terminal.
int set_modem_control(int fd, bool dtr, bool rts);

// Which other process has the terminal open at `fd` as its controlling
// terminal ("process 123 (bash)"), or empty when none has. A pseudo-terminal
// is told from its namesake in another devpts instance (a container's).
std::string terminal_owner(int fd);

// A serial device of the host (/dev/ttyUSB0, or a pseudo-terminal such as
// /dev/pts/3) on a COM port's line. The device follows the UART: the rate
// and framing the system programs, DTR and RTS from MCR. A device that
// disappears (unplugged, or the far end of a pseudo-terminal closed) is
// opened again as soon as its path is back.
class SerialDeviceLine : public StreamLine {
public:
    SerialDeviceLine(pc::Scheduler& clock, std::string path);

    // False until the device refused modem control (a pseudo-terminal).
    bool has_modem_lines() const { return has_modem_lines_; }

protected:
    Result<Opened> open_endpoint() override;
    void connected() override;
    void settings_changed() override;

private:
    // A problem that does not take the line down, reported once.
    void problem(const std::string& text);

    std::optional<pc::LineFormat> applied_format_;
    std::optional<std::pair<bool, bool>> applied_control_;
    bool has_modem_lines_ = true;
    std::string last_problem_;
};

}  // namespace host
