#pragma once

// Files that tests write and read back. They live in a directory of the test
// process's own, so that tests running at the same time (CTest runs each in a
// process of its own, and two builds may run theirs at once) never share one;
// the directory goes, with what is left in it, when the process ends.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace test_support {

class ScratchDirectory {
public:
    ScratchDirectory() : path_(::testing::TempDir() + "vantrel_tests_XXXXXX") {
        if (!mkdtemp(path_.data())) throw std::runtime_error("cannot create a directory in " + ::testing::TempDir());
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The path of `name` in the process's own directory; nothing is created.
inline std::string temp_path(const std::string& name) {
    static const ScratchDirectory directory;
    return directory.path() + "/" + name;
}

// A path of the running test's own, named after it.
inline std::string test_temp_path(const std::string& prefix) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name)
        if (c == '/') c = '_';
    return temp_path(prefix + name + ".txt");
}

// The whole text of the file at `path`; empty when it cannot be read.
inline std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace test_support
