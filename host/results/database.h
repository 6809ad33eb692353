#pragma once

// The little of SQL the store needs, the same on SQLite and PostgreSQL:
// statements with '?' for their parameters, which are always bound (never
// written into the statement), and rows of values back.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "host/common/result.h"

namespace results {

struct Blob {
    std::vector<std::uint8_t> bytes;
    bool operator==(const Blob&) const = default;
};

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;
using Row = std::vector<Value>;

// A value read back, or none for NULL.
std::optional<std::string> text_of(const Value& value);
std::optional<double> real_of(const Value& value);
std::optional<std::int64_t> integer_of(const Value& value);
Blob blob_of(const Value& value);  // empty for NULL

// An optional value as a parameter: NULL when absent.
template <typename T>
Value value_or_null(const std::optional<T>& value) {
    if (!value) return nullptr;
    return Value(*value);
}

class Database {
public:
    virtual ~Database() = default;

    // Runs one statement with its parameters bound; the rows it returns.
    virtual host::Result<std::vector<Row>> query(const std::string& sql, std::span<const Value> parameters = {}) = 0;
    // Runs statements without parameters, such as a schema file.
    virtual host::Result<> script(const std::string& sql) = 0;
    // A transaction that writes: one writer at a time holds one, the others
    // wait for it.
    virtual host::Result<> begin_write() = 0;
    virtual host::Result<> commit() = 0;
    virtual void rollback() = 0;
    virtual host::Result<bool> has_table(const std::string& name) = 0;
};

// Opens (or creates) the SQLite file at `path`: WAL mode, synced at each
// commit, waiting up to a minute for another writer.
host::Result<std::unique_ptr<Database>> open_sqlite(const std::string& path);

// Whether `target` names a PostgreSQL server: postgresql://... or postgres://...
bool is_postgres(const std::string& target);
// Connects to the server at `url` (a libpq connection URL).
host::Result<std::unique_ptr<Database>> open_postgres(const std::string& url);

}  // namespace results
