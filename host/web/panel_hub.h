#pragma once

// Where the session thread hands the web server what it shows, and the server
// asks it to look when keys have come. Everything crosses under one lock as
// immutable snapshots, so the server's threads never touch the machine and a
// slow browser never holds up the session thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/decide/response.h"
#include "host/lines/recording.h"
#include "pc/screen_image.h"

namespace host::web {

struct FrameSnapshot {
    RecordedFrame frame;
    std::vector<std::int16_t> spectrum_hold;  // per-bin maxima, empty for scope frames
    std::uint64_t sequence = 0;               // frames received so far
};

struct SweepSnapshot {
    std::string csv;   // as the panel wrote it
    std::string json;  // the points with physical values
    std::uint64_t sequence = 0;
};

// What the Bode plot shows, for its downloads and the verdict.
struct DecisionSnapshot {
    std::optional<decide::Response> result;  // the judged result, or the last sweep without judging
    std::vector<decide::Response> references;
    std::string verdict;  // JSON; empty before the first verdict
};

// What the panel shows at one moment; each part is replaced whole.
struct Snapshot {
    std::shared_ptr<const pc::ScreenImage> screen;
    std::shared_ptr<const std::string> status;  // JSON
    std::shared_ptr<const FrameSnapshot> frame;  // none before the first frame
    std::shared_ptr<const SweepSnapshot> sweep;  // none before the first sweep
    std::shared_ptr<const std::string> analysis;  // JSON of the host's own figures
    std::shared_ptr<const DecisionSnapshot> decision;  // none before the first analysis
    std::uint64_t version = 0;                   // counts every change
};

class PanelHub {
public:
    PanelHub();
    ~PanelHub();

    // --- session thread ---
    // True while someone looks: a viewer is connected or a request waits.
    bool wanted() const { return viewers_ > 0 || requests_ > 0; }
    void publish_screen(std::shared_ptr<const pc::ScreenImage> screen) { publish(&Snapshot::screen, std::move(screen)); }
    void publish_status(std::shared_ptr<const std::string> status) { publish(&Snapshot::status, std::move(status)); }
    void publish_frame(std::shared_ptr<const FrameSnapshot> frame) { publish(&Snapshot::frame, std::move(frame)); }
    void publish_sweep(std::shared_ptr<const SweepSnapshot> sweep) { publish(&Snapshot::sweep, std::move(sweep)); }
    void publish_analysis(std::shared_ptr<const std::string> analysis) {
        publish(&Snapshot::analysis, std::move(analysis));
    }
    void publish_decision(std::shared_ptr<const DecisionSnapshot> decision) {
        publish(&Snapshot::decision, std::move(decision));
    }
    // Everything wanted has been published: the waiting requests may go on.
    void served();
    // Readable when the server wants the session thread: keys or a request.
    int wake_fd() const { return wake_[0]; }
    void drain_wake();

    // --- server threads ---
    // Asks the session thread to look: keys have come.
    void wake();
    // Asks the session thread for what it shows now and waits for it (up to
    // `timeout`; a stalled session gives what was last published).
    Snapshot fresh(std::chrono::milliseconds timeout);
    Snapshot current() const;
    // Waits until the version differs from `seen`; none once the hub is closed.
    std::optional<Snapshot> wait_for_change(std::uint64_t seen);
    int viewer_count() const { return viewers_; }
    void viewer_joined();
    void viewer_left();
    // Ends every wait, for shutdown.
    void close();

private:
    void changed_locked();
    // Replaces one part of the snapshot.
    template <class T>
    void publish(std::shared_ptr<const T> Snapshot::*part, std::shared_ptr<const T> value) {
        std::lock_guard lock(mutex_);
        snapshot_.*part = std::move(value);
        changed_locked();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable served_;
    Snapshot snapshot_;
    std::uint64_t served_count_ = 0;
    bool closed_ = false;
    std::atomic<int> viewers_{0};
    std::atomic<int> requests_{0};
    std::atomic<bool> awake_{false};  // a byte may be in the pipe
    int wake_[2] = {-1, -1};
};

}  // namespace host::web
