// The host's real line backends against real endpoints of this host: a
// pseudo-terminal for the serial device line, loopback sockets for the TCP
// and RFC 2217 lines. Waits are bounded and wait only for I/O; the network
// lines read the host's time from the test, which moves it on.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/lines/board_line.h"
#include "host/lines/lines.h"
#include "host/lines/reconnect.h"
#include "host/lines/rfc2217.h"
#include "host/lines/serial_device_line.h"
#include "host/lines/tcp_line.h"
#include "host/lines/termios2_rate.h"
#include "tests/support/fake_uart.h"

namespace host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kBound = std::chrono::seconds(3);

// Services the line and moves virtual time on until `done()`, or until the
// wall-clock bound passes (then false).
template <class Done>
bool run_until(HostLine& line, pc::Scheduler& clock, Done done) {
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (int fd = line.poll_fd(); fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 2);
        }
        line.service();
        clock.advance_to(clock.now() + pc::microseconds(50));
    }
    return true;
}

// Reads from `fd` until `count` bytes came or the bound passed.
Bytes read_bytes(int fd, std::size_t count) {
    Bytes got;
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        std::uint8_t buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

void write_all(int fd, const Bytes& bytes) { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

// --- Opening ---

int refused_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);  // nothing listens there now
    return ntohs(address.sin_port);
}

TEST(OpenLine, ALineThatCannotBeOpenedSaysWhyInOneLine) {
    char file[] = "/tmp/vantrel-not-a-tty-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string refused = "tcp://127.0.0.1:" + std::to_string(refused_port());
    struct Case {
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        {"/nonexistent/ttyUSB9", "cannot open the line '/nonexistent/ttyUSB9': no such file or directory"},
        {file, std::string("cannot open the line '") + file + "': not a serial device"},
        {"udp://127.0.0.1:7", "cannot open the line 'udp://127.0.0.1:7': unknown kind of line (board, a device path, "
                              "tcp:// or rfc2217://)"},
        {"tcp://127.0.0.1", "cannot open the line 'tcp://127.0.0.1': expected HOST:PORT"},
        {"tcp://127.0.0.1:0", "cannot open the line 'tcp://127.0.0.1:0': expected HOST:PORT with a port from 1 to 65535"},
        {"rfc2217://[::1:7001", "cannot open the line 'rfc2217://[::1:7001': expected [ADDRESS]:PORT"},
        {refused, "cannot open the line '" + refused + "': connection refused"},
    };
    pc::Scheduler clock;
    for (const Case& c : cases) {
        Result<std::unique_ptr<HostLine>> line = open_line(c.line, clock, {});
        ASSERT_FALSE(line) << c.line;
        EXPECT_EQ(line.error(), c.error);
    }
    unlink(file);
}

// --- Serial device line ---

TEST(SerialFraming, FollowsTheUartsFormatWithoutFlowControl) {
    struct Case {
        pc::LineFormat format;
        tcflag_t cflag;  // CSIZE, parity and stop bits
    };
    const Case cases[] = {
        {{28800, 8, 'N', 1}, CS8},
        {{9600, 7, 'E', 2}, CS7 | PARENB | CSTOPB},
        {{1200, 6, 'O', 1}, CS6 | PARENB | PARODD},
        {{1200, 8, 'M', 1}, CS8 | PARENB | CMSPAR | PARODD},
        {{1200, 5, 'S', 2}, CS5 | PARENB | CMSPAR | CSTOPB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe_format(c.format));
        termios t{};
        // Whatever the device had before: cooked, hardware and software flow control, 7O2.
        t.c_iflag = ICRNL | IXON | IXOFF | INPCK;
        t.c_oflag = OPOST | ONLCR;
        t.c_lflag = ICANON | ECHO | ISIG;
        t.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
        set_raw_framing(t, c.format);
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.cflag);
        EXPECT_EQ(t.c_cflag & (CRTSCTS | CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INPCK), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
    }
}

// On a pseudo-terminal.

class SerialDeviceLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        path_ = ptsname(master_);
        Result<std::unique_ptr<HostLine>> line = open_line(path_, clock_, {});
        ASSERT_TRUE(line) << line.error();
        line_ = std::move(*line);
        line_->set_notice_sink([this](const std::string& text) { notices_.push_back(text); });
        line_->attach(&uart_);
        line_->format_changed(host::kBoardLineFormat);
    }
    void TearDown() override {
        if (master_ >= 0) close(master_);
    }

    termios settings() const {
        termios t{};
        tcgetattr(master_, &t);  // a master reads its slave's settings
        return t;
    }

    pc::Scheduler clock_;
    test_support::FakeUart uart_{clock_};
    int master_ = -1;
    std::string path_;
    std::vector<std::string> notices_;  // outlives the line, which may report while it closes
    std::unique_ptr<HostLine> line_;
};

TEST_F(SerialDeviceLineTest, TheDeviceTakesTheUartsFormatRawWithoutFlowControl) {
    std::uint32_t in = 0, out = 0;
    ASSERT_EQ(get_terminal_rate(master_, in, out), 0);
    EXPECT_EQ(in, 28800u);
    EXPECT_EQ(out, 28800u);
    termios t = settings();
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    line_->format_changed({9600, 7, 'E', 2});
    ASSERT_EQ(get_terminal_rate(master_, in, out), 0);
    EXPECT_EQ(out, 9600u);
    // A pseudo-terminal keeps 8 bits without parity whatever it is told; the
    // stop bits and the rate it takes.
    EXPECT_NE(settings().c_cflag & CSTOPB, 0u);
}

TEST_F(SerialDeviceLineTest, APseudoTerminalWithoutModemLinesIsNoError) {
    line_->modem_control_changed(true, true);
    auto* device = dynamic_cast<SerialDeviceLine*>(line_.get());
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->has_modem_lines());
    EXPECT_EQ(line_->status(), path_ + " up");
    EXPECT_TRUE(notices_.empty());
}

TEST_F(SerialDeviceLineTest, ReceivedBytesEnterTheUartOneCharacterTimeApartAndOnlyWithRoom) {
    uart_.room = false;
    write_all(master_, {0x41, 0x42, 0x43});
    ASSERT_TRUE(run_until(*line_, clock_, [&] { return clock_.next_event_time() != pc::kNever; }));
    clock_.advance_to(clock_.now() + 20 * host::kBoardLineFormat.char_time());
    EXPECT_TRUE(uart_.arrivals.empty());  // held back while the UART is full

    uart_.room = true;
    ASSERT_TRUE(run_until(*line_, clock_, [&] { return uart_.arrivals.size() == 3; }));
    EXPECT_THAT(uart_.bytes(), ElementsAre(0x41, 0x42, 0x43));
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_GE(uart_.arrivals[i].time - uart_.arrivals[i - 1].time, host::kBoardLineFormat.char_time());
    EXPECT_EQ(uart_.arrivals[0].format, host::kBoardLineFormat);
}

TEST_F(SerialDeviceLineTest, NothingArrivesBeforeTheUartHasARate) {
    line_->format_changed({0, 8, 'N', 1});
    write_all(master_, {0x41});
    pollfd p{line_->poll_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    ASSERT_TRUE(run_until(*line_, clock_, [&] { return poll(&p, 1, 0) == 0; }));  // the line has read it
    clock_.advance_to(clock_.now() + pc::seconds(1));
    EXPECT_TRUE(uart_.arrivals.empty());
}

TEST_F(SerialDeviceLineTest, WhatTheUartSendsIsWrittenAsItIs) {
    for (std::uint8_t b : std::to_array<std::uint8_t>({0x55, 0xFF, 0x0D, 0x0A})) line_->transmit(b, host::kBoardLineFormat);
    EXPECT_THAT(read_bytes(master_, 4), ElementsAre(0x55, 0xFF, 0x0D, 0x0A));
}

TEST_F(SerialDeviceLineTest, ADeviceThatHangsUpGoesSilentAndDownWithOneNotice) {
    close(master_);  // the far end is gone, and with it the path
    master_ = -1;
    ASSERT_TRUE(run_until(*line_, clock_, [&] { return line_->poll_fd() < 0; }));
    EXPECT_EQ(line_->status(), path_ + " down (the device hung up), retrying");
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0], path_ + ": line down (the device hung up), retrying every second");
    line_->transmit(0x55, host::kBoardLineFormat);  // lost, as on a cut cable
    for (int i = 0; i < 100; ++i) line_->service();
    EXPECT_EQ(notices_.size(), 1u);
}

// Sends twice what the line holds for a far end that takes nothing (the
// pseudo-terminal holds a few KiB of its own): the rest is dropped.
void overflow(HostLine& line) {
    for (std::size_t i = 0; i < 2 * StreamLine::kMaxPendingOutput; ++i)
        line.transmit(std::uint8_t(i * 7 % 251), host::kBoardLineFormat);
}

// What overflows shows in the status while the far end is behind and is
// told once, with its count, when the far end has caught up; the far end
// gets the bytes sent before it fell behind and what comes after.
TEST_F(SerialDeviceLineTest, DroppedBytesAreCountedInOneNoticeOnceTheFarEndCaughtUp) {
    overflow(*line_);
    EXPECT_THAT(line_->status(), HasSubstr(" bytes dropped: the far end does not keep up"));
    EXPECT_TRUE(notices_.empty());

    Bytes got;
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (notices_.empty() && std::chrono::steady_clock::now() < deadline) {
        Bytes part = read_bytes(master_, 1);
        got.insert(got.end(), part.begin(), part.end());
        line_->service();
    }
    ASSERT_EQ(notices_.size(), 1u);
    const std::string prefix = path_ + ": the far end did not keep up: ";
    ASSERT_THAT(notices_[0], StartsWith(prefix));
    EXPECT_THAT(notices_[0], HasSubstr(" bytes beyond the 64 KiB held for it were dropped"));
    const std::size_t dropped = std::stoul(notices_[0].substr(prefix.size()));
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(line_->status(), path_ + " up");

    line_->transmit(0xFF, host::kBoardLineFormat);  // a byte the pattern never holds
    Bytes rest = read_bytes(master_, 2 * StreamLine::kMaxPendingOutput - dropped + 1 - got.size());
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got.size(), 2 * StreamLine::kMaxPendingOutput - dropped + 1);
    for (std::size_t i = 0; i + 1 < got.size(); ++i) ASSERT_EQ(got[i], std::uint8_t(i * 7 % 251)) << i;
    EXPECT_EQ(got.back(), 0xFF);
    EXPECT_EQ(notices_.size(), 1u);
}

TEST_F(SerialDeviceLineTest, ALineLostWhileDroppingTellsTheDropBeforeTheLoss) {
    overflow(*line_);
    close(master_);
    master_ = -1;
    ASSERT_TRUE(run_until(*line_, clock_, [&] { return line_->poll_fd() < 0; }));
    EXPECT_THAT(notices_, ElementsAre(StartsWith(path_ + ": the far end did not keep up: "),
                                      StartsWith(path_ + ": line down (")));
}

// The path of a pseudo-terminal that another program uses as its terminal
// (here: a child that made it its controlling terminal) is not taken.
TEST(SerialDeviceLineOpen, AnotherProgramsTerminalIsNotALine) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string path = ptsname(master);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setsid();
        int terminal = open(path.c_str(), O_RDWR);  // a session leader's first terminal becomes its own
        char byte = terminal >= 0 ? 1 : 0;
        [[maybe_unused]] ssize_t n = write(ready[1], &byte, 1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);
    pc::Scheduler clock;
    Result<std::unique_ptr<HostLine>> line = open_line(path, clock, {});
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_FALSE(line);
    EXPECT_THAT(line.error(), HasSubstr("it is the terminal of process " + std::to_string(child)));
    EXPECT_THAT(line.error(), HasSubstr("not a line to a board"));
    close(master);
    for (int fd : ready) close(fd);
}

// --- TCP and RFC 2217 lines, against a loopback server ---

class Server {
public:
    Server() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Server() {
        for (int fd : {peer_, listener_})
            if (fd >= 0) close(fd);
    }
    std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const char* scheme) const { return std::string(scheme) + "://" + host_port(); }
    bool accept_peer(int timeout_ms = 3000) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return false;
        peer_ = accept(listener_, nullptr, nullptr);
        return peer_ >= 0;
    }
    void drop_peer() {
        close(peer_);
        peer_ = -1;
    }
    int peer() const { return peer_; }

private:
    int listener_ = -1;
    int peer_ = -1;
    int port_ = 0;
};

// A TcpLine or an Rfc2217Line to the server, on the host's time of `now_`.
class NetworkLineTest : public ::testing::Test {
protected:
    template <class Line>
    void open(const char* scheme) {
        Result<std::vector<SocketAddress>> addresses = resolve_host_port(server_.host_port());
        ASSERT_TRUE(addresses) << addresses.error();
        auto line = std::make_unique<Line>(clock_, server_.url(scheme), std::move(*addresses), [this] { return now_; });
        Result<> opened = line->open_first();
        ASSERT_TRUE(opened) << opened.error();
        line_ = std::move(line);
        ASSERT_TRUE(server_.accept_peer());
        line_->set_notice_sink([this](const std::string& text) { notices_.push_back(text); });
        line_->format_changed(host::kBoardLineFormat);
        line_->modem_control_changed(true, true);
        line_->attach(&uart_);
    }

    // Moves the host's time on by `time` and services the line.
    void pass(StreamLine::Clock::duration time) {
        now_ += time;
        line_->service();
    }

    // Opens a raw TCP line and drops the connection: the line goes down at `now_`.
    void lose_the_line() {
        open<TcpLine>("tcp");
        server_.drop_peer();
        ASSERT_TRUE(run_until(*line_, clock_, [&] { return line_->poll_fd() < 0; }));
    }

    Server server_;
    pc::Scheduler clock_;
    StreamLine::Clock::time_point now_{};
    test_support::FakeUart uart_{clock_};
    std::vector<std::string> notices_;  // outlives the line, which may report while it closes
    std::unique_ptr<HostLine> line_;
};

TEST_F(NetworkLineTest, RawTcpCarriesTheBytesUnchangedBothWays) {
    open<TcpLine>("tcp");
    line_->transmit(0xFF, host::kBoardLineFormat);
    line_->transmit(0x00, host::kBoardLineFormat);
    EXPECT_THAT(read_bytes(server_.peer(), 2), ElementsAre(0xFF, 0x00));
    write_all(server_.peer(), {0xFF, 0x5A});
    ASSERT_TRUE(run_until(*line_, clock_, [&] { return uart_.arrivals.size() == 2; }));
    EXPECT_THAT(uart_.bytes(), ElementsAre(0xFF, 0x5A));
    EXPECT_EQ(line_->status(), server_.url("tcp") + " up");
}

TEST_F(NetworkLineTest, ADroppedConnectionGoesDownWithOneNotice) {
    lose_the_line();
    EXPECT_EQ(line_->status(), server_.url("tcp") + " down (closed by the far end), retrying");
    EXPECT_THAT(notices_, ElementsAre(server_.url("tcp") + ": line down (closed by the far end), retrying every second"));
}

// A lost line is tried again once the retry interval has passed (a line
// that is trying has a descriptor again), not before.
TEST_F(NetworkLineTest, ALostLineIsTriedAgainAfterTheRetryInterval) {
    lose_the_line();
    pass(ReconnectState::kRetryInterval - std::chrono::milliseconds(1));
    EXPECT_LT(line_->poll_fd(), 0);
    pass(std::chrono::milliseconds(1));
    EXPECT_GE(line_->poll_fd(), 0);
    EXPECT_TRUE(server_.accept_peer());
}

// A far end that came back and carried data is reported back once the notice
// interval since the loss's notice has passed, with the reminder that a
// restarted board has lost the panel's settings; the status says so for
// kRestartHintTime.
TEST_F(NetworkLineTest, TheReturnSaysARestartedBoardNeedsItsSettingsAgain) {
    lose_the_line();
    pass(ReconnectState::kRetryInterval);
    ASSERT_TRUE(server_.accept_peer());
    write_all(server_.peer(), {0x55});
    ASSERT_TRUE(run_until(*line_, clock_, [&] { return uart_.arrivals.size() == 1; }));
    pass(ReconnectState::kNoticeInterval - ReconnectState::kRetryInterval - std::chrono::milliseconds(1));
    EXPECT_EQ(notices_.size(), 1u);

    pass(std::chrono::milliseconds(1));
    ASSERT_EQ(notices_.size(), 2u);
    EXPECT_EQ(notices_[1], server_.url("tcp") +
                               ": line up again; a board that restarted has lost its settings: press a setting key "
                               "(such as F1 then F2) to send them again");
    const std::string hint = server_.url("tcp") + " up again: a restarted board needs a setting key";
    EXPECT_EQ(line_->status(), hint);
    pass(StreamLine::kRestartHintTime - std::chrono::milliseconds(1));
    EXPECT_EQ(line_->status(), hint);
    pass(std::chrono::milliseconds(1));
    EXPECT_EQ(line_->status(), server_.url("tcp") + " up");
}

// A far end that sends far more than the UART takes is held back by the
// host's flow control: the line stops reading (and watching) its descriptor
// while the UART is behind, and every byte it read reaches the UART.
TEST_F(NetworkLineTest, AFloodIsHeldBackAndNothingReadIsLost) {
    open<TcpLine>("tcp");
    uart_.room = false;
    fcntl(server_.peer(), F_SETFL, fcntl(server_.peer(), F_GETFL) | O_NONBLOCK);
    constexpr std::size_t kTotal = 200 * 1024;
    Bytes sent;
    for (int round = 0; round < 2000 && sent.size() < kTotal; ++round) {
        std::uint8_t chunk[4096];
        for (std::size_t i = 0; i < sizeof chunk; ++i) chunk[i] = std::uint8_t((sent.size() + i) * 7 % 251);
        ssize_t n = write(server_.peer(), chunk, std::min(sizeof chunk, kTotal - sent.size()));
        if (n > 0) sent.insert(sent.end(), chunk, chunk + n);
        line_->service();
        clock_.advance_to(clock_.now() + pc::microseconds(50));
    }
    ASSERT_EQ(sent.size(), kTotal);
    EXPECT_EQ(line_->poll_fd(), -1);

    uart_.room = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (uart_.arrivals.size() < kTotal && std::chrono::steady_clock::now() < deadline) {
        line_->service();
        clock_.advance_to(clock_.now() + pc::milliseconds(10));
    }
    EXPECT_EQ(uart_.bytes(), sent);
}

TEST_F(NetworkLineTest, Rfc2217NegotiatesSetsThePortAndEscapesData) {
    using namespace telnet;
    open<Rfc2217Line>("rfc2217");
    Bytes offers = read_bytes(server_.peer(), 15);
    EXPECT_THAT(offers, ElementsAre(kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kSuppressGoAhead, kIac, kDo,
                                    kSuppressGoAhead, kIac, kWill, kComPortOption));

    // The server agrees: the port's settings follow, as the UART has them.
    write_all(server_.peer(), {kIac, kDo, kComPortOption, kIac, kWill, kBinary, kIac, kDo, kBinary});
    Bytes expected;
    append_com_port_command(expected, kSetControl, {kNoFlowControl});
    append_com_port_command(expected, kSetBaudRate, {0x00, 0x00, 0x70, 0x80});
    append_com_port_command(expected, kSetDataSize, {8});
    append_com_port_command(expected, kSetParity, {1});
    append_com_port_command(expected, kSetStopSize, {1});
    append_com_port_command(expected, kSetControl, {kDtrOn});
    append_com_port_command(expected, kSetControl, {kRtsOn});
    ASSERT_TRUE(run_until(*line_, clock_, [&] {
        pollfd p{server_.peer(), POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }));
    EXPECT_EQ(read_bytes(server_.peer(), expected.size()), expected);

    // Line data: 0xFF doubled going out, undoubled coming in, commands removed.
    line_->transmit(0xFF, host::kBoardLineFormat);
    line_->transmit(0x41, host::kBoardLineFormat);
    EXPECT_THAT(read_bytes(server_.peer(), 3), ElementsAre(0xFF, 0xFF, 0x41));
    write_all(server_.peer(), {kIac, kIac, kIac, kSb, kComPortOption, 107, 0x30, kIac, kSe, 0x42});
    ASSERT_TRUE(run_until(*line_, clock_, [&] { return uart_.arrivals.size() == 2; }));
    EXPECT_THAT(uart_.bytes(), ElementsAre(0xFF, 0x42));

    // A change of the UART's settings goes to the server at once.
    line_->modem_control_changed(false, true);
    Bytes dtr_off;
    append_com_port_command(dtr_off, kSetControl, {kDtrOff});
    EXPECT_EQ(read_bytes(server_.peer(), dtr_off.size()), dtr_off);
}

}  // namespace
}  // namespace host
