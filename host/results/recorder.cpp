/*
 * Turns each finished sweep into a stored record, and into a second one for the running average
 * when the judge averages. A target that is a server goes through a ServerQueue, any other
 * directly to a Store. open sets up one of the two, and add and finish choose by whether queue_ is
 * set. sweep_ids_ carries the ids of recent sweeps from call to call, so that an average can name
 * its sources. finish belongs at the end of a run, to give queued results time to be sent.
 */
#include "host/results/recorder.h"

#include "host/common/label.h"
#include "host/decide/markers.h"

namespace results {

namespace {

// How long a run's end waits for the server to take what is queued.
constexpr std::chrono::seconds kSendingAtTheEnd{20};

// Copies whatever the judge has; the rest of the record stays empty. The mask is stored apart from
// the verdict, so a record can name its mask and have no verdict. Its whole text goes in, which
// ties the record to the mask as it was then.
void judged(Record& record, const decide::Judge& judge) {
    if (judge.markers()) record.markers_json = decide::to_json(*judge.markers()).dump();
    if (const auto& verdict = judge.verdict()) {
        record.verdict = decide::to_string(verdict->kind);
        record.worst_margin_db = verdict->worst_margin_db;
        record.worst_margin_hz = verdict->worst_margin_hz;
        record.verdict_json = decide::to_json(*verdict).dump();
    }
    if (const auto& mask = judge.mask()) {
        record.mask_name = mask->name;
        record.mask_sha256 = mask->sha256;
        record.mask_text = mask->text;
    }
}

}  // namespace

host::Result<std::unique_ptr<Recorder>> Recorder::open(const RecorderConfig& config, std::string line,
                                                       std::string program) {
    std::unique_ptr<Recorder> recorder(new Recorder(config, std::move(line), std::move(program)));
    if (is_postgres(config.target)) {
        // Checked before opening, since the default queue path is empty when no user directory is
        // known.
        if (config.queue.empty()) return host::Error{"no place for the results queue: set XDG_DATA_HOME or HOME"};
        host::Result<std::unique_ptr<ServerQueue>> queue = ServerQueue::open(config.target, config.queue);
        if (!queue) return host::Error{queue.error()};
        recorder->queue_ = std::move(*queue);
    } else {
        host::Result<std::unique_ptr<Store>> store = open_store(config.target);
        if (!store) return host::Error{store.error()};
        recorder->store_ = std::move(*store);
    }
    return recorder;
}

std::string Recorder::finish() {
    // A local store is written during add, so nothing is left to wait for.
    if (!queue_) return {};
    // Returns the number of results still unsent after at most 20 seconds; zero gives an empty
    // message.
    host::Result<int> waiting = queue_->finish(kSendingAtTheEnd);
    if (!waiting) return "the results queue " + queue_->queue_path() + ": " + waiting.error();
    if (*waiting == 0) return {};
    return std::to_string(*waiting) + " result" + (*waiting == 1 ? "" : "s") + " wait in " + queue_->queue_path() +
           " for the server " + shown_target(config_.target) + ": the next run sends them";
}

// None clears the unit. A label that is refused returns before the assignment, so the earlier unit
// stays in force.
host::Result<> Recorder::set_unit(const std::optional<std::string>& unit) {
    if (unit)
        if (std::string bad = host::bad_label(*unit, "a unit's serial number", kMaxUnit); !bad.empty())
            return host::Error{bad};
    config_.unit = unit.value_or("");
    return {};
}

// Each call draws a new id and time, so a sweep and its average are separate results with the same
// unit, operator, session and tags.
Record Recorder::base(std::string kind, std::string name) const {
    Record record;
    record.id = new_id();
    record.recorded_at = utc_now();
    record.unit = config_.unit;
    record.operator_name = config_.operator_name;
    record.session_name = config_.session_name;
    record.tags = config_.tags;
    record.line = line_;
    record.program = program_;
    record.kind = std::move(kind);
    record.name = std::move(name);
    return record;
}

host::Result<> Recorder::add(const Record& record) {
    if (queue_) return queue_->add(record);
    host::Result<bool> added = store_->add(record);
    // Only a file path reaches this message, as server targets returned above; the target can be
    // shown whole.
    if (!added) return host::Error{"cannot store the result in " + config_.target + ": " + added.error()};
    return {};
}

host::Result<> Recorder::sweep(std::span<const analysis::SweepStep> steps, const decide::Judge* judge,
                               std::vector<std::uint8_t> picture) {
    // Counted before storing, so a sweep that fails to store still uses up its number.
    const std::string name = "sweep " + std::to_string(++sweeps_);
    const decide::Response measured = decide::response_of(steps, name);
    Record sweep = base("sweep", name);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        StepRecord& step = sweep.steps.emplace_back();
        step.step = steps[i].step;
        // Relies on response_of giving one point for each step, in the same order.
        step.point = measured.points[i];
        // A step without a frame keeps its point but has neither settings nor words.
        if (steps[i].frame) {
            step.settings = steps[i].frame->settings;
            if (config_.store_frames) step.frame = steps[i].frame->words;
        }
    }
    // Without a judge, each sweep stands as its own result.
    const int averaged = judge ? judge->averaged() : 1;
    if (averaged <= 1) {
        // The sweep is the result judged and shown.
        if (judge) judged(sweep, *judge);
        else sweep.markers_json = decide::to_json(decide::find_markers(measured)).dump();
        sweep.picture = std::move(picture);
    } else {
        // When averaging, the sweep keeps only its own markers; the verdict, mask and picture go
        // to the average.
        sweep.markers_json = decide::to_json(decide::find_markers(measured)).dump();
    }
    // Returns before the id is remembered, so an average does not list a sweep that failed to
    // store.
    if (host::Result<> added = add(sweep); !added) return added;
    // An average's sources are the sweeps it holds: a sweep of another size
    // started it afresh, as it did the average.
    sweep_ids_.push_back(sweep.id);
    while (sweep_ids_.size() > std::size_t(averaged)) sweep_ids_.pop_front();
    if (averaged <= 1) return {};

    Record average = base("average", judge->shown()->name);
    // Oldest first: with averaged at 3, after a fourth sweep these are the ids of sweeps 2, 3 and
    // 4.
    average.sources.assign(sweep_ids_.begin(), sweep_ids_.end());
    // Its points are this sweep's steps, as every sweep it holds has them.
    for (std::size_t i = 0; i < judge->shown()->points.size(); ++i) {
        StepRecord& step = average.steps.emplace_back();
        step.step = sweep.steps[i].step;
        step.point = judge->shown()->points[i];
        // Settings come from the latest sweep; frames are not copied, as an average has none of
        // its own.
        step.settings = sweep.steps[i].settings;
    }
    judged(average, *judge);
    average.picture = std::move(picture);
    // The sweep is already stored by now and stays so if this fails.
    return add(average);
}

}  // namespace results
