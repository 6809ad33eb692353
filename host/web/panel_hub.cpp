#include "host/web/panel_hub.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace host::web {

PanelHub::PanelHub() {
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

PanelHub::~PanelHub() {
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

void PanelHub::wake() {
    if (wake_[1] < 0) return;
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);  // a full pipe is awake already
    // After the byte: a drain that sees the flag finds the byte, one that
    // misses it leaves the pipe readable for the next wait.
    awake_ = true;
}

void PanelHub::drain_wake() {
    if (!awake_.exchange(false)) return;  // spares the session thread a system call a wait
    char drain[64];
    while (wake_[0] >= 0 && read(wake_[0], drain, sizeof drain) > 0) {}
}

void PanelHub::changed_locked() {
    ++snapshot_.version;
    changed_.notify_all();
}

void PanelHub::served() {
    if (requests_ == 0) return;
    std::lock_guard lock(mutex_);
    ++served_count_;
    served_.notify_all();
}

Snapshot PanelHub::fresh(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ++requests_;
    wake();
    // Two rounds: the one under way may have looked before this request came.
    std::uint64_t target = served_count_ + 2;
    served_.wait_for(lock, timeout, [&] { return closed_ || served_count_ >= target; });
    --requests_;
    return snapshot_;
}

Snapshot PanelHub::current() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

std::optional<Snapshot> PanelHub::wait_for_change(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || snapshot_.version != seen; });
    if (closed_) return std::nullopt;
    return snapshot_;
}

void PanelHub::viewer_joined() {
    ++viewers_;
    std::lock_guard lock(mutex_);
    changed_locked();  // the broadcaster greets the newcomer
    wake();
}

void PanelHub::viewer_left() { --viewers_; }

void PanelHub::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    served_.notify_all();
}

}  // namespace host::web
