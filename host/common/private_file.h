#pragma once

// A file of the run's own: in a new directory under $TMPDIR (or /tmp) that
// only this user can enter, and removed with it when the run ends.

#include <memory>
#include <string>

#include "host/common/result.h"

namespace host {

class PrivateFile {
public:
    // Makes the directory; the file `name` in it is the caller's to create.
    // `what` names the file in a failure's message.
    static Result<std::unique_ptr<PrivateFile>> make(const std::string& name, const std::string& what);
    ~PrivateFile();
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    const std::string& path() const { return path_; }

private:
    PrivateFile(std::string directory, std::string path) : directory_(std::move(directory)), path_(std::move(path)) {}

    std::string directory_, path_;
};

}  // namespace host
