#pragma once

// What the store keeps of each sweep the panel completes: the sweep as
// measured, and, when sweeps are averaged, the average with the sweeps it
// came from; the verdict, markers and screen picture go with the result
// that was judged and shown.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/analysis/analyser.h"
#include "host/common/result.h"
#include "host/decide/judge.h"
#include "host/results/server_queue.h"
#include "host/results/store.h"

namespace results {

// A unit's serial number, as the page and the API may set it, is at most this long.
constexpr std::size_t kMaxUnit = 64;

struct RecorderConfig {
    std::string target;  // the store: an SQLite file or postgresql://...; empty for none
    std::string queue = default_queue_path();  // a server's results wait here
    std::string unit, operator_name, session_name;
    std::vector<std::string> tags;
    bool store_frames = false;  // each step's frame too

    bool active() const { return !target.empty(); }
    // Whether anything says what the stored results are of.
    bool described() const {
        return !unit.empty() || !operator_name.empty() || !session_name.empty() || !tags.empty() || store_frames;
    }
};

class Recorder {
public:
    // Opens the store; `line` and `program` say where and with what the
    // results are measured.
    static host::Result<std::unique_ptr<Recorder>> open(const RecorderConfig& config, std::string line,
                                                        std::string program);

    // A sweep the panel completed, judged by `judge` when there is one,
    // and the PNG picture of the screen at its end.
    host::Result<> sweep(std::span<const analysis::SweepStep> steps, const decide::Judge* judge,
                         std::vector<std::uint8_t> picture);

    // The run ends: a server's results are sent for a moment longer; what
    // could not be says so.
    std::string finish();

    // The unit the following results are of: a serial number (not blank, no
    // control characters, at most kMaxUnit bytes), or none.
    host::Result<> set_unit(const std::optional<std::string>& unit);

    const RecorderConfig& config() const { return config_; }

private:
    Recorder(const RecorderConfig& config, std::string line, std::string program)
        : config_(config), line_(std::move(line)), program_(std::move(program)) {}
    Record base(std::string kind, std::string name) const;
    host::Result<> add(const Record& record);

    RecorderConfig config_;
    std::unique_ptr<Store> store_;         // an SQLite store
    std::unique_ptr<ServerQueue> queue_;   // or the queue for a server
    std::string line_, program_;
    int sweeps_ = 0;
    std::deque<std::string> sweep_ids_;  // the last sweeps stored, oldest first
};

}  // namespace results
