/*
 * Turns a key script into a list of steps and plays them to the emulated PC's keyboard.
 * parse_key_script() reads the whole script before anything is played, so an error in the last
 * token refuses it just as one in the first does. The player then moves on with each call of
 * step(): run() does as much of the current step as the machine allows now, and the rest waits for
 * the next call. next_, typed_, waiting_ and wait_target_ carry that progress between calls, so
 * nothing here blocks.
 */
#include "host/session/key_script.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "pc/scan_codes.h"

namespace host {

namespace {

// The keys a script can name.
const std::map<std::string, pc::Keyboard::Key>& named_keys() {
    using namespace pc::keys;
    // Built once, on the first call. Names match with their case: Enter is a key, enter is not.
    static const std::map<std::string, pc::Keyboard::Key> keys = [] {
        std::map<std::string, pc::Keyboard::Key> named = {
            {"Up", {kUp, 0}},   {"Down", {kDown, 0}},   {"Left", {kLeft, 0}},  {"Right", {kRight, 0}},
            {"Tab", kTab},      {"Space", kSpace},      {"Enter", kEnter},     {"Esc", kEscape},
            {"Backspace", kBackspace},
        };
        for (int n = 1; n <= 10; ++n) named["F" + std::to_string(n)] = {function_key(n), 0};
        return named;
    }();
    return keys;
}

bool parse_count(const std::string& text, std::uint64_t& out) {
    // strtoull() would skip leading blanks and take a sign, turning -1 into a huge count, so the
    // first character must be a digit.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    // strtoull() sets errno on overflow but does not clear it: an older error would refuse a good
    // number. The check of the end refuses a tail, as in 10x.
    errno = 0;
    char* end = nullptr;
    out = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

}  // namespace

bool key_of_token(const std::string& token, pc::Keyboard::Key& key) {
    auto it = named_keys().find(token);
    if (it != named_keys().end()) {
        key = it->second;
        return true;
    }
    // One character stands for itself, so F presses the letter and F1 the function key. On failure
    // `key` is left as it was.
    if (token.size() == 1 && std::isprint(static_cast<unsigned char>(token[0]))) {
        key = {0, static_cast<std::uint8_t>(token[0])};
        return true;
    }
    return false;
}

Result<std::vector<ScriptStep>> parse_key_script(const std::string& script) {
    std::vector<ScriptStep> steps;
    std::size_t i = 0;
    while (i < script.size()) {
        if (std::isspace(static_cast<unsigned char>(script[i]))) {
            ++i;
            continue;
        }
        if (script[i] == '"') {
            // The text runs to the next quote, blanks included. There is no escape, so it cannot
            // hold a quote itself. No blank is needed after it: "ab"Enter gives two steps.
            std::size_t close = script.find('"', i + 1);
            if (close == std::string::npos) return Error{"key script: unterminated text " + script.substr(i)};
            std::string text = script.substr(i + 1, close - i - 1);
            for (char c : text) {
                if (!std::isprint(static_cast<unsigned char>(c)))
                    return Error{"key script: text may hold printable characters only: \"" + text + "\""};
            }
            steps.push_back({ScriptStep::Type, {}, text, 0});
            i = close + 1;
            continue;
        }
        std::size_t end = i;
        while (end < script.size() && !std::isspace(static_cast<unsigned char>(script[end]))) ++end;
        std::string token = script.substr(i, end - i);
        i = end;

        ScriptStep step{ScriptStep::Press, {}, {}, 0};
        // Only the first colon splits, so shot:a:b saves to a:b. A blank has already ended the
        // token, so a file name here cannot hold one.
        auto colon = token.find(':');
        std::string head = colon == std::string::npos ? token : token.substr(0, colon);
        std::string arg = colon == std::string::npos ? "" : token.substr(colon + 1);
        if (token.size() > 1 && colon != std::string::npos && (head == "frames" || head == "ms")) {
            step.kind = head == "frames" ? ScriptStep::Frames : ScriptStep::Millis;
            if (!parse_count(arg, step.count))
                return Error{"key script: '" + token + "' needs a whole number after the colon"};
        } else if (token.size() > 1 && colon != std::string::npos && (head == "shot" || head == "text")) {
            step.kind = head == "shot" ? ScriptStep::Shot : ScriptStep::Text;
            step.text = arg;
            if (arg.empty()) return Error{"key script: '" + token + "' needs a file name"};
        } else if (token == "waitkey") {
            step.kind = ScriptStep::WaitKey;
        } else if (!key_of_token(token, step.key)) {
            return Error{"key script: cannot read the token '" + token + "'"};
        }
        steps.push_back(step);
    }
    return steps;
}

KeyScriptPlayer::KeyScriptPlayer(pc::Machine& machine, std::vector<ScriptStep> steps, std::uint64_t min_frames,
                                 SaveAction save_picture, SaveAction save_text)
    : machine_(machine),
      steps_(std::move(steps)),
      min_frames_(min_frames),
      save_picture_(std::move(save_picture)),
      save_text_(std::move(save_text)) {}

void KeyScriptPlayer::step() {
    // One call may complete several steps. The progress fields are cleared only after a complete
    // step, so an unfinished one resumes where it stopped.
    while (next_ < steps_.size() && run(steps_[next_])) {
        ++next_;
        typed_ = 0;
        waiting_ = false;
    }
    // A script that is through before min_frames_ is looked at again on later calls; ended_ keeps
    // the quit request to one.
    if (finished() && !ended_ && machine_.frames_displayed() >= min_frames_) {
        ended_ = true;
        machine_.request_quit();
    }
}

// Runs one step as far as it can go now; true when it is complete.
bool KeyScriptPlayer::run(ScriptStep& s) {
    pc::Keyboard& keyboard = machine_.keyboard();
    switch (s.kind) {
    case ScriptStep::Press:
        return keyboard.push(s.key);
    case ScriptStep::Type:
        // typed_ counts the characters the keyboard took: if it refuses the third of abc, the next
        // call starts at c and does not repeat a and b.
        while (typed_ < s.text.size()) {
            if (!keyboard.push_char(static_cast<std::uint8_t>(s.text[typed_]))) return false;
            ++typed_;
        }
        return true;
    case ScriptStep::Frames:
        // The target is fixed at the first look: frames:10 reached at frame 100 waits for 110. Set
        // anew on each call, it would keep moving away.
        if (!waiting_) {
            waiting_ = true;
            wait_target_ = machine_.frames_displayed() + s.count;
        }
        return machine_.frames_displayed() >= wait_target_;
    case ScriptStep::Millis:
        if (!waiting_) {
            waiting_ = true;
            wait_target_ = std::uint64_t(machine_.clock().now() + pc::milliseconds(std::int64_t(s.count)));
        }
        return std::uint64_t(machine_.clock().now()) >= wait_target_;
    case ScriptStep::WaitKey:
        // Keys already typed must be used up before the system can be waiting on new ones.
        return machine_.blocked_on_input() && keyboard.empty();
    case ScriptStep::Shot:
        // Whatever comes of the save, the step is complete, so it is not run again.
        save_picture_(s.text);
        return true;
    case ScriptStep::Text:
        save_text_(s.text);
        return true;
    }
    return true;
}

}  // namespace host
