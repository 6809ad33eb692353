#pragma once

// The results store: SQLite by default, PostgreSQL for a test line. Every
// result goes in whole, in one transaction, or not at all; a result whose
// id is already there is left as it is (a queue may send one twice).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/common/result.h"
#include "host/results/database.h"
#include "host/results/record.h"

namespace results {

constexpr int kSchemaVersion = 2;

// What the store finds for an id: the one result, or why there is none.
struct Lookup {
    enum class Outcome { Found, NoMatch, SeveralMatch, Failed };
    Outcome outcome = Outcome::Failed;
    std::optional<Record> record;  // when found
    std::string error;             // otherwise, for the user
};

class Store {
public:
    // Opens the store on `database`, creating the schema in an empty one and
    // upgrading an older one in place.
    static host::Result<std::unique_ptr<Store>> open(std::unique_ptr<Database> database);

    // Adds `record`; false when a result of its id was there already.
    host::Result<bool> add(const Record& record);
    // The results selected, latest first, without their steps and picture.
    host::Result<std::vector<Record>> list(const Selection& selection);
    // The result whose id is `id` or begins with it (when only one does), whole.
    Lookup find(const std::string& id);
    // find's result, or its error.
    host::Result<Record> get(const std::string& id);
    // The schema version of the store as opened.
    host::Result<int> version();

    Database& database() { return *database_; }

private:
    explicit Store(std::unique_ptr<Database> database) : database_(std::move(database)) {}
    host::Result<> prepare();
    host::Result<bool> insert(const Record& record);

    std::unique_ptr<Database> database_;
};

// The schema file, as built into the program.
extern const char* const kSchemaSql;

}  // namespace results

namespace results {

// Where --results without a value keeps the store:
// $XDG_DATA_HOME/vantrel/results.sqlite, or ~/.local/share/vantrel/...
// without an absolute XDG_DATA_HOME; empty when neither is known.
std::string default_store_path();

// Where a station of a test line queues the results for the server: beside
// the default store, results-queue.sqlite.
std::string default_queue_path();

// `target` as a message may show it: a server's password left out.
std::string shown_target(const std::string& target);

// The store `target` names: a PostgreSQL server (postgresql://...) or an
// SQLite file, made with its directory when missing.
host::Result<std::unique_ptr<Store>> open_store(const std::string& target);

}  // namespace results
