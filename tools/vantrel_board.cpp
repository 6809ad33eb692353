// The board model as a service: the far end of a real line for a front
// panel, or for any other program that speaks the board's protocol. It runs
// on a pseudo-terminal it creates, on a serial device of the host, or on TCP,
// answers at the line rate it was given, and outlives its peers. On TCP it
// serves one peer at a time.

#include <arpa/inet.h>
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
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>

#include "board/board.h"
#include "host/common/command_line.h"
#include "host/common/signals.h"
#include "host/lines/board_options.h"
#include "host/lines/serial_device_line.h"
#include "host/lines/stream_line.h"
#include "host/lines/termios2_rate.h"
#include "host/lines/trace_line.h"
#include "pc/host_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using host::errno_text;
using host::Error;
using host::Result;

// How long a device that went away, or a pseudo-terminal with nobody on its
// other end, waits before it is looked at again.
constexpr std::chrono::milliseconds kDeviceRetry{1000};
constexpr std::chrono::milliseconds kPeerProbe{100};
constexpr std::chrono::milliseconds kLogFlush{100};
constexpr std::size_t kMaxOutput = 64 * 1024;
// A TCP peer is kept while it lives; one whose host vanished without closing
// the connection is given up after about 10 + 3 * 5 s of silence, or as long
// with the board's answers unacknowledged.
constexpr int kKeepAliveIdleSeconds = 10;
constexpr int kKeepAliveIntervalSeconds = 5;
constexpr int kKeepAliveProbes = 3;
constexpr int kUnacknowledgedMs = 1000 * (kKeepAliveIdleSeconds + kKeepAliveProbes * kKeepAliveIntervalSeconds);

enum class Mode { Pty, Device, Tcp };

struct Settings {
    Mode mode = Mode::Pty;
    std::string device;
    std::string link;  // pty: a symbolic link to it
    long tcp_port = -1;
    std::string listen_address = "127.0.0.1";
    bool take_over = false;  // tcp: a new connection replaces the peer
    std::uint32_t baud = 28800;
    board::BoardConfig board;
    std::string log;
    bool verbose = false;
};

constexpr const char* kDescription =
    "The DSP measurement board on a line of its own. By default it creates a\n"
    "pseudo-terminal and prints its path; the other end opens that path.";

// The option table of the board service, one entry an option.
void describe_options(host::CommandLine& c, Settings& s) {
    c.text("--link", "PATH", s.link,
           "also make PATH a symbolic link to the pseudo-terminal\n"
           "(a path that stays the same when the service restarts;\n"
           "an old link there is replaced, nothing else is)");
    c.text("--device", "PATH", s.device, "use the host serial device PATH instead");
    c.number("--tcp", "PORT", 0, 65535, [&s](std::uint64_t port) { s.tcp_port = long(port); },
             "listen on TCP PORT instead (0: any free port; the\naddress and port are printed)");
    c.text("--listen", "ADDR", s.listen_address, "the address to listen on (default 127.0.0.1)");
    c.flag("--take-over", s.take_over,
           "a new connection replaces the peer (default: while\nthe peer is connected, another is refused)");
    c.number("--baud", "N", 50, 4000000, [&s](std::uint64_t baud) { s.baud = std::uint32_t(baud); },
             "the line rate, 8N1 (default 28800)");
    host::add_board_options(c, s.board);
    c.text("--log", "FILE", s.log, "log the line traffic to FILE");
    c.flag("-v", s.verbose, "log the line traffic to stderr");
    CLI::App& app = c.app();
    app.get_option("--device")->excludes("--tcp");
    app.get_option("--link")->excludes("--device")->excludes("--tcp");  // it names the pseudo-terminal
    app.get_option("--listen")->needs("--tcp");
}

host::Result<host::CommandLine::Request> parse_settings(host::CommandLine& command_line, int argc, char** argv,
                                                        Settings& s) {
    describe_options(command_line, s);
    auto request = command_line.parse(argc, argv);
    const CLI::App& app = command_line.app();
    s.mode = app.count("--device") ? Mode::Device : app.count("--tcp") ? Mode::Tcp : Mode::Pty;
    // Checked here, not with needs(): CLI11 would print the rule in the flag's help.
    if (request && *request == host::CommandLine::Request::Run && s.take_over && s.mode != Mode::Tcp)
        return Error{"--take-over requires --tcp"};
    return request;
}

// The board on its line: reads what the peer sends, answers through the
// board model, and sends the answers one character time apart.
class BoardService {
public:
    BoardService(const Settings& settings, std::FILE* log)
        : settings_(settings),
          log_is_stderr_(log == stderr),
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

    // Opens the line; prints what the peer should open.
    Result<> open();
    // Serves until SIGINT or SIGTERM.
    void run();

private:
    Result<> open_pty();
    Result<> make_link(const std::string& target);
    Result<> open_device();
    Result<> open_listener();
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
    // What the operator should see: on stderr, and in the log.
    void tell(const std::string& text) {
        if (!log_is_stderr_) std::fprintf(stderr, "vantrel-board: %s\n", text.c_str());
        note(text);
    }

    const Settings& settings_;
    bool log_is_stderr_;
    board::Board board_;
    Clock::duration char_time_;
    Clock::time_point start_;
    std::optional<host::TraceWriter> log_;

    std::string pty_path_;
    int line_fd_ = -1;    // the pty master, the device, or the accepted connection
    int listen_fd_ = -1;
    std::string peer_address_;        // tcp: the connected peer's
    bool peer_present_ = false;       // pty: somebody has the other end open
    Clock::time_point next_look_{};   // pty without a peer, device gone: when to look again
    std::string peer_settings_;       // pty: the line settings as the peer last left them
    Clock::time_point next_settings_look_{};
    std::deque<std::uint8_t> output_;
    bool write_blocked_ = false;      // the peer does not take bytes: wait until it does
    Clock::time_point next_slot_{};   // when the next byte's stop bit ends: it is written then
};

// HOST:PORT, with an IPv6 host in brackets.
std::string address_text(const sockaddr_storage& address, socklen_t length) {
    char host[NI_MAXHOST] = "?", service[NI_MAXSERV] = "?";
    getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                NI_NUMERICHOST | NI_NUMERICSERV);
    bool v6 = address.ss_family == AF_INET6;
    return (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + service;
}

// 127.0.0.0/8 or ::1, and 127.0.0.0/8 written as IPv6 (::ffff:127.0.0.1).
bool is_loopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24 == 127;
    if (address.ss_family != AF_INET6) return false;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
}

Result<> BoardService::open() {
    switch (settings_.mode) {
    case Mode::Pty: return open_pty();
    case Mode::Device: {
        Result<> opened = open_device();
        if (opened) {
            std::printf("%s\n", settings_.device.c_str());
            std::fflush(stdout);
        }
        return opened;
    }
    case Mode::Tcp: return open_listener();
    }
    return Error{"no line to open"};
}

Result<> BoardService::open_pty() {
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || grantpt(fd) < 0 || unlockpt(fd) < 0) {
        Error error{"cannot create a pseudo-terminal: " + errno_text(errno)};
        if (fd >= 0) ::close(fd);
        return error;
    }
    const char* path = ptsname(fd);
    // Raw before anyone opens it: no echo, no line editing, no translation.
    int status = host::configure_serial_device(fd, {settings_.baud, 8, 'N', 1});
    if (!path || status != 0) {
        Error error{"cannot set up the pseudo-terminal: " + errno_text(path ? status : errno)};
        ::close(fd);
        return error;
    }
    line_fd_ = fd;
    if (!settings_.link.empty()) {
        if (Result<> linked = make_link(path); !linked) return linked;
    }
    pty_path_ = path;
    // Until its other end is first opened, a pseudo-terminal keeps what is
    // written to it; nothing is written before a byte comes from there.
    peer_present_ = true;
    std::printf("%s\n", path);
    std::fflush(stdout);
    note(std::string("pseudo-terminal ") + path);
    return {};
}

// Points the link at `target` in one step: a peer never finds it missing.
Result<> BoardService::make_link(const std::string& target) {
    const std::string& link = settings_.link;
    struct stat existing {};
    if (lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode))
        return Error{"cannot make the link " + link + ": something other than a link is there"};
    const std::string temporary = link + ".new-" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0) {
        Error error{"cannot make the link " + link + ": " + errno_text(errno)};
        unlink(temporary.c_str());
        return error;
    }
    return {};
}

Result<> BoardService::open_device() {
    int fd = ::open(settings_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Error{"cannot open " + settings_.device + ": " + errno_text(errno)};
    int status = isatty(fd) ? host::configure_serial_device(fd, {settings_.baud, 8, 'N', 1}) : ENOTTY;
    if (status != 0) {
        ::close(fd);
        return Error{"cannot set up " + settings_.device + ": " + errno_text(status)};
    }
    line_fd_ = fd;
    note("device " + settings_.device + " open");
    return {};
}

Result<> BoardService::open_listener() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string port = std::to_string(settings_.tcp_port);
    if (int status = getaddrinfo(settings_.listen_address.c_str(), port.c_str(), &hints, &list); status != 0)
        return Error{"bad listening address " + settings_.listen_address + ": " + gai_strerror(status)};
    int fd = ::socket(list->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, list->ai_addr, list->ai_addrlen) < 0 || ::listen(fd, 4) < 0) {
        Error error{"cannot listen on " + settings_.listen_address + ":" + port + ": " + errno_text(errno)};
        if (fd >= 0) ::close(fd);
        freeaddrinfo(list);
        return error;
    }
    freeaddrinfo(list);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    listen_fd_ = fd;
    std::string where = address_text(bound, length);
    if (!is_loopback(bound))
        tell("warning: listening on " + where + ", beyond loopback; the line protocol has no authentication: "
             "anyone who can reach this port can drive the board");
    std::printf("%s\n", where.c_str());
    std::fflush(stdout);
    note("listening on " + where);
    return {};
}

void BoardService::accept_peer() {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string address = address_text(from, length);
    if (line_fd_ >= 0 && !settings_.take_over) {
        // Closed at once rather than left in the backlog: the client learns
        // promptly that the board is taken.
        ::close(fd);
        tell("refused " + address + ": the board serves " + peer_address_);
        return;
    }
    struct SocketOption {
        int level, name, value;
    };
    for (SocketOption o : {SocketOption{IPPROTO_TCP, TCP_NODELAY, 1},
                           {SOL_SOCKET, SO_KEEPALIVE, 1},
                           {IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds},
                           {IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds},
                           {IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes},
                           {IPPROTO_TCP, TCP_USER_TIMEOUT, kUnacknowledgedMs}})
        setsockopt(fd, o.level, o.name, &o.value, sizeof o.value);
    if (line_fd_ >= 0) {
        ::close(line_fd_);
        note("previous peer " + peer_address_ + " dropped");
    }
    line_fd_ = fd;
    peer_address_ = address;
    output_.clear();
    write_blocked_ = false;
    note("peer " + address + " connected");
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
    while (!host::signals::stop_signal()) {
        Clock::time_point now = Clock::now();
        if (settings_.mode == Mode::Pty && !peer_present_ && now >= next_look_) probe_pty();
        if (settings_.mode == Mode::Pty && log_) watch_settings(now);
        if (settings_.mode == Mode::Device && line_fd_ < 0 && now >= next_look_) {
            if (!open_device()) next_look_ = now + kDeviceRetry;
        }
        send_due(now);

        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {host::signals::wake_fd(), POLLIN, 0};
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

        if (fds[0].revents & POLLIN) host::signals::drain_wake_fd();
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
    host::CommandLine command_line("vantrel-board", kDescription);
    auto request = parse_settings(command_line, argc, argv, settings);
    if (auto status = host::answer_request("vantrel-board", VANTREL_VERSION, [&] { return command_line.help(); }, request))
        return *status;
    std::FILE* log = nullptr;
    if (!settings.log.empty()) {
        pc::OutputFile opened = pc::open_output(settings.log);
        if (!opened.file) {
            std::fprintf(stderr, "vantrel-board: cannot write %s: %s\n", settings.log.c_str(), opened.reason().c_str());
            return 2;
        }
        log = opened.file;
    } else if (settings.verbose) {
        log = stderr;
    }

    if (Result<> caught = host::signals::catch_stop_requests(); !caught) {
        std::fprintf(stderr, "vantrel-board: %s\n", caught.error().c_str());
        return 2;
    }
    host::signals::ignore_broken_pipes();

    int status = 0;
    {
        BoardService service(settings, log);
        if (Result<> opened = service.open()) {
            service.run();
        } else {
            std::fprintf(stderr, "vantrel-board: %s\n", opened.error().c_str());
            status = 2;
        }
    }
    if (log && log != stderr) std::fclose(log);
    return status;
}
