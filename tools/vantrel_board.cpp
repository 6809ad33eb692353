// The board model as a service: the far end of a real line for a front
// panel, or for any other program that speaks the board's protocol. It runs
// on a pseudo-terminal it creates, on a serial device of the host, or on TCP,
// answers at the line rate it was given, and outlives its peers.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>

#include "board/board.h"
#include "host/lines/serial_device_line.h"
#include "host/lines/stream_line.h"
#include "host/lines/termios2_rate.h"
#include "host/lines/trace_line.h"

namespace {

using Clock = std::chrono::steady_clock;
using host::errno_text;

constexpr const char* kUsage =
    "Usage: vantrel-board [options]\n"
    "The DSP measurement board on a line of its own. By default it creates a\n"
    "pseudo-terminal and prints its path; the other end opens that path.\n"
    "\n"
    "  --link PATH                also make PATH a symbolic link to the pseudo-terminal\n"
    "                             (a path that stays the same when the service restarts;\n"
    "                             an old link there is replaced, nothing else is)\n"
    "  --device PATH              use the host serial device PATH instead\n"
    "  --tcp PORT                 listen on TCP PORT instead (0: any free port; the\n"
    "                             address and port are printed)\n"
    "  --listen ADDR              the address to listen on (default 127.0.0.1)\n"
    "  --baud N                   the line rate, 8N1 (default 28800)\n"
    "  --sut wire|lowpass|bandpass  the system under test (default wire)\n"
    "  --seed N                   the noise seed (default 1)\n"
    "  --signal HZ                the external test signal in loopback mode (default 1000)\n"
    "  --signal-level X           its level, 0 to 1 of full scale (default 0.5)\n"
    "  --log FILE                 log the line traffic to FILE\n"
    "  -v                         log the line traffic to stderr\n"
    "  --help                     this text\n"
    "  --version                  the version\n";

// How long a device that went away, or a pseudo-terminal with nobody on its
// other end, waits before it is looked at again.
constexpr std::chrono::milliseconds kDeviceRetry{1000};
constexpr std::chrono::milliseconds kPeerProbe{100};
constexpr std::chrono::milliseconds kLogFlush{100};
constexpr std::size_t kMaxOutput = 64 * 1024;

enum class Mode { Pty, Device, Tcp };

struct Settings {
    Mode mode = Mode::Pty;
    std::string device;
    std::string link;  // pty: a symbolic link to it
    long tcp_port = -1;
    std::string listen_address = "127.0.0.1";
    bool listen_given = false;
    std::uint32_t baud = 28800;
    board::BoardConfig board;
    std::string log;
    bool verbose = false;
};

volatile std::sig_atomic_t g_stop = 0;
int g_wake[2] = {-1, -1};

void on_stop(int) {
    g_stop = 1;
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_wake[1], &byte, 1);
}

bool parse_number(const std::string& text, double low, double high, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && errno == 0 && out >= low && out <= high;
}

bool parse_settings(int argc, char** argv, Settings& s, std::string& error) {
    bool device_given = false, tcp_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (name == "--version") {
            std::printf("vantrel-board %s\n", VANTREL_VERSION);
            std::exit(0);
        }
        if (name == "-v") {
            s.verbose = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = name.compare(0, 2, "--") == 0 ? name + " needs a value" : "unknown argument " + name;
            return false;
        }
        std::string value = argv[++i];
        double number = 0;
        auto bad = [&](const char* what) {
            error = "bad value for " + name + ": '" + value + "' (" + what + ")";
            return false;
        };
        if (name == "--link") {
            if (value.empty()) return bad("a path");
            s.link = value;
        } else if (name == "--device") {
            if (value.empty()) return bad("a device path");
            s.device = value;
            device_given = true;
        } else if (name == "--tcp") {
            if (!parse_number(value, 0, 65535, number) || number != double(long(number))) return bad("0 to 65535");
            s.tcp_port = long(number);
            tcp_given = true;
        } else if (name == "--listen") {
            if (value.empty()) return bad("an address");
            s.listen_address = value;
            s.listen_given = true;
        } else if (name == "--baud") {
            if (!parse_number(value, 50, 4000000, number) || number != double(long(number))) return bad("50 to 4000000");
            s.baud = std::uint32_t(number);
        } else if (name == "--sut") {
            if (!board::parse_system_under_test(value, s.board.system)) return bad("wire, lowpass or bandpass");
        } else if (name == "--seed") {
            char* end = nullptr;
            errno = 0;
            unsigned long long seed = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0) return bad("a number");
            s.board.seed = seed;
        } else if (name == "--signal") {
            if (!parse_number(value, 0, 16000, s.board.external_freq)) return bad("0 to 16000 Hz");
        } else if (name == "--signal-level") {
            if (!parse_number(value, 0, 1, s.board.external_level)) return bad("0 to 1");
        } else if (name == "--log") {
            if (value.empty()) return bad("a file name");
            s.log = value;
        } else {
            error = "unknown option " + name + " (see --help)";
            return false;
        }
    }
    if (device_given && tcp_given) {
        error = "--device and --tcp exclude each other";
        return false;
    }
    if (!s.link.empty() && (device_given || tcp_given)) {
        error = "--link goes with the pseudo-terminal (neither --device nor --tcp)";
        return false;
    }
    if (s.listen_given && !tcp_given) {
        error = "--listen goes with --tcp";
        return false;
    }
    s.mode = device_given ? Mode::Device : tcp_given ? Mode::Tcp : Mode::Pty;
    return true;
}

// The board on its line: reads what the peer sends, answers through the
// board model, and sends the answers one character time apart.
class BoardService {
public:
    BoardService(const Settings& settings, std::FILE* log)
        : settings_(settings),
          board_(settings.board),
          char_time_(std::chrono::nanoseconds(10 * 1000000000LL / settings.baud)),
          start_(Clock::now()) {
        if (log) log_.emplace(log);
    }

    ~BoardService() {
        for (int fd : {line_fd_, listen_fd_})
            if (fd >= 0) ::close(fd);
        // The link goes with the pseudo-terminal, unless another service took it over.
        if (!pty_path_.empty() && !settings_.link.empty()) {
            char target[256] = {};
            if (readlink(settings_.link.c_str(), target, sizeof target - 1) > 0 && pty_path_ == target)
                unlink(settings_.link.c_str());
        }
    }

    // Opens the line; prints what the peer should open. False with `error`.
    bool open(std::string& error);
    // Serves until SIGINT or SIGTERM.
    void run();

private:
    bool open_pty(std::string& error);
    bool make_link(const std::string& target, std::string& error);
    bool open_device(std::string& error);
    bool open_listener(std::string& error);
    void accept_peer();
    void read_line();
    void queue(std::uint8_t byte, Clock::time_point now);
    void send_due(Clock::time_point now);
    void peer_gone(const std::string& why);
    void probe_pty();
    void watch_settings(Clock::time_point now);
    pc::Time since_start(Clock::time_point t) const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t - start_).count();
    }
    void note(const std::string& text) {
        if (log_) log_->note(since_start(Clock::now()), text);
    }

    const Settings& settings_;
    board::Board board_;
    Clock::duration char_time_;
    Clock::time_point start_;
    std::optional<host::TraceWriter> log_;

    std::string pty_path_;
    int line_fd_ = -1;    // the pty master, the device, or the accepted connection
    int listen_fd_ = -1;
    bool peer_present_ = false;       // pty: somebody has the other end open
    Clock::time_point next_look_{};   // pty without a peer, device gone: when to look again
    std::string peer_settings_;       // pty: the line settings as the peer last left them
    Clock::time_point next_settings_look_{};
    std::deque<std::uint8_t> output_;
    bool write_blocked_ = false;      // the peer does not take bytes: wait until it does
    Clock::time_point next_slot_{};   // when the next byte's stop bit ends: it is written then
};

bool BoardService::open(std::string& error) {
    switch (settings_.mode) {
    case Mode::Pty: return open_pty(error);
    case Mode::Device:
        if (!open_device(error)) return false;
        std::printf("%s\n", settings_.device.c_str());
        std::fflush(stdout);
        return true;
    case Mode::Tcp: return open_listener(error);
    }
    return false;
}

bool BoardService::open_pty(std::string& error) {
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || grantpt(fd) < 0 || unlockpt(fd) < 0) {
        error = "cannot create a pseudo-terminal: " + errno_text(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    const char* path = ptsname(fd);
    // Raw before anyone opens it: no echo, no line editing, no translation.
    int status = host::configure_serial_device(fd, {settings_.baud, 8, 'N', 1});
    if (!path || status != 0) {
        error = "cannot set up the pseudo-terminal: " + errno_text(path ? status : errno);
        ::close(fd);
        return false;
    }
    line_fd_ = fd;
    if (!settings_.link.empty() && !make_link(path, error)) return false;
    pty_path_ = path;
    // Until its other end is first opened, a pseudo-terminal keeps what is
    // written to it; nothing is written before a byte comes from there.
    peer_present_ = true;
    std::printf("%s\n", path);
    std::fflush(stdout);
    note(std::string("pseudo-terminal ") + path);
    return true;
}

// Points the link at `target` in one step: a peer never finds it missing.
bool BoardService::make_link(const std::string& target, std::string& error) {
    const std::string& link = settings_.link;
    struct stat existing {};
    if (lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        error = "cannot make the link " + link + ": something other than a link is there";
        return false;
    }
    const std::string temporary = link + ".new-" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0) {
        error = "cannot make the link " + link + ": " + errno_text(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool BoardService::open_device(std::string& error) {
    int fd = ::open(settings_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + settings_.device + ": " + errno_text(errno);
        return false;
    }
    int status = isatty(fd) ? host::configure_serial_device(fd, {settings_.baud, 8, 'N', 1}) : ENOTTY;
    if (status != 0) {
        error = "cannot set up " + settings_.device + ": " + errno_text(status);
        ::close(fd);
        return false;
    }
    line_fd_ = fd;
    note("device " + settings_.device + " open");
    return true;
}

bool BoardService::open_listener(std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string port = std::to_string(settings_.tcp_port);
    if (int status = getaddrinfo(settings_.listen_address.c_str(), port.c_str(), &hints, &list); status != 0) {
        error = "bad listening address " + settings_.listen_address + ": " + gai_strerror(status);
        return false;
    }
    int fd = ::socket(list->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, list->ai_addr, list->ai_addrlen) < 0 || ::listen(fd, 4) < 0) {
        error = "cannot listen on " + settings_.listen_address + ":" + port + ": " + errno_text(errno);
        if (fd >= 0) ::close(fd);
        freeaddrinfo(list);
        return false;
    }
    freeaddrinfo(list);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    char host[NI_MAXHOST], service[NI_MAXSERV];
    getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, host, sizeof host, service, sizeof service,
                NI_NUMERICHOST | NI_NUMERICSERV);
    listen_fd_ = fd;
    bool v6 = bound.ss_family == AF_INET6;
    std::string where = (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + service;
    std::printf("%s\n", where.c_str());
    std::fflush(stdout);
    note("listening on " + where);
    return true;
}

void BoardService::accept_peer() {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char host[NI_MAXHOST] = "?", service[NI_MAXSERV] = "?";
    getnameinfo(reinterpret_cast<sockaddr*>(&from), length, host, sizeof host, service, sizeof service,
                NI_NUMERICHOST | NI_NUMERICSERV);
    // The newest peer wins: an old connection may be one whose far end died
    // without closing it.
    if (line_fd_ >= 0) {
        ::close(line_fd_);
        note("previous peer dropped");
    }
    line_fd_ = fd;
    output_.clear();
    write_blocked_ = false;
    note(std::string("peer ") + host + ":" + service + " connected");
}

void BoardService::read_line() {
    std::uint8_t buffer[1024];
    for (;;) {
        ssize_t n = ::read(line_fd_, buffer, sizeof buffer);
        if (n > 0) {
            Clock::time_point now = Clock::now();
            pc::Time t = since_start(now);
            for (ssize_t i = 0; i < n; ++i) {
                if (log_) log_->byte(t, host::TraceWriter::Direction::FromPc, buffer[i], 2 * char_time_.count());
                for (std::uint8_t reply : board_.receive(buffer[i], t)) queue(reply, now);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        peer_gone(n == 0 ? "closed" : errno_text(errno));
        return;
    }
}

void BoardService::queue(std::uint8_t byte, Clock::time_point now) {
    // A byte reaches the far end when its stop bit ends, one character time
    // after the line became free.
    if (output_.empty()) next_slot_ = std::max(next_slot_, now) + char_time_;
    // A peer that sends but never reads is answered into a bounded queue.
    if (output_.size() < kMaxOutput) output_.push_back(byte);
}

void BoardService::send_due(Clock::time_point now) {
    // After a late wake-up a few bytes go at once, never a long burst.
    if (next_slot_ < now - 4 * char_time_) next_slot_ = now - 4 * char_time_;
    while (!output_.empty() && next_slot_ <= now) {
        std::uint8_t byte = output_.front();
        ssize_t n = settings_.mode == Mode::Tcp ? ::send(line_fd_, &byte, 1, MSG_NOSIGNAL) : ::write(line_fd_, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            write_blocked_ = true;
            return;
        }
        if (n < 0) return peer_gone(errno_text(errno));
        if (log_) log_->byte(since_start(now), host::TraceWriter::Direction::ToPc, byte, 2 * char_time_.count());
        output_.pop_front();
        next_slot_ += char_time_;
    }
}

void BoardService::peer_gone(const std::string& why) {
    output_.clear();
    write_blocked_ = false;
    switch (settings_.mode) {
    case Mode::Pty:
        // Keep the master: the next peer opens the same path. Nothing of the
        // old session may reach the new one.
        tcflush(line_fd_, TCIOFLUSH);
        peer_present_ = false;
        next_look_ = Clock::now() + kPeerProbe;
        note("peer closed the pseudo-terminal");
        break;
    case Mode::Device:
        ::close(line_fd_);
        line_fd_ = -1;
        next_look_ = Clock::now() + kDeviceRetry;
        note("device " + settings_.device + " gone (" + why + ")");
        break;
    case Mode::Tcp:
        ::close(line_fd_);
        line_fd_ = -1;
        note("peer disconnected (" + why + ")");
        break;
    }
}

void BoardService::probe_pty() {
    pollfd p{line_fd_, POLLIN, 0};
    if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) {
        peer_present_ = true;
        note("peer opened the pseudo-terminal");
    } else {
        next_look_ = Clock::now() + kPeerProbe;
    }
}

// The peer of a pseudo-terminal sets its rate and framing as it would a
// real port's; they change nothing here, but a peer that does not match the
// board's line would be wrong on a real one, so the log shows them.
void BoardService::watch_settings(Clock::time_point now) {
    if (now < next_settings_look_) return;
    next_settings_look_ = now + kLogFlush;
    termios t{};
    std::uint32_t in = 0, out = 0;
    if (tcgetattr(line_fd_, &t) < 0 || host::get_terminal_rate(line_fd_, in, out) != 0) return;
    int bits = (t.c_cflag & CSIZE) == CS5 ? 5 : (t.c_cflag & CSIZE) == CS6 ? 6 : (t.c_cflag & CSIZE) == CS7 ? 7 : 8;
    char parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    std::string text = host::describe_format({out, bits, parity, (t.c_cflag & CSTOPB) ? 2 : 1});
    if (text == peer_settings_) return;
    if (!peer_settings_.empty()) note("the peer set the line to " + text);
    peer_settings_ = text;
}

void BoardService::run() {
    while (!g_stop) {
        Clock::time_point now = Clock::now();
        if (settings_.mode == Mode::Pty && !peer_present_ && now >= next_look_) probe_pty();
        if (settings_.mode == Mode::Pty && log_) watch_settings(now);
        if (settings_.mode == Mode::Device && line_fd_ < 0 && now >= next_look_) {
            std::string error;
            if (!open_device(error)) next_look_ = now + kDeviceRetry;
        }
        send_due(now);

        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {g_wake[0], POLLIN, 0};
        int line_index = -1, listen_index = -1;
        bool line_usable = line_fd_ >= 0 && (settings_.mode != Mode::Pty || peer_present_);
        if (line_usable) {
            line_index = int(count);
            fds[count++] = {line_fd_, short(POLLIN | (write_blocked_ ? POLLOUT : 0)), 0};
        }
        if (listen_fd_ >= 0) {
            listen_index = int(count);
            fds[count++] = {listen_fd_, POLLIN, 0};
        }
        // Sleep until the next byte's slot, the next look at a missing peer or
        // device, or input, whichever comes first.
        Clock::time_point wake = Clock::time_point::max();
        if (!output_.empty() && line_usable && !write_blocked_) wake = next_slot_;
        if (!line_usable && settings_.mode != Mode::Tcp) wake = std::min(wake, next_look_);
        // The log's last burst is written once it has ended, even on a quiet line.
        if (log_) wake = std::min(wake, Clock::now() + kLogFlush);
        timespec timeout{}, *timeout_ptr = nullptr;
        if (wake != Clock::time_point::max()) {
            auto wait = std::max(Clock::duration::zero(), wake - Clock::now());
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            timeout = {time_t(ns / 1000000000), long(ns % 1000000000)};
            timeout_ptr = &timeout;
        }
        if (ppoll(fds, count, timeout_ptr, nullptr) < 0 && errno != EINTR) break;

        if (fds[0].revents & POLLIN) {
            char drain[16];
            while (read(g_wake[0], drain, sizeof drain) > 0) {}
        }
        if (listen_index >= 0 && (fds[listen_index].revents & POLLIN)) accept_peer();
        if (line_index >= 0 && fds[line_index].revents && fds[line_index].fd == line_fd_) {
            if (fds[line_index].revents & POLLOUT) write_blocked_ = false;
            if (fds[line_index].revents & POLLIN) read_line();
            if (line_fd_ >= 0 && (fds[line_index].revents & (POLLHUP | POLLERR)) &&
                (settings_.mode != Mode::Pty || peer_present_))
                peer_gone("hung up");
        }
        if (log_) log_->flush(since_start(Clock::now()), 2 * char_time_.count());
    }
    note("stopped");
    if (log_) log_->flush(pc::kNever, 0);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    std::string error;
    if (!parse_settings(argc, argv, settings, error)) {
        std::fprintf(stderr, "vantrel-board: %s\n", error.c_str());
        return 2;
    }
    std::FILE* log = nullptr;
    if (!settings.log.empty()) {
        log = std::fopen(settings.log.c_str(), "w");
        if (!log) {
            std::fprintf(stderr, "vantrel-board: cannot write %s: %s\n", settings.log.c_str(),
                         errno_text(errno).c_str());
            return 2;
        }
    } else if (settings.verbose) {
        log = stderr;
    }

    if (pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) < 0) {
        std::fprintf(stderr, "vantrel-board: %s\n", errno_text(errno).c_str());
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int status = 0;
    {
        BoardService service(settings, log);
        if (service.open(error)) {
            service.run();
        } else {
            std::fprintf(stderr, "vantrel-board: %s\n", error.c_str());
            status = 2;
        }
    }
    if (log && log != stderr) std::fclose(log);
    return status;
}
