// The store's SQL on a PostgreSQL server, through libpq. Parameters go
// apart from the statement (PQexecParams), never into it.

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/results/database.h"

namespace results {

namespace {

// PostgreSQL's type ids (pg_type.h) of the columns the store reads.
constexpr Oid kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701;
// Any number will do, the same in every program: panels that create the
// schema at once take it in turn.
constexpr long long kSchemaLock = 0x76616e7472656cLL;

// '?' as PostgreSQL's $1, $2...; the store's statements hold no '?' of their own.
std::string numbered(const std::string& sql) {
    std::string out;
    int n = 0;
    for (char c : sql) out += c == '?' ? "$" + std::to_string(++n) : std::string(1, c);
    return out;
}

class PostgresDatabase : public Database {
public:
    explicit PostgresDatabase(PGconn* connection) : connection_(connection) {}
    ~PostgresDatabase() override { PQfinish(connection_); }
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

    host::Result<std::vector<Row>> query(const std::string& sql, std::span<const Value> parameters) override {
        std::vector<std::string> texts(parameters.size());
        std::vector<const char*> values(parameters.size());
        std::vector<int> lengths(parameters.size()), formats(parameters.size());
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const Value& v = parameters[i];
            if (const auto* blob = std::get_if<Blob>(&v)) {
                values[i] = reinterpret_cast<const char*>(blob->bytes.data());
                lengths[i] = int(blob->bytes.size());
                formats[i] = 1;  // binary
                continue;
            }
            if (std::holds_alternative<std::nullptr_t>(v)) continue;
            if (const auto* integer = std::get_if<std::int64_t>(&v)) {
                texts[i] = std::to_string(*integer);
            } else if (const auto* real = std::get_if<double>(&v)) {
                char text[32];
                std::snprintf(text, sizeof text, "%.17g", *real);
                texts[i] = text;
            } else {
                texts[i] = std::get<std::string>(v);
            }
            values[i] = texts[i].c_str();
        }
        const std::string statement = numbered(sql);
        std::unique_ptr<PGresult, void (*)(PGresult*)> result(
            PQexecParams(connection_, statement.c_str(), int(parameters.size()), nullptr, values.data(),
                         lengths.data(), formats.data(), 0),
            PQclear);
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return failure(result.get());
        std::vector<Row> rows;
        for (int r = 0; r < PQntuples(result.get()); ++r) {
            Row& row = rows.emplace_back();
            for (int c = 0; c < PQnfields(result.get()); ++c) row.push_back(value_at(result.get(), r, c));
        }
        return rows;
    }

    host::Result<> script(const std::string& sql) override {
        std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(connection_, sql.c_str()), PQclear);
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return failure(result.get());
        return {};
    }

    host::Result<> begin_write() override {
        return script("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ")");
    }
    host::Result<> commit() override { return script("COMMIT"); }
    void rollback() override {
        if (PQtransactionStatus(connection_) != PQTRANS_IDLE) PQclear(PQexec(connection_, "ROLLBACK"));
    }

    host::Result<bool> has_table(const std::string& name) override {
        const Value parameters[] = {name};
        auto rows = query(
            "SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = ?",
            parameters);
        if (!rows) return host::Error{rows.error()};
        return !rows->empty();
    }

private:
    host::Error failure(const PGresult* result) const {
        std::string message = result ? PQresultErrorMessage(result) : "";
        if (message.empty()) message = PQerrorMessage(connection_);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        for (char& c : message)
            if (c == '\n') c = ' ';
        return host::Error{message};
    }

    static Value value_at(const PGresult* result, int row, int column) {
        if (PQgetisnull(result, row, column)) return nullptr;
        const char* text = PQgetvalue(result, row, column);
        switch (PQftype(result, column)) {
        case kInt2:
        case kInt4:
        case kInt8: return std::int64_t(std::strtoll(text, nullptr, 10));
        case kFloat4:
        case kFloat8: return std::strtod(text, nullptr);
        case kBytea: {
            std::size_t size = 0;
            unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
            Blob blob{{bytes, bytes + size}};
            PQfreemem(bytes);
            return blob;
        }
        default: return std::string(text, std::size_t(PQgetlength(result, row, column)));
        }
    }

    PGconn* connection_;
};

}  // namespace

bool is_postgres(const std::string& target) {
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

host::Result<std::unique_ptr<Database>> open_postgres(const std::string& url) {
    PGconn* connection = PQconnectdb(url.c_str());
    auto database = std::make_unique<PostgresDatabase>(connection);
    if (PQstatus(connection) != CONNECTION_OK) {
        std::string message = PQerrorMessage(connection);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        for (char& c : message)
            if (c == '\n') c = ' ';
        return host::Error{message};
    }
    // The server's notices (a table that exists already...) are not the user's business.
    PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<Database>(std::move(database));
}

}  // namespace results
