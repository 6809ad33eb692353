#include "host/lines/serial_device_line.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "host/lines/termios2_rate.h"

namespace host {

namespace {

// Errors that mean the device itself is gone.
bool device_gone(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

// Whether one of the files `proc` (a /proc/PID folder) holds open is the
// terminal `terminal`, device and file system alike; nothing when it holds
// none numbered as `terminal` is, or when we may not look (another user's).
std::optional<bool> holds_open(const std::string& proc, const struct stat& terminal) {
    DIR* fds = opendir((proc + "/fd").c_str());
    if (!fds) return std::nullopt;
    std::optional<bool> held;
    while (dirent* entry = readdir(fds)) {
        struct stat file {};
        if (stat((proc + "/fd/" + entry->d_name).c_str(), &file) != 0 || !S_ISCHR(file.st_mode) ||
            file.st_rdev != terminal.st_rdev)
            continue;
        held = file.st_dev == terminal.st_dev;
        if (*held) break;
    }
    closedir(fds);
    return held;
}

// The devpts instance mounted at /dev/pts as `proc` sees it; 0 when none is.
dev_t dev_pts_instance(const std::string& proc) {
    std::ifstream mounts(proc + "/mountinfo");
    dev_t instance = 0;
    // ID PARENT MAJOR:MINOR ROOT MOUNT_POINT OPTIONS [TAG...] - TYPE SOURCE OPTIONS
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point, field, type;
        fields >> id >> parent >> numbers >> root >> point;
        while (fields >> field && field != "-") {}
        unsigned major = 0, minor = 0;
        if (fields >> type && type == "devpts" && point == "/dev/pts" &&
            std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) == 2)
            instance = makedev(major, minor);  // a later mount there hides the earlier
    }
    return instance;
}

// Whether the controlling terminal of the session that `leader` leads,
// numbered as `terminal` is, is `terminal` itself. The leader took it (its
// members may have come into a container since): the leader's files tell,
// or, when it hides them or holds none numbered so, the instance it sees at
// /dev/pts.
bool same_instance(const std::string& leader, const struct stat& terminal) {
    if (std::optional<bool> held = holds_open(leader, terminal)) return *held;
    return dev_pts_instance(leader) == terminal.st_dev;
}

}  // namespace

std::string terminal_owner(int fd) {
    struct stat terminal {};
    struct statfs file_system {};
    if (fstat(fd, &terminal) != 0 || fstatfs(fd, &file_system) != 0) return {};
    // A pseudo-terminal's number is unique only in its devpts instance: a
    // container on this kernel numbers its own alike.
    const bool pseudo = file_system.f_type == DEVPTS_SUPER_MAGIC;
    DIR* proc = opendir("/proc");
    if (!proc) return {};
    std::string owner;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == getpid()) continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        std::ifstream in(folder + "/stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // pid (comm) state ppid pgrp session tty_nr ...; comm may hold blanks.
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long ppid = 0, pgrp = 0, session = 0, tty = 0;
        if (!(fields >> state >> ppid >> pgrp >> session >> tty)) continue;
        if (tty == 0 || dev_t(tty) != terminal.st_rdev) continue;
        // A leader outside our PID namespace shows as session 0.
        if (pseudo && !same_instance(session > 0 ? "/proc/" + std::to_string(session) : folder, terminal)) continue;
        owner = "process " + std::to_string(pid) + " (" + stat.substr(open + 1, close - open - 1) + ")";
        break;
    }
    closedir(proc);
    return owner;
}

void set_raw_framing(termios& settings, const pc::LineFormat& format) {
    cfmakeraw(&settings);
    settings.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK);
    settings.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    settings.c_cflag |= CLOCAL | CREAD;
    switch (format.data_bits) {
    case 5: settings.c_cflag |= CS5; break;
    case 6: settings.c_cflag |= CS6; break;
    case 7: settings.c_cflag |= CS7; break;
    default: settings.c_cflag |= CS8; break;
    }
    switch (format.parity) {
    case 'O': settings.c_cflag |= PARENB | PARODD; break;
    case 'E': settings.c_cflag |= PARENB; break;
    case 'M': settings.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': settings.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (format.stop_bits >= 2) settings.c_cflag |= CSTOPB;
    // One byte satisfies a read; with O_NONBLOCK an empty device then reads
    // EAGAIN, while a read of 0 keeps meaning that the device hung up.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}

int configure_serial_device(int fd, const pc::LineFormat& format) {
    termios settings{};
    if (tcgetattr(fd, &settings) < 0) return errno;
    set_raw_framing(settings, format);
    if (tcsetattr(fd, TCSANOW, &settings) < 0) return errno;
    return format.baud ? set_terminal_rate(fd, format.baud) : 0;
}

int set_modem_control(int fd, bool dtr, bool rts) {
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) < 0) return errno;
    lines = dtr ? lines | TIOCM_DTR : lines & ~TIOCM_DTR;
    lines = rts ? lines | TIOCM_RTS : lines & ~TIOCM_RTS;
    if (ioctl(fd, TIOCMSET, &lines) < 0) return errno;
    return 0;
}

SerialDeviceLine::SerialDeviceLine(pc::Scheduler& clock, std::string path) : StreamLine(clock, std::move(path)) {}

Result<StreamLine::Opened> SerialDeviceLine::open_endpoint() {
    int fd = ::open(name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Error{errno_text(errno)};
    if (!isatty(fd)) {
        ::close(fd);
        return Error{"not a serial device"};
    }
    // The path of a pseudo-terminal that went away can come back as another
    // program's terminal: that is no line to a board.
    if (std::string owner = terminal_owner(fd); !owner.empty()) {
        ::close(fd);
        Error error{"it is the terminal of " + owner + ", not a line to a board"};
        problem(error.message + "; waiting for the line");
        return error;
    }
    // A second program reading the same port would take bytes from the panel.
    ioctl(fd, TIOCEXCL);
    return Opened{fd, false, false};
}

void SerialDeviceLine::connected() {
    // A device that came back starts from its own defaults.
    applied_format_.reset();
    applied_control_.reset();
    has_modem_lines_ = true;
}

void SerialDeviceLine::settings_changed() {
    if (applied_format_ != format()) {
        int error = configure_serial_device(fd(), format());
        if (device_gone(error)) return fail(errno_text(error));
        if (error) problem("cannot set " + describe_format(format()) + ": " + errno_text(error));
        applied_format_ = format();
    }
    std::pair<bool, bool> control{dtr(), rts()};
    if (has_modem_lines_ && applied_control_ != control) {
        int error = set_modem_control(fd(), dtr(), rts());
        if (error == ENOTTY || error == EINVAL) {
            has_modem_lines_ = false;  // a pseudo-terminal: nothing to set
        } else if (device_gone(error)) {
            return fail(errno_text(error));
        } else if (error) {
            problem("cannot set DTR and RTS: " + errno_text(error));
        }
        applied_control_ = control;
    }
}

void SerialDeviceLine::problem(const std::string& text) {
    if (text == last_problem_) return;
    last_problem_ = text;
    notice(name() + ": " + text);
}

}  // namespace host
