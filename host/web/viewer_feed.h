#pragma once

// What the web panel's viewers are sent, worked out from the hub's snapshots
// on a thread of its own, so that neither the session thread nor the
// server's I/O thread encodes anything: for each change a batch of the
// messages that say what changed, and when a viewer has joined, the whole
// state to greet it with. A message is made once and shared by every viewer.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/web/panel_hub.h"

namespace host::web {

struct ViewerMessage {
    std::shared_ptr<const std::string> data;
    bool binary = false;  // a screen update; the others are JSON text
};

struct ViewerBatch {
    std::vector<ViewerMessage> changes;  // for the viewers greeted already
    bool greets = false;                 // the state below is for the ones not greeted yet
    std::vector<ViewerMessage> greeting;
};

class ViewerFeed {
public:
    using Deliver = std::function<void(std::shared_ptr<const ViewerBatch>)>;

    // Starts the thread; `deliver` is called on it with each batch.
    ViewerFeed(PanelHub& hub, Deliver deliver);
    // Ends the thread; the hub must have been closed.
    ~ViewerFeed();

    // A viewer came: the next batch greets it (any thread). It leaves through the hub.
    void viewer_joined();

private:
    void run();

    PanelHub& hub_;
    Deliver deliver_;
    std::atomic<bool> newcomers_{false};
    std::thread thread_;
};

}  // namespace host::web
