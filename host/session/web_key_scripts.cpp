/*
 * Queues key scripts sent from the web and plays them in turn: check() gives the reason a script
 * is refused, play() queues its parsed steps, and step() makes players of them and advances the
 * front one.
 */
#include "host/session/web_key_scripts.h"

#include <limits>

namespace host {

namespace {

// The frame count a script from the web waits for before it may end the run: never.
constexpr std::uint64_t kNeverEnds = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::string WebKeyScripts::check(const std::string& script) const {
    Result<std::vector<ScriptStep>> steps = parse_key_script(script);
    if (!steps) return steps.error();
    for (const ScriptStep& step : *steps)
        if (step.kind == ScriptStep::Shot || step.kind == ScriptStep::Text)
            return "key script: shot: and text: write files on the panel's machine and are not taken from the web";
    return {};
}

void WebKeyScripts::play(const std::string& script) {
    Result<std::vector<ScriptStep>> steps = parse_key_script(script);
    // A script that does not parse, or has no steps, is dropped silently.
    if (steps && !steps->empty()) waiting_.push_back(std::move(*steps));
}

void WebKeyScripts::step(pc::Machine&) {
    if (!panel_) return;
    for (; !waiting_.empty(); waiting_.pop_front())
        players_.emplace_back(*panel_, std::move(waiting_.front()), kNeverEnds, nullptr, nullptr,
                              /*others_type=*/true);
    // A finished player hands over to the next within the same call; an unfinished one ends the
    // loop until the next step().
    while (!players_.empty()) {
        players_.front().step();
        if (!players_.front().finished()) break;
        players_.pop_front();
    }
}

}  // namespace host
