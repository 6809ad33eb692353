/*
 * Keeps a byte stream running over a descriptor that can vanish and return, driven by repeated
 * calls to service(). Depending on state_, a call moves bytes both ways, tests a pending connect,
 * or starts a new attempt once a retry is due. Input passes from pump() through received() and
 * deliver() into receiver_, which paces it; output passes through send_data() and write_out() into
 * pending_, which flush() empties. A write can fail and take the line down through fail(), so code
 * here tests up() again after calling hooks that may write.
 */
#include "host/lines/stream_line.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace host {

std::string in_sentence(std::string text) {
    // The cast matters: tolower() is undefined for a negative char, such as a byte of UTF-8 text
    // where char is signed.
    if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string errno_text(int error) { return in_sentence(std::strerror(error)); }

namespace {

// How a non-blocking connect stands after waiting up to `timeout_ms`:
// -1 still in progress, 0 connected, otherwise the errno it failed with.
int connect_outcome(int fd, int timeout_ms) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do n = poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    if (n == 0) return -1;
    // Readiness only says that the connect has ended; SO_ERROR tells how.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return errno;
    // Ready without being writable and with no stored error, such as a bare hang-up, still counts
    // as a failure, so 0 always means a usable connection.
    if (error == 0 && !(p.revents & POLLOUT)) error = ECONNREFUSED;
    return error;
}

}  // namespace

StreamLine::StreamLine(pc::Scheduler& clock, std::string name, Now now)
    : name_(std::move(name)), now_(std::move(now)), receiver_(clock, pc::LineFormat{}, /*wait_for_room=*/true) {}

StreamLine::~StreamLine() { close_fd(); }

// Unlike attempt(), this may block, and a failed open or connect goes back to the caller without
// being recorded in state_.
Result<> StreamLine::open_first() {
    std::string why;
    Result<Opened> opened = open_endpoint();
    if (opened) {
        fd_ = opened->fd;
        socket_ = opened->socket;
        if (opened->connecting) {
            int outcome = connect_outcome(fd_, int(ReconnectState::kOpenTimeout.count()));
            if (outcome != 0) {
                why = outcome < 0 ? "no answer" : errno_text(outcome);
                close_fd();
            }
        }
    } else {
        why = opened.error();
    }
    // fd_ is still -1 if opening failed, and close_fd() made it -1 again if the connect did; `why`
    // is then already set.
    if (fd_ >= 0) {
        became_up();
        // The first writes made by became_up() can already lose the line; the reason is then held
        // by state_.
        if (up()) return {};
        why = state_.reason();
    }
    return Error{"cannot open the line '" + name_ + "': " + why};
}

void StreamLine::transmit(std::uint8_t byte, const pc::LineFormat&) {
    // A line that is down carries nothing: the byte is lost as on a cut cable.
    if (up()) send_data(byte);
}

void StreamLine::format_changed(const pc::LineFormat& format) {
    // Stored even while the line is down, so that became_up() can apply the latest format through
    // settings_changed().
    format_ = format;
    receiver_.set_format(format);
    if (up()) settings_changed();
}

void StreamLine::modem_control_changed(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
    if (up()) settings_changed();
}

void StreamLine::service() {
    Clock::time_point now = now_();
    switch (state_.state()) {
    case ReconnectState::State::Up:
        pump();
        break;
    case ReconnectState::State::Opening:
        check_connect(now);
        break;
    case ReconnectState::State::Down:
        if (state_.retry_due(now)) attempt(now);
        break;
    }
    // Runs on every pass, whatever the state, because a notice can fall due by time alone.
    report();
}

std::string StreamLine::status() const {
    if (!up()) return name_ + " down (" + state_.reason() + "), retrying";
    if (dropped_) return name_ + " up, " + std::to_string(dropped_) + " bytes dropped: the far end does not keep up";
    if (came_back_ && now_() - *came_back_ < kRestartHintTime)
        return name_ + " up again: a restarted board needs a setting key";
    return name_ + " up";
}

void StreamLine::received(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) deliver(data[i]);
}

void StreamLine::deliver(std::uint8_t byte) {
    // With no rate programmed the UART's receiver does not run; nothing arrives.
    if (format_.baud == 0) return;
    receiver_.send(byte);
}

void StreamLine::write_out(const std::uint8_t* data, std::size_t size) {
    if (!up()) return;
    // pending_ never exceeds kMaxPendingOutput, so the subtraction cannot wrap. With 65,530 bytes
    // waiting and 10 more arriving, 6 are kept and 4 are added to dropped_.
    const std::size_t kept = std::min(size, kMaxPendingOutput - pending_.size());
    pending_.insert(pending_.end(), data, data + kept);
    dropped_ += size - kept;
    flush();
}

// Only the first failure of a connection counts; later calls return at once. disconnected() runs
// with fd_ already -1 but state_ still up, so an override must not write there.
void StreamLine::fail(const std::string& why) {
    if (!up()) return;
    close_fd();
    disconnected();
    state_.lost(now_(), why);
    report();
}

void StreamLine::report() {
    Clock::time_point now = now_();
    switch (state_.notice_due(now)) {
    case ReconnectState::Notice::None:
        break;
    case ReconnectState::Notice::Down:
        notice(name_ + ": line down (" + state_.reason() + "), retrying every second");
        break;
    case ReconnectState::Notice::Up:
        // Starts the kRestartHintTime period during which status() shows its reminder.
        came_back_ = now;
        // The panel sends its settings only when a key changes them.
        notice(name_ + ": line up again; a board that restarted has lost its settings: press a setting key "
                       "(such as F1 then F2) to send them again");
        break;
    }
}

void StreamLine::report_dropped() {
    if (dropped_ == 0) return;
    notice(name_ + ": the far end did not keep up: " + std::to_string(dropped_) + " bytes beyond the " +
           std::to_string(kMaxPendingOutput / 1024) + " KiB held for it were dropped");
    dropped_ = 0;
}

void StreamLine::attempt(Clock::time_point now) {
    state_.attempt_started(now);
    Result<Opened> opened = open_endpoint();
    if (!opened) {
        state_.attempt_failed(now, opened.error());
        return;
    }
    fd_ = opened->fd;
    socket_ = opened->socket;
    // A pending connect is tested at once without waiting; if it is still in progress, fd_ stays
    // open for later passes to test.
    if (opened->connecting)
        check_connect(now);
    else
        became_up();
}

void StreamLine::check_connect(Clock::time_point now) {
    int outcome = connect_outcome(fd_, 0);
    if (outcome == 0) {
        became_up();
    } else if (outcome > 0 || state_.attempt_timed_out(now)) {
        close_fd();
        state_.attempt_failed(now, outcome > 0 ? errno_text(outcome) : "no answer");
    }
}

void StreamLine::became_up() {
    // Must come first: write_out() discards everything until up() is true, including what
    // connected() sends to start the session.
    state_.opened(now_());
    connected();
    if (up()) settings_changed();
    report();
}

void StreamLine::pump() {
    // Hang-up and error flags are reported without being asked for; they are used only after the
    // reads below.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return;
    std::uint8_t buffer[kReadAhead];
    bool drained = false;
    // What the UART has not taken yet stays with the host: read only as
    // much as is missing from kReadAhead. A bounded number of reads keeps a
    // UART without a rate (which takes nothing) from holding the machine up.
    for (int reads = 0; reads < 16 && !drained && receiver_.queued() < kReadAhead; ++reads) {
        // With 200 bytes queued, room is 56, so a read never takes more than the receiver may
        // hold. Sixteen reads also limit one pass to 4096 bytes.
        const std::size_t room = kReadAhead - receiver_.queued();
        ssize_t n = socket_ ? ::recv(fd_, buffer, room, 0) : ::read(fd_, buffer, room);
        if (n > 0) {
            state_.carried_data();
            received(buffer, std::size_t(n));
            // received() may write replies, and a failed write has then closed fd_.
            if (!up()) return;
        } else if (n == 0) {
            fail(socket_ ? "closed by the far end" : "the device hung up");
            return;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            drained = true;
        } else if (errno != EINTR) {
            fail(errno_text(errno));
            return;
        }
    }
    // A hang-up counts only once the input is drained, so the last bytes sent before it still
    // reach the UART.
    if (drained && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        fail(socket_ ? "the connection failed" : "the device hung up");
        return;
    }
    flush();
}

// Advances an offset over partial writes and erases once at the end, rather than shifting the
// buffer after each write.
void StreamLine::flush() {
    std::size_t done = 0;
    while (done < pending_.size()) {
        const std::uint8_t* data = pending_.data() + done;
        std::size_t size = pending_.size() - done;
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE would by
        // default end the process.
        ssize_t n = socket_ ? ::send(fd_, data, size, MSG_NOSIGNAL) : ::write(fd_, data, size);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            break;  // the rest goes at the next call
        } else if (errno != EINTR) {
            fail(errno_text(errno));
            // fail() has cleared pending_, so the erase below must not run with the old offset.
            return;
        }
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(done));
    if (pending_.empty()) report_dropped();  // the far end has caught up
}

// Leaves state_ to the caller and may be called again without harm. Unsent bytes are discarded, so
// a new connection never starts with output meant for the old one.
void StreamLine::close_fd() {
    report_dropped();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    socket_ = false;
    pending_.clear();
}

}  // namespace host
