/*
 * Turns the hub's snapshots into messages on one thread. run() sleeps until the hub has a newer
 * version, compares it part by part with the last snapshot it handled, and delivers what differs;
 * viewer_joined() raises a flag that adds the whole state to the next batch. The loop ends when
 * the hub returns no snapshot, which the destructor's join waits for.
 */
#include "host/web/viewer_feed.h"

#include <utility>

#include "host/web/panel_model.h"
#include "host/web/screen_stream.h"

namespace host::web {

namespace {

ViewerMessage text(const char* type, const std::string& json) {
    return {std::make_shared<const std::string>(std::string("{\"type\":\"") + type + "\",\"data\":" + json + "}")};
}

}  // namespace

ViewerFeed::ViewerFeed(PanelHub& hub, Deliver deliver) : hub_(hub), deliver_(std::move(deliver)) {
    thread_ = std::thread([this] { run(); });
}

ViewerFeed::~ViewerFeed() { thread_.join(); }

void ViewerFeed::viewer_joined() {
    newcomers_ = true;
    hub_.viewer_joined();  // after the flag: the change it makes wakes the thread to see it
}

void ViewerFeed::run() {
    Snapshot sent;
    IndexedScreen shown;
    bool have_shown = false;
    ViewerMessage frame;
    std::uint64_t version = 0;
    while (std::optional<Snapshot> next = hub_.wait_for_change(version)) {
        const Snapshot& now = *next;
        version = now.version;
        // `sent` and `shown` stay as they were, so the next batch compares with the last state
        // handled, not with the one skipped here.
        if (hub_.viewer_count() == 0) continue;  // nothing to say; the first viewer is greeted with it all

        auto batch = std::make_shared<ViewerBatch>();
        if (now.screen && now.screen != sent.screen) {
            IndexedScreen screen = index_colours(*now.screen);
            std::string update = screen_update(have_shown ? &shown : nullptr, screen);
            if (!update.empty()) batch->changes.push_back({std::make_shared<const std::string>(std::move(update)), true});
            shown = std::move(screen);
            have_shown = true;
        }
        if (now.status && now.status != sent.status) batch->changes.push_back(text("status", *now.status));
        if (now.frame && now.frame != sent.frame) {
            // Kept beyond this round: a newcomer's greeting reuses this message when no newer
            // frame has come.
            frame = text("frame", json_text(frame_json(now.frame->frame, now.frame->sequence, now.frame->spectrum_hold)));
            batch->changes.push_back(frame);
        }
        if (now.sweep && now.sweep != sent.sweep) batch->changes.push_back(text("sweep", now.sweep->json));
        if (newcomers_.exchange(false)) {
            batch->greets = true;
            // Built after `shown` was updated, so the greeting holds every row of the newest
            // screen.
            if (have_shown) batch->greeting.push_back({std::make_shared<const std::string>(screen_update(nullptr, shown)), true});
            if (now.status) batch->greeting.push_back(text("status", *now.status));
            if (now.frame) batch->greeting.push_back(frame);
            if (now.sweep) batch->greeting.push_back(text("sweep", now.sweep->json));
        }
        sent = now;
        if (batch->greets || !batch->changes.empty()) deliver_(std::move(batch));
    }
}

}  // namespace host::web
