// DOS files and the environment as the system sees them: host files by
// name, the null device, environment variables from the machine's setup.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.h"
#include "pc/platform.h"
#include "tests/support/test_files.h"

namespace {

using test_support::file_text;

TEST(DosEnvironment, VariablesComeFromTheMachineSetup) {
    pc::MachineConfig config;
    config.environment["SWEEPCSV"] = "out.csv";
    // A variable set to nothing must come back as an empty string; a null pointer means it isn't
    // set at all.
    config.environment["EMPTY"] = "";
    pc::Machine machine(config);
    machine.run([] {
        const char* set = dos_getenv("SWEEPCSV");
        EXPECT_STREQ(set, "out.csv");
        EXPECT_STREQ(dos_getenv("EMPTY"), "");
        EXPECT_EQ(dos_getenv("PATH"), nullptr) << "the host's own environment stays outside";
        // Names are matched by exact case, so the lower-case spelling of a set variable isn't
        // found.
        EXPECT_EQ(dos_getenv("sweepcsv"), nullptr);
        return 0;
    });
}

TEST(DosFiles, OtherNamesThanNulAreHostFiles) {
    const std::string path = test_support::temp_path("dos_file.txt");
    // Clears what an earlier run may have left.
    std::remove(path.c_str());
    pc::Machine machine;
    machine.run([&] {
        DosStream* out = dos_fopen(path.c_str(), "wt");
        EXPECT_NE(out, nullptr);
        // Returns the characters written: '4', '2', ',', 'x' and the newline make 5. The
        // comparison below also shows that text mode leaves the newline as a single byte.
        EXPECT_EQ(dos_fprintf(out, "%d,%s\n", 42, "x"), 5);
        EXPECT_EQ(dos_fclose(out), 0);
        // "a" appends, "w" starts the file again.
        out = dos_fopen(path.c_str(), "a");
        dos_fprintf(out, "more\n");
        dos_fclose(out);
        return 0;
    });
    EXPECT_EQ(file_text(path), "42,x\nmore\n");
    machine.run([&] {
        // Opened in a second run of the same machine: "wb" empties the file, so both earlier lines
        // are gone.
        DosStream* out = dos_fopen(path.c_str(), "wb");
        dos_fprintf(out, "new\n");
        dos_fclose(out);
        return 0;
    });
    EXPECT_EQ(file_text(path), "new\n");
}

TEST(DosFiles, FailuresGiveNoStream) {
    const std::string missing_dir = test_support::temp_path("no_such_dir/f.txt");
    pc::Machine machine;
    machine.run([&] {
        // The directory doesn't exist either, so "w" has no place to create the file.
        EXPECT_EQ(dos_fopen(missing_dir.c_str(), "w"), nullptr);
        EXPECT_EQ(dos_fopen(test_support::temp_path("not_there.txt").c_str(), "r"), nullptr);
        EXPECT_EQ(dos_fopen("anything.txt", "t"), nullptr) << "a mode without r, w or a";
        // The letter has to come first: "+w" is refused although it contains a w.
        EXPECT_EQ(dos_fopen("anything.txt", "+w"), nullptr);
        return 0;
    });
}

TEST(DosFiles, NulStillGoesWhereTheHostSendsIt) {
    const std::string diag = test_support::temp_path("dos_nul.txt");
    pc::MachineConfig config;
    // Names the host file that receives what the program writes to NUL.
    config.nul_path = diag;
    pc::Machine machine(config);
    machine.run([] {
        DosStream* nul = dos_fopen("NUL", "wt");
        EXPECT_NE(nul, nullptr);
        dos_fprintf(nul, "diag\n");
        dos_fclose(nul);
        return 0;
    });
    EXPECT_EQ(file_text(diag), "diag\n");
}

// A link planted where the program writes, its own file or the null
// device's, is refused as a failed write, and what it points to stays as it was.
TEST(DosFiles, NoFileIsWrittenThroughASymbolicLink) {
    const std::string target = test_support::temp_path("dos_link_target.txt");
    const std::string absent = test_support::temp_path("dos_link_absent.txt");
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before any link points to it.
    std::ofstream(target) << "precious\n";
    std::remove(absent.c_str());
    // One link leads to an existing file and one to a missing name, covering both overwriting
    // through a link and creating a file through it.
    for (const std::string& points_to : {target, absent}) {
        SCOPED_TRACE(points_to);
        const std::string link = test_support::temp_path("dos_link.txt");
        // symlink() fails if the name is taken, so the link from the round before has to go.
        // Removing it leaves the file it points to alone.
        std::remove(link.c_str());
        ASSERT_EQ(symlink(points_to.c_str(), link.c_str()), 0);
        pc::MachineConfig config;
        // The null device is sent to the same link, so opening "nul" below meets it too. The
        // lower-case name also shows that the device is recognised in either case.
        config.nul_path = link;
        pc::Machine machine(config);
        std::vector<std::pair<std::string, int>> failures;
        machine.set_write_failure_observer(
            [&](const std::string& path, int error) { failures.emplace_back(path, error); });
        machine.run([&] {
            EXPECT_EQ(dos_fopen(link.c_str(), "wt"), nullptr);
            EXPECT_EQ(dos_fopen(link.c_str(), "a"), nullptr);
            EXPECT_EQ(dos_fopen("nul", "wt"), nullptr);
            return 0;
        });
        // One failure for each of the three opens, with the error the system gives for a link it
        // may not follow. The one for "nul" reports the host path as well, not the device's name.
        const std::vector<std::pair<std::string, int>> refused(3, {link, ELOOP});
        EXPECT_EQ(failures, refused);
        EXPECT_EQ(file_text(target), "precious\n");
        // Opening fails only if the missing file wasn't created through the link.
        EXPECT_FALSE(std::ifstream(absent).good());
    }
}

}  // namespace
