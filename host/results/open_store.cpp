/*
 * Chooses where results are kept and opens the store there. The target's form decides the backend:
 * a PostgreSQL URL goes to the server, anything else is taken as an SQLite file path. Either
 * database is then handed to Store::open, and errors carry the target as shown_target prints it.
 */
#include <sys/stat.h>

#include <filesystem>

#include "host/common/user_dirs.h"
#include "host/results/store.h"

namespace results {

std::string default_store_path() {
    return host::user_file("XDG_DATA_HOME", ".local/share", "vantrel/results.sqlite");
}

std::string default_queue_path() {
    const std::string store = default_store_path();
    // An empty store path stays empty; replace_filename would turn it into a file in the current
    // directory.
    return store.empty() ? store : std::filesystem::path(store).replace_filename("results-queue.sqlite").string();
}

std::string shown_target(const std::string& target) {
    if (!is_postgres(target)) return target;
    const std::size_t user = target.find("://") + 3;
    const std::size_t at = target.find('@', user), colon = target.find(':', user);
    if (at == std::string::npos || colon == std::string::npos || colon > at || target.find('/', user) < at)
        return target;
    return target.substr(0, colon + 1) + "***" + target.substr(at);
}

host::Result<std::unique_ptr<Store>> open_store(const std::string& target) {
    const std::string cannot = "cannot open the results store " + shown_target(target) + ": ";
    if (is_postgres(target)) {
        host::Result<std::unique_ptr<Database>> database = open_postgres(target);
        if (!database) return host::Error{cannot + database.error()};
        host::Result<std::unique_ptr<Store>> store = Store::open(std::move(*database));
        if (!store) return host::Error{cannot + store.error()};
        return store;
    }
    struct stat info {};
    // lstat looks at the link itself, where stat would follow it. A missing file passes, to be
    // created below.
    if (lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return host::Error{cannot + "it is a symbolic link"};
    // A bare file name has no parent, so there is nothing to create.
    if (std::filesystem::path parent = std::filesystem::path(target).parent_path(); !parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) return host::Error{cannot + error.message()};
    }
    host::Result<std::unique_ptr<Database>> database = open_sqlite(target);
    if (!database) return host::Error{cannot + database.error()};
    host::Result<std::unique_ptr<Store>> store = Store::open(std::move(*database));
    if (!store) return host::Error{cannot + store.error()};
    return store;
}

}  // namespace results
