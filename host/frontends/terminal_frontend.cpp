// The front panel in the controlling terminal: the screen drawn with braille
// and text cells (terminal_screen.h), keys read in raw mode
// (terminal_keys.h), F12 kept for the host (it saves the screen). The
// terminal is given back as it was however the program ends: by its own end,
// by a signal that ends it, or by a crash.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

#include "host/captures/screen_files.h"
#include "host/captures/screen_watch.h"
#include "host/common/signals.h"
#include "host/frontends/frontend.h"
#include "host/frontends/terminal_keys.h"
#include "host/frontends/terminal_screen.h"
#include "host/panel/panel_watch.h"

namespace host {

namespace {

// Alternate screen, no autowrap (a cell in the last column must not scroll),
// no cursor, default colours.
constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m";
// What the terminal had before, also after an update cut short by a signal.
// The cursor is shown last: leaving the alternate screen may restore the
// cursor state saved on entering it.
constexpr char kLeaveSequence[] = "\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?1049l\x1b[?25h";

// The state the signal handlers need, set up before they are installed.
int g_tty = -1;
termios g_saved_modes;
termios g_raw_modes;
volatile std::sig_atomic_t g_open = 0;     // a terminal frontend exists
volatile std::sig_atomic_t g_raw = 0;      // the terminal is in our modes now
volatile std::sig_atomic_t g_repaint = 0;  // size changed or terminal given back meanwhile

void write_raw(const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(g_tty, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= std::size_t(n);
    }
}

// Async-signal-safe: only write() and tcsetattr().
void leave_terminal() {
    if (!g_raw) return;
    g_raw = 0;
    write_raw(kLeaveSequence, sizeof kLeaveSequence - 1);
    tcsetattr(g_tty, TCSANOW, &g_saved_modes);
}

void enter_terminal() {
    if (g_raw || !g_open) return;
    tcsetattr(g_tty, TCSANOW, &g_raw_modes);
    write_raw(kEnterSequence, sizeof kEnterSequence - 1);
    g_raw = 1;
    g_repaint = 1;
}

// Continued after a stop: the shell may have changed the modes meanwhile.
void after_continue() {
    if (!g_open) return;
    if (g_raw) {
        tcsetattr(g_tty, TCSANOW, &g_raw_modes);
        g_repaint = 1;
    } else {
        enter_terminal();
    }
}

void after_resize() { g_repaint = 1; }

// An exit() past the frontend's destructor still gives the terminal back.
void leave_at_exit() { leave_terminal(); }

// Gives the terminal back and lets go of it.
void close_terminal() {
    leave_terminal();
    signals::release_terminal();
    g_open = 0;
    close(g_tty);
    g_tty = -1;
}

class TerminalFrontend : public Frontend {
public:
    explicit TerminalFrontend(Colours colours) : colours_(colours) { measure(); }

    ~TerminalFrontend() override { close_terminal(); }

    int input_fd() const override { return input_closed_ ? -1 : g_tty; }

    void set_status(const std::string& status) override { status_ = status; }

    void refresh(pc::Machine& machine) override {
        if (output_closed_ || !g_raw) return;
        auto now = Clock::now();
        if (g_repaint) {
            g_repaint = 0;
            measure();
            have_shown_ = false;
        }
        // Drawing faster than the display refreshes shows nothing more.
        if (have_shown_ && now - last_draw_ < kFramePeriod) return;
        const pc::VideoAdapter& video = machine.video();
        bool changed = watch_.changed(video);
        if (changed) rows_current_ = false;
        // Reading the text back searches the font for every cell; a few times a second is enough for it.
        bool read_rows = !rows_current_ && (now - last_rows_ >= kRowsPeriod || video.mode() != last_mode_);
        std::string note = current_note(now);
        if (have_shown_ && !read_rows && !changed && note == shown_note_) return;
        last_draw_ = now;
        ScreenView view = read_screen(video, colours_, false);
        if (view.graphics) {
            if (read_rows) {
                last_rows_ = now;
                text_rows_ = view.rows = row_reader_.read(video);
                rows_current_ = true;
            } else {
                view.rows = text_rows_;
            }
        } else {
            rows_current_ = true;  // text mode is read whole every time
        }
        last_mode_ = video.mode();
        TerminalGrid grid = compose_screen(view, terminal_columns_, terminal_rows_, note);
        std::string update = terminal_update(have_shown_ ? &shown_ : nullptr, grid);
        if (!update.empty() && !write_all(update)) {
            output_closed_ = true;
            request_quit(machine);
            return;
        }
        shown_ = std::move(grid);
        shown_note_ = note;
        have_shown_ = true;
    }

    bool pump(pc::Machine& machine, int timeout_ms) override {
        bool arrived = false;
        if (!input_closed_) {
            std::vector<pc::Keyboard::Key> keys;
            int wait = timeout_ms;
            for (;;) {
                int ready = wait_readable(wait);
                if (ready < 0) {
                    input_closed_ = true;
                    request_quit(machine);
                    arrived = true;
                    break;
                }
                if (ready > 0 && !read_input(keys)) {
                    input_closed_ = true;
                    request_quit(machine);
                    arrived = true;
                    break;
                }
                if (!decoder_.pending()) break;
                if (ready == 0) {  // an Escape with nothing after it in time
                    decoder_.flush(keys);
                    break;
                }
                wait = TerminalKeyDecoder::kEscapeTimeoutMs;
            }
            for (pc::Keyboard::Key key : keys) {
                // F12 is the host's: it saves the screen and never reaches the
                // program, for which it would be a key that ends the run.
                if (key.scan == kScreenshotScan && key.ascii == 0)
                    save_picture(machine);
                else
                    backlog_.push_back(key);
            }
        }
        // Keys beyond what the BIOS buffer holds wait here instead of being lost.
        while (!backlog_.empty() && machine.keyboard().push(backlog_.front())) {
            backlog_.pop_front();
            arrived = true;
        }
        return arrived;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kFramePeriod = std::chrono::microseconds(16667);
    static constexpr auto kRowsPeriod = std::chrono::milliseconds(100);
    static constexpr auto kNoticeTime = std::chrono::seconds(5);
    static constexpr std::uint8_t kScreenshotScan = 0x86;  // F12

    void measure() {
        winsize size{};
        if (ioctl(g_tty, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
            terminal_columns_ = size.ws_col;
            terminal_rows_ = size.ws_row;
        } else {
            terminal_columns_ = 80;
            terminal_rows_ = 24;
        }
    }

    void save_picture(pc::Machine& machine) {
        Result<std::string> saved = save_dated_screenshot(machine.video(), colours_, "", std::time(nullptr));
        notice_ = saved ? "saved the screen as " + *saved : saved.error();
        notice_until_ = Clock::now() + kNoticeTime;
    }

    // The right end of the row under the picture: a fresh notice, else the line's state.
    std::string current_note(Clock::time_point now) const {
        if (now < notice_until_) return notice_;
        return status_.empty() ? std::string() : "line " + status_;
    }

    // 1 readable, 0 nothing within `timeout_ms`, -1 the terminal is gone.
    int wait_readable(int timeout_ms) {
        pollfd fd{g_tty, POLLIN, 0};
        int n = poll(&fd, 1, timeout_ms);
        if (n < 0) return errno == EINTR ? 0 : -1;
        if (n == 0) return 0;
        if (fd.revents & POLLIN) return 1;
        return (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : 0;
    }

    // False when the terminal has hung up.
    bool read_input(std::vector<pc::Keyboard::Key>& keys) {
        char buffer[256];
        ssize_t n = read(g_tty, buffer, sizeof buffer);
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        if (n == 0) return false;  // poll said readable: end of file
        decoder_.feed(buffer, std::size_t(n), keys);
        return true;
    }

    bool write_all(const std::string& text) {
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            ssize_t n = write(g_tty, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            left -= std::size_t(n);
        }
        return true;
    }

    Colours colours_;
    int terminal_columns_ = 80;
    int terminal_rows_ = 24;
    std::string status_;
    TerminalGrid shown_;
    bool have_shown_ = false;
    Clock::time_point last_draw_{};
    Clock::time_point last_rows_{};
    int last_mode_ = -1;
    TextRowReader row_reader_;
    std::vector<std::string> text_rows_;  // the graphics screen's text as last read
    bool rows_current_ = false;            // ... and read since the screen last changed
    ScreenWatch watch_;
    std::string shown_note_;
    std::string notice_;  // what F12 did, shown for a while
    Clock::time_point notice_until_{};
    TerminalKeyDecoder decoder_;
    std::deque<pc::Keyboard::Key> backlog_;
    bool input_closed_ = false;
    bool output_closed_ = false;
};

}  // namespace

Result<std::unique_ptr<Frontend>> open_terminal(Colours colours) {
    if (g_open) return Error{"the terminal is already in use"};
    const char* term = std::getenv("TERM");
    if (!term || !*term || std::strcmp(term, "dumb") == 0)
        return Error{"the terminal cannot show the front panel (TERM is unset or dumb; try --ui none)"};
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Error{std::string("no terminal to show the front panel in (/dev/tty: ") + std::strerror(errno) +
                     "; try --ui none)"};
    termios modes{};
    if (tcgetattr(fd, &modes) != 0) {
        Error error{std::string("cannot use the terminal: ") + std::strerror(errno)};
        close(fd);
        return error;
    }
    g_tty = fd;
    g_saved_modes = modes;
    // Raw input: every key as it is typed, Ctrl-C and Ctrl-Z included (the
    // system reads them as keys); reads return at once.
    g_raw_modes = modes;
    g_raw_modes.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    g_raw_modes.c_oflag &= ~tcflag_t(OPOST);
    g_raw_modes.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    g_raw_modes.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    g_raw_modes.c_cflag |= CS8;
    g_raw_modes.c_cc[VMIN] = 0;
    g_raw_modes.c_cc[VTIME] = 0;

    static bool at_exit_registered = false;
    if (!at_exit_registered) at_exit_registered = std::atexit(leave_at_exit) == 0;
    g_open = 1;
    signals::hold_terminal({leave_terminal, enter_terminal, after_continue, after_resize});
    enter_terminal();
    if (tcgetattr(fd, &modes) != 0 || (modes.c_lflag & ICANON)) {
        close_terminal();
        return Error{"cannot put the terminal into raw mode"};
    }
    return std::make_unique<TerminalFrontend>(colours);
}

}  // namespace host
