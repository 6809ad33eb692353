#pragma once

#include <deque>
#include <string>

#include "host/web/web_panel.h"
#include "host/panel/key_script.h"

namespace host {

// Key scripts sent from the web panel, in the --keys grammar, played one
// after another into the keyboard. They never end the run, and the steps that
// write files on this machine (shot:, text:) are not taken from the web.
class WebKeyScripts : public web::KeyScripts {
public:
    std::string check(const std::string& script) const override;
    void play(const std::string& script) override;
    void step(pc::Machine& machine) override;
    // The machine's watch, which the scripts' frame counts come from.
    void set_panel(PanelWatch* panel) { panel_ = panel; }

private:
    PanelWatch* panel_ = nullptr;
    std::deque<std::vector<ScriptStep>> waiting_;  // not begun yet
    std::deque<KeyScriptPlayer> players_;
};

}  // namespace host
