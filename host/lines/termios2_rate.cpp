// The kernel's own termios2 interface, which takes a rate in baud. Its
// header defines a struct termios of its own, so this file must not see
// <termios.h>.
#include "host/lines/termios2_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace host {

int set_terminal_rate(int fd, std::uint32_t baud) {
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) < 0) return errno;
    settings.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &settings) < 0) return errno;
    return 0;
}

int get_terminal_rate(int fd, std::uint32_t& input, std::uint32_t& output) {
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) < 0) return errno;
    input = settings.c_ispeed;
    output = settings.c_ospeed;
    return 0;
}

}  // namespace host
