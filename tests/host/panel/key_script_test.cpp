/*
 * Follows key scripts from text to keystrokes: parsing into steps, the limits on counts, reading a
 * script from a file, and playing the steps into a machine's keyboard. Parsing and reading return
 * a result that holds either the value or an error, so the tests check it before they use the
 * value.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "host/panel/key_script.h"
#include "tests/support/test_files.h"

namespace {

using host::ScriptStep;

TEST(KeyScript, ReadsEveryKindOfToken) {
    auto parsed = host::parse_key_script(R"(frames:3 F8 waitkey "20 x" Enter ms:150 + shot:a.png text:a.txt Esc)");
    ASSERT_TRUE(parsed) << parsed.error();
    const std::vector<ScriptStep>& steps = *parsed;
    // Fatal, because the steps are indexed below. The quoted "20 x" is one step despite its space,
    // which makes ten.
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
    // "Enterr" shows that a key name must match as a whole, and "\"open" that a quote must be
    // closed.
    for (const char* script : {"F11", "frames:x", "ms:", "shot:", "\"open", "Enterr", "frames:-2"}) {
        auto parsed = host::parse_key_script(script);
        ASSERT_FALSE(parsed) << script;
        EXPECT_NE(parsed.error().find("key script"), std::string::npos) << parsed.error();
    }
}

TEST(KeyScript, CountsAreRangeChecked) {
    struct Case {
        const char* script;
        bool ok;
    };
    // The limit of 1000000000 is itself allowed. 18446744073709551615 still fits in 64 bits but is
    // over the limit, and ten times that no longer fits, so it must be refused and not wrapped
    // round to some other count. A plus sign is refused too.
    for (const Case c : {Case{"ms:1000000000", true}, Case{"frames:1000000000", true}, Case{"ms:1000000001", false},
                         Case{"ms:10000000000000", false}, Case{"ms:18446744073709551615", false},
                         Case{"frames:184467440737095516150", false}, Case{"ms:+5", false}}) {
        auto steps = host::parse_key_script(c.script);
        EXPECT_EQ(steps.ok(), c.ok) << c.script;
        if (!steps) {
            EXPECT_NE(steps.error().find(std::string("'") + c.script + "'"), std::string::npos) << steps.error();
        }
    }
}

TEST(KeyScript, FilesAreReadWithABound) {
    const std::string path = test_support::temp_path("script.txt");
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // anything reads it.
    std::ofstream(path) << "F1 frames:2\n";
    struct Case {
        std::string path;
        std::string error;  // empty: read
    };
    const Case cases[] = {
        {path, ""},
        {"/", "cannot read the key script /: it is a directory"},
        {"/dev/zero", "the key script /dev/zero is larger than 4 MB"},
        {test_support::temp_path("missing.txt"), "No such file or directory"},
    };
    // /dev/zero never ends, so the bound has to act while reading. Waiting for the end of the file
    // would hang.
    for (const Case& c : cases) {
        auto text = host::read_key_script_file(c.path);
        EXPECT_EQ(text.ok(), c.error.empty()) << c.path;
        if (text) {
            EXPECT_EQ(*text, "F1 frames:2\n");
        } else {
            EXPECT_NE(text.error().find(c.error), std::string::npos) << text.error();
        }
    }
}

// A script plays into the keyboard only as fast as the buffer takes keys, and
// ends the run with a quit once it is done.
TEST(KeyScriptPlayer, TypesIntoTheBufferAndQuitsAtTheEnd) {
    pc::Machine machine;
    host::PanelWatch panel(machine);
    // Twenty characters, more than the keyboard buffer takes at once, so the first step has to
    // stop partway through the text.
    auto steps = host::parse_key_script("\"0123456789abcdefghij\"");
    ASSERT_TRUE(steps) << steps.error();
    host::KeyScriptPlayer player(panel, *steps, 0, nullptr, nullptr);
    player.step();
    EXPECT_EQ(machine.keyboard().size(), pc::Keyboard::kCapacity);
    EXPECT_FALSE(player.finished());
    EXPECT_FALSE(host::quit_requested(machine));
    while (!machine.keyboard().empty()) machine.keyboard().pop();
    // With the buffer emptied, one more step types the rest, finishes and asks for the quit.
    player.step();
    EXPECT_TRUE(player.finished());
    EXPECT_TRUE(host::quit_requested(machine));
}

}  // namespace
