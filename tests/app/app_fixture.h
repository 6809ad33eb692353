#pragma once

// A machine to run the front panel's steps on, with the diagnostics sent to
// a file and helpers to type at the keyboard.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/state.h"
#include "app/steps.h"
#include "host/panel/panel_watch.h"
#include "pc/machine.h"
#include "pc/screen_image.h"
#include "serial/com.h"
#include "serial/link.h"
#include "tests/support/test_files.h"

namespace app_test {

inline pc::MachineConfig machine_config(const std::string& diag_path) {
    pc::MachineConfig config;
    config.start_ticks = 1000;
    config.nul_path = diag_path;
    return config;
}

// The machine and the main-loop variables of one run.
class AppTest : public ::testing::Test {
protected:
    AppTest() : diag_path_(test_support::test_temp_path("app_diag_")), machine(machine_config(diag_path_)) {}

    // A run that did not shut down leaves the driver installed and the
    // diagnostic stream open: release both, as the end of the process would.
    void TearDown() override {
        machine.run([] {
            com_remove();
            if (diag_stream) dos_fclose(diag_stream);
            diag_stream = nullptr;
            return 0;
        });
    }

    // Runs `body` as the program on the machine.
    void in_machine(const std::function<void()>& body) {
        machine.run([&] {
            body();
            return 0;
        });
    }

    // Start-up as the program does it, on COM1.
    void start() {
        char name[] = "vantrel";
        char* argv[] = {name, nullptr};
        load_settings();
        ASSERT_EQ(start_up(st, 1, argv), 0);
    }

    // Main-loop passes until `done` holds, at most `limit` passes.
    bool run_until(const std::function<bool()>& done, long limit = 2'000'000) {
        for (long i = 0; i < limit; ++i) {
            if (done()) return true;
            main_pass(st);
        }
        return done();
    }

    // Types `text` at the keyboard as the system asks for it, then Enter.
    void type_line(const std::string& text) {
        typing_ = text + "\r";
        machine.set_input_observer([this](pc::InputPoint) { feed_keys(); });
    }

    void feed_keys() {
        while (!typing_.empty() && machine.keyboard().push_char(std::uint8_t(typing_.front())))
            typing_.erase(typing_.begin());
    }

    std::string diag_text() const { return test_support::file_text(diag_path_); }

    std::vector<std::string> screen() { return pc::screen_text(machine.video()); }

    std::vector<std::int16_t> pending_packet() const {
        return std::vector<std::int16_t>(pkt_buf, pkt_buf + st.pkt_len);
    }

    std::string diag_path_;
    pc::Machine machine;
    host::PanelWatch panel{machine};  // frames and output as the session sees them
    MainState st;
    std::string typing_;
};

// The words of a tone packet.
inline std::vector<std::int16_t> tone_packet(std::int16_t sin_word, std::int16_t cos_word, std::int16_t level) {
    return {CMD_TONE, 0, sin_word, cos_word, level};
}

}  // namespace app_test
