/*
 * Checks key scripts in two stages: a parser turns a line of text into a list of steps, and a
 * player types such steps into a machine's keyboard. The parser reports success by its return
 * value and fills the error text when it fails. The player has to be stepped again and again, as
 * one call stops when the keyboard buffer is full.
 */
#include <gtest/gtest.h>

#include "host/session/key_script.h"

namespace {

using host::ScriptStep;

TEST(KeyScript, ReadsEveryKindOfToken) {
    std::vector<ScriptStep> steps;
    std::string error;
    ASSERT_TRUE(host::parse_key_script(R"(frames:3 F8 waitkey "20 x" Enter ms:150 + shot:a.png text:a.txt Esc)", steps,
                                       error))
        << error;
    // The quoted text with its blank is one step, and a lone + is a key of its own.
    ASSERT_EQ(steps.size(), 10u);
    EXPECT_EQ(steps[0].kind, ScriptStep::Frames);
    EXPECT_EQ(steps[0].count, 3u);
    EXPECT_EQ(steps[1].kind, ScriptStep::Press);
    EXPECT_EQ(steps[1].key.scan, 0x42);  // F8 as DOS reports it
    EXPECT_EQ(steps[1].key.ascii, 0);
    EXPECT_EQ(steps[2].kind, ScriptStep::WaitKey);
    EXPECT_EQ(steps[3].kind, ScriptStep::Type);
    EXPECT_EQ(steps[3].text, "20 x");
    EXPECT_EQ(steps[4].key.ascii, '\r');
    EXPECT_EQ(steps[5].kind, ScriptStep::Millis);
    EXPECT_EQ(steps[5].count, 150u);
    EXPECT_EQ(steps[6].key.ascii, '+');
    EXPECT_EQ(steps[7].kind, ScriptStep::Shot);
    EXPECT_EQ(steps[7].text, "a.png");
    EXPECT_EQ(steps[8].kind, ScriptStep::Text);
    EXPECT_EQ(steps[9].key.ascii, 27);
}

TEST(KeyScript, NamesTheTokenItCannotRead) {
    for (const char* script : {"F11", "frames:x", "ms:", "shot:", "\"open", "Enterr", "frames:-2"}) {
        std::vector<ScriptStep> steps;
        std::string error;
        EXPECT_FALSE(host::parse_key_script(script, steps, error)) << script;
        EXPECT_NE(error.find("key script"), std::string::npos) << error;
    }
}

// A script plays into the keyboard only as fast as the buffer takes keys, and
// ends the run with a quit once it is done.
TEST(KeyScriptPlayer, TypesIntoTheBufferAndQuitsAtTheEnd) {
    pc::Machine machine;
    std::vector<ScriptStep> steps;
    std::string error;
    // More characters than the buffer holds, or the first step would finish the script.
    ASSERT_TRUE(host::parse_key_script("\"0123456789abcdefghij\"", steps, error));
    host::KeyScriptPlayer player(machine, steps, 0, nullptr, nullptr);
    player.step();
    EXPECT_EQ(machine.keyboard().size(), pc::Keyboard::kCapacity);
    EXPECT_FALSE(player.finished());
    EXPECT_FALSE(machine.quit_requested());
    while (!machine.keyboard().empty()) machine.keyboard().pop();
    // The emptied buffer takes the keys left over, and the same call asks for the quit.
    player.step();
    EXPECT_TRUE(player.finished());
    EXPECT_TRUE(machine.quit_requested());
}

}  // namespace
