#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/common/result.h"
#include "pc/keyboard.h"
#include "host/panel/panel_watch.h"
#include "pc/machine.h"

namespace host {

// One step of a key script.
struct ScriptStep {
    enum Kind { Press, Type, Frames, Millis, WaitKey, Shot, Text } kind;
    pc::Keyboard::Key key{};   // Press
    std::string text;          // Type: the characters; Shot/Text: the file
    std::uint64_t count = 0;   // Frames, Millis
    std::string token;         // as written, for messages
};

// The largest count a frames: or ms: token takes: a billion frames, or about
// eleven days of virtual time, far beyond any run and far from overflowing
// the virtual clock.
constexpr std::uint64_t kMaxScriptCount = 1000000000;

// A key script file larger than this is refused rather than read.
constexpr std::size_t kMaxKeyScriptBytes = 4 * 1024 * 1024;

// Reads a key script file. A directory, a file that cannot be read or one
// larger than kMaxKeyScriptBytes is refused with a message naming it.
Result<std::string> read_key_script_file(const std::string& path);

// Parses a script: tokens separated by blanks (see the README). A failure's
// message names the first token it cannot read.
Result<std::vector<ScriptStep>> parse_key_script(const std::string& script);

// The key of a token such as "F1", "Tab", "+"; false if it names none.
bool key_of_token(const std::string& token, pc::Keyboard::Key& key);

// Plays a script into a machine's keyboard at the points where the system
// looks for input, and ends the run when the script is done (and, with
// `min_frames`, once that many frames have been displayed).
//
// A wait that nothing can end is hopeless: `frames:` (or `--frames`) while the
// panel waits for a key, and `waitkey` while the panel shows live frames with
// every key taken (no sweep running). Unless others can type, such a wait
// ends the script with the reason in stalled().
class KeyScriptPlayer {
public:
    using SaveAction = std::function<void(const std::string& file)>;

    // What the end of the script, or a hopeless wait, ends.
    enum class Ends { Run, Script };

    // `others_type` says whether anything besides the script can press a key
    // (a window or a terminal): then no wait is hopeless. With Ends::Script the
    // script only stops (a remote client's script, which never ends the run).
    KeyScriptPlayer(PanelWatch& panel, std::vector<ScriptStep> steps, std::uint64_t min_frames,
                    SaveAction save_picture, SaveAction save_text, bool others_type = false, Ends ends = Ends::Run);

    // Call at every input point and after every displayed frame.
    void step() {
        if (due()) play();
    }
    // Whether step() has anything to do. While the script waits for frames
    // (or is done) and the panel for no key, nothing can move it: the system
    // looks for input hundreds of times a frame, and each look costs this.
    bool due() const { return panel_.frames_displayed() >= quiet_until_ || machine_.blocked_on_input(); }
    bool finished() const { return next_ >= steps_.size(); }
    // The script is done with: played to its end (and, ending the run, its
    // frames shown), or stopped by a hopeless wait.
    bool done() const { return ended_ || !stalled_.empty(); }
    // Why the script could not go on; empty when it could.
    const std::string& stalled() const { return stalled_; }
    // The wait step the script is at, if it is at one that has begun.
    const ScriptStep* waiting_step() const { return finished() || !waiting_ ? nullptr : &steps_[next_]; }

private:
    // Why a wait can never end.
    enum class Hopeless { No, FramesWhileKeyWait, WaitKeyWhileLive };

    [[gnu::noinline]] void play();  // out of the looks' way
    void advance();
    bool run(ScriptStep& s);
    // The frame count a wait for frames at hand waits for; 0 at none.
    std::uint64_t frames_awaited() const;
    Hopeless hopeless_wait() const;
    std::string hopeless_reason(Hopeless why) const;

    pc::Machine& machine_;
    const PanelWatch& panel_;
    std::vector<ScriptStep> steps_;
    std::uint64_t min_frames_;
    SaveAction save_picture_, save_text_;
    bool others_type_;
    Ends ends_;
    std::string stalled_;
    std::size_t next_ = 0;
    std::size_t typed_ = 0;          // characters of the current Type step already pressed
    bool waiting_ = false;           // the current wait step has taken its start point
    std::uint64_t wait_target_ = 0;  // frame count or virtual time that ends it; for waitkey,
                                     // the frame count when the last key was taken
    bool ended_ = false;
    std::uint64_t quiet_until_ = 0;  // frames_awaited() as of the last play(); all of them when done
};

}  // namespace host
