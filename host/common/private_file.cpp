/*
 * Creates a fresh directory for one file and removes both when the object is destroyed.
 */
#include "host/common/private_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

Result<std::unique_ptr<PrivateFile>> PrivateFile::make(const std::string& name, const std::string& what) {
    const char* tmp = std::getenv("TMPDIR");
    std::string directory = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-XXXXXX";
    if (!mkdtemp(directory.data()))
        return Error{"cannot make a directory for " + what + ": " + std::strerror(errno)};
    // mkdtemp has replaced the X's in place, so the path must be built after it.
    return std::unique_ptr<PrivateFile>(new PrivateFile(directory, directory + "/" + name));
}

PrivateFile::~PrivateFile() {
    // rmdir removes only an empty directory, so the file goes first.
    std::remove(path_.c_str());
    rmdir(directory_.c_str());
}

}  // namespace host
