/*
 * Turns script text into steps and plays them into a machine's keyboard. The parser checks the
 * whole text before anything is played. The player then runs as many steps as can complete in one
 * pass and keeps its place in next_, typed_ and wait_target_ for the next. After each pass it
 * looks for a wait that nothing can end and for the end of the script, either of which may ask the
 * machine to quit. A frame threshold worked out after the pass spares needless calls.
 */
#include "host/panel/key_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <map>

#include "pc/scan_codes.h"

namespace host {

namespace {

// The keys a script can name.
const std::map<std::string, pc::Keyboard::Key>& named_keys() {
    using namespace pc::keys;
    // Built once at first use. C++ makes that safe across threads, which matters because
    // KeyQueue::submit() may parse on any thread.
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

// A whole number of digits only; `out` saturates at kMaxScriptCount + 1 so
// that a count too large is told apart from one that is not a number.
bool parse_count(const std::string& text, std::uint64_t& out) {
    // Signs and blanks fail too: "+5" is not a count.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = 0;
    // Clamping at each digit keeps the product far from overflow: "99999999999" reaches 1000000001
    // at its tenth digit and stays there.
    for (char c : text) out = std::min(out * 10 + std::uint64_t(c - '0'), kMaxScriptCount + 1);
    return true;
}

}  // namespace

bool key_of_token(const std::string& token, pc::Keyboard::Key& key) {
    auto it = named_keys().find(token);
    if (it != named_keys().end()) {
        key = it->second;
        return true;
    }
    // Names are tried first, then a single printable character. The cast is needed because
    // isprint() is undefined for a negative char.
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
            // There is no escape, so text cannot contain a quote. The closing quote ends the token
            // without a blank: "ab"Enter types ab, then presses Enter.
            std::size_t close = script.find('"', i + 1);
            if (close == std::string::npos) return Error{"key script: unterminated text " + script.substr(i)};
            std::string text = script.substr(i + 1, close - i - 1);
            for (char c : text) {
                if (!std::isprint(static_cast<unsigned char>(c)))
                    return Error{"key script: text may hold printable characters only: \"" + text + "\""};
            }
            steps.push_back({ScriptStep::Type, {}, text, 0, script.substr(i, close + 1 - i)});
            i = close + 1;
            continue;
        }
        std::size_t end = i;
        while (end < script.size() && !std::isspace(static_cast<unsigned char>(script[end]))) ++end;
        std::string token = script.substr(i, end - i);
        i = end;

        ScriptStep step{ScriptStep::Press, {}, {}, 0, token};
        // Only the first colon splits, so shot:a:b names the file a:b. A lone colon has an empty
        // head and falls through to the key lookup, which takes it as a character.
        auto colon = token.find(':');
        std::string head = colon == std::string::npos ? token : token.substr(0, colon);
        std::string arg = colon == std::string::npos ? "" : token.substr(colon + 1);
        if (token.size() > 1 && colon != std::string::npos && (head == "frames" || head == "ms")) {
            step.kind = head == "frames" ? ScriptStep::Frames : ScriptStep::Millis;
            if (!parse_count(arg, step.count))
                return Error{"key script: '" + token + "' needs a whole number after the colon"};
            // parse_count() has clamped larger numbers to just above the limit, so this test
            // catches them whatever their length.
            if (step.count > kMaxScriptCount)
                return Error{"key script: '" + token + "' is out of range (0 to " + std::to_string(kMaxScriptCount) +
                             ")"};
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

Result<std::string> read_key_script_file(const std::string& path) {
    const std::string name = "the key script " + path;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{"cannot read " + name + ": " + std::strerror(errno)};
    struct stat info {};
    // Opening a directory for reading succeeds; without this test the failure would only show at
    // the first read().
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        return Error{"cannot read " + name + ": it is a directory"};
    }
    // Read up to one byte past the bound: a device such as /dev/zero has no
    // size to look at beforehand.
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; it is not a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The message is built before close(), which may change errno.
            Error error{"cannot read " + name + ": " + std::strerror(errno)};
            close(fd);
            return error;
        }
        if (n == 0) break;
        text.append(buffer, std::size_t(n));
        // Checked after each chunk, so an endless device is given up with at most one buffer
        // beyond the bound in memory.
        if (text.size() > kMaxKeyScriptBytes) {
            close(fd);
            return Error{name + " is larger than " + std::to_string(kMaxKeyScriptBytes / (1024 * 1024)) + " MB"};
        }
    }
    close(fd);
    return text;
}

KeyScriptPlayer::KeyScriptPlayer(PanelWatch& panel, std::vector<ScriptStep> steps, std::uint64_t min_frames,
                                 SaveAction save_picture, SaveAction save_text, bool others_type, Ends ends)
    : machine_(panel.machine()),
      panel_(panel),
      steps_(std::move(steps)),
      min_frames_(min_frames),
      save_picture_(std::move(save_picture)),
      save_text_(std::move(save_text)),
      others_type_(others_type),
      ends_(ends) {}

void KeyScriptPlayer::play() {
    advance();
    // When done, no frame count reaches the threshold. A threshold of 0 makes each look due, as
    // key and time waits need.
    quiet_until_ = done() ? std::numeric_limits<std::uint64_t>::max() : frames_awaited();
}

void KeyScriptPlayer::advance() {
    if (done()) return;
    // A step that cannot complete keeps its place. typed_ and waiting_ belong to the current step
    // and are reset only once it is complete, or the next wait would inherit an old target.
    while (next_ < steps_.size() && run(steps_[next_])) {
        ++next_;
        typed_ = 0;
        waiting_ = false;
    }
    // Judged after the steps have run, so a wait that could complete in this pass is not called
    // hopeless.
    if (Hopeless why = hopeless_wait(); why != Hopeless::No) {
        stalled_ = "key script: " + hopeless_reason(why);
        if (ends_ == Ends::Run) request_quit(machine_);
        return;
    }
    // A script that ends only itself ignores min_frames_; one that ends the run needs that many
    // frames displayed as well.
    if (finished() && (ends_ == Ends::Script || panel_.frames_displayed() >= min_frames_)) {
        ended_ = true;
        if (ends_ == Ends::Run) request_quit(machine_);
    }
}

// A wait for frames moves on only when a frame is shown, and is hopeless
// only while the panel waits for a key: until then a poll has nothing to do.
std::uint64_t KeyScriptPlayer::frames_awaited() const {
    if (finished()) return ends_ == Ends::Run ? min_frames_ : 0;
    // Before the step has begun, wait_target_ does not belong to it. A frames:10 begun at frame 50
    // gives 60, and looks before then can be skipped while the panel waits for no key.
    return steps_[next_].kind == ScriptStep::Frames && waiting_ ? wait_target_ : 0;
}

KeyScriptPlayer::Hopeless KeyScriptPlayer::hopeless_wait() const {
    if (others_type_) return Hopeless::No;
    // A key still queued, or a scan code still pending, may yet get the panel going, so no wait is
    // given up before both are gone.
    const bool keys_taken = machine_.keyboard().empty() && !machine_.scan_pending();
    // No frame is displayed while the system waits for a key, and only the
    // script could give it one: a wait for frames would never end.
    const bool waits_for_frames = finished() ? ends_ == Ends::Run && panel_.frames_displayed() < min_frames_
                                             : steps_[next_].kind == ScriptStep::Frames;
    if (waits_for_frames && machine_.blocked_on_input() && keys_taken) return Hopeless::FramesWhileKeyWait;
    // A frame shown after the last key was taken: the panel runs live and
    // will not wait for a key until one makes it.
    if (!finished() && steps_[next_].kind == ScriptStep::WaitKey && waiting_ && keys_taken &&
        !machine_.blocked_on_input() && !panel_.sweep_running() && panel_.frames_displayed() > wait_target_)
        return Hopeless::WaitKeyWhileLive;
    return Hopeless::No;
}

std::string KeyScriptPlayer::hopeless_reason(Hopeless why) const {
    if (why == Hopeless::WaitKeyWhileLive)
        return "'waitkey' waits for the panel to wait for a key, but it shows live frames and no key is left "
               "to make it wait";
    // With the steps finished, only min_frames_ can still be waiting, so the message names that
    // option instead of a token.
    const std::string what = finished() ? "--frames " + std::to_string(min_frames_) : "'" + steps_[next_].token + "'";
    return what + " waits for frames while the panel waits for a key" +
           (ends_ == Ends::Run ? ", and nothing else can press one" : "");
}

// Runs one step as far as it can go now; true when it is complete.
bool KeyScriptPlayer::run(ScriptStep& s) {
    pc::Keyboard& keyboard = machine_.keyboard();
    switch (s.kind) {
    case ScriptStep::Press:
        // If the keyboard does not take the key, the step stays current and the same key is tried
        // at the next pass.
        return keyboard.push(s.key);
    case ScriptStep::Type:
        // typed_ outlives the call: if only three characters of "hello" are taken, the next pass
        // goes on with the fourth and repeats none.
        while (typed_ < s.text.size()) {
            if (!keyboard.push_char(static_cast<std::uint8_t>(s.text[typed_]))) return false;
            ++typed_;
        }
        return true;
    case ScriptStep::Frames:
        // The target is fixed once, when the wait begins; setting it at each pass would push it
        // ahead for ever. A count of 0 completes at once.
        if (!waiting_) {
            waiting_ = true;
            wait_target_ = panel_.frames_displayed() + s.count;
        }
        return panel_.frames_displayed() >= wait_target_;
    case ScriptStep::Millis:
        if (!waiting_) {
            waiting_ = true;
            // Even the largest count, 1000000000 ms, is 10^15 ns and leaves ample room in 64 bits.
            wait_target_ = std::uint64_t(machine_.clock().now() + pc::milliseconds(std::int64_t(s.count)));
        }
        return std::uint64_t(machine_.clock().now()) >= wait_target_;
    case ScriptStep::WaitKey:
        // The mark moves along while a key is still to be taken. If the last such look is at frame
        // 80, a live frame 81 with no sweep running lets hopeless_wait() give up.
        if (!waiting_ || !keyboard.empty() || machine_.scan_pending()) wait_target_ = panel_.frames_displayed();
        waiting_ = true;
        // Keys already typed must be used up before the system can be waiting on new ones.
        return machine_.blocked_on_input() && keyboard.empty();
    case ScriptStep::Shot:
        // Calling an empty action throws std::bad_function_call. KeyQueue passes none, which is
        // why it refuses scripts with shot: or text: steps beforehand.
        save_picture_(s.text);
        return true;
    case ScriptStep::Text:
        save_text_(s.text);
        return true;
    }
    return true;
}

}  // namespace host
