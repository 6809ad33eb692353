// The store's SQL on an SQLite file.

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "host/results/database.h"

namespace results {

namespace {

constexpr int kBusyTimeoutMs = 60000;

class SqliteDatabase : public Database {
public:
    explicit SqliteDatabase(sqlite3* db) : db_(db) {}
    ~SqliteDatabase() override { sqlite3_close_v2(db_); }
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    host::Result<std::vector<Row>> query(const std::string& sql, std::span<const Value> parameters) override {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &statement, nullptr) != SQLITE_OK) return failure();
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement, sqlite3_finalize);
        for (std::size_t i = 0; i < parameters.size(); ++i) bind(statement, int(i + 1), parameters[i]);
        std::vector<Row> rows;
        for (;;) {
            int step = sqlite3_step(statement);
            if (step == SQLITE_DONE) return rows;
            if (step != SQLITE_ROW) return failure();
            Row& row = rows.emplace_back();
            for (int column = 0; column < sqlite3_column_count(statement); ++column)
                row.push_back(column_value(statement, column));
        }
    }

    host::Result<> script(const std::string& sql) override {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return failure();
        return {};
    }

    // IMMEDIATE takes the write lock at once, so two writers never both
    // read first and then find they cannot write.
    host::Result<> begin_write() override { return script("BEGIN IMMEDIATE"); }
    host::Result<> commit() override { return script("COMMIT"); }
    void rollback() override {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    host::Result<bool> has_table(const std::string& name) override {
        const Value parameters[] = {name};
        auto rows = query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", parameters);
        if (!rows) return host::Error{rows.error()};
        return !rows->empty();
    }

private:
    host::Error failure() const { return host::Error{sqlite3_errmsg(db_)}; }

    static void bind(sqlite3_stmt* statement, int at, const Value& value) {
        if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            sqlite3_bind_int64(statement, at, *integer);
        } else if (const auto* real = std::get_if<double>(&value)) {
            sqlite3_bind_double(statement, at, *real);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            sqlite3_bind_text64(statement, at, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (const auto* blob = std::get_if<Blob>(&value)) {
            sqlite3_bind_blob64(statement, at, blob->bytes.data(), blob->bytes.size(), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(statement, at);
        }
    }

    static Value column_value(sqlite3_stmt* statement, int column) {
        switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER: return std::int64_t(sqlite3_column_int64(statement, column));
        case SQLITE_FLOAT: return sqlite3_column_double(statement, column);
        case SQLITE_TEXT:
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                               std::size_t(sqlite3_column_bytes(statement, column)));
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
            return Blob{{bytes, bytes + sqlite3_column_bytes(statement, column)}};
        }
        default: return nullptr;
        }
    }

    sqlite3* db_;
};

}  // namespace

host::Result<std::unique_ptr<Database>> open_sqlite(const std::string& path) {
    sqlite3* db = nullptr;
    // A symbolic link planted where the store goes is refused.
    int opened = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    auto database = std::make_unique<SqliteDatabase>(db);
    if (opened != SQLITE_OK) return host::Error{sqlite3_errmsg(db)};
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // WAL: a crash leaves what was committed intact, readers never wait for
    // the writer; FULL syncs each commit, so a committed result survives a
    // power cut too.
    // Switching a new file to WAL does not wait for a panel creating it at
    // the same moment: it is tried again for as long as a writer would wait.
    for (auto start = std::chrono::steady_clock::now();;) {
        int set = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        if (set == SQLITE_OK) break;
        if (set != SQLITE_BUSY || std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kBusyTimeoutMs))
            return host::Error{sqlite3_errmsg(db)};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (host::Result<> set = database->script("PRAGMA synchronous = FULL"); !set) return host::Error{set.error()};
    return std::unique_ptr<Database>(std::move(database));
}

}  // namespace results
