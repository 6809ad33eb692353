// The store's SQL on a PostgreSQL server, through libpq. Parameters go
// apart from the statement (PQexecParams), never into it. libpq is opened
// when a server is named: it brings some twenty libraries (TLS, Kerberos,
// LDAP) that a run on an SQLite store, or none, would load for nothing.

#include <dlfcn.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/results/database.h"

namespace results {

namespace {

// The libpq functions the store calls, each as the function of that name
// without its PQ prefix.
#define VANTREL_LIBPQ_FUNCTIONS(X)                                                                               \
    X(clear) X(connectdb) X(errorMessage) X(exec) X(execParams) X(finish) X(freemem) X(ftype) X(getisnull)        \
    X(getlength) X(getvalue) X(nfields) X(ntuples) X(resultErrorMessage) X(resultStatus) X(setNoticeProcessor)   \
    X(status) X(transactionStatus) X(unescapeBytea)

// One pointer for each listed function, null until resolved: X(clear) declares decltype(&PQclear)
// clear. decltype takes only the type from the header, so the program needs no libpq at link time.
struct Libpq {
#define VANTREL_LIBPQ_POINTER(name) decltype(&PQ##name) name = nullptr;
    VANTREL_LIBPQ_FUNCTIONS(VANTREL_LIBPQ_POINTER)
#undef VANTREL_LIBPQ_POINTER
};

constexpr const char* kLibpqSoname = "libpq.so.5";

host::Result<const Libpq*> open_libpq() {
    // RTLD_NOW makes a missing dependency fail here and not in a later call; RTLD_LOCAL keeps
    // libpq's symbols from resolving those of other libraries. The handle is not closed, as the
    // pointers must stay valid.
    void* handle = dlopen(kLibpqSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return host::Error{std::string("cannot reach a PostgreSQL server: libpq is not installed (") + dlerror() + ")"};
    // Static because its address is returned and each PostgresDatabase keeps a reference to it.
    static Libpq pq;
// X(status) looks up "PQstatus"; the first name not found returns from open_libpq with an error.
#define VANTREL_LIBPQ_RESOLVE(name)                                                                              \
    pq.name = reinterpret_cast<decltype(pq.name)>(dlsym(handle, "PQ" #name));                                  \
    if (!pq.name)                                                                                                  \
        return host::Error{std::string("cannot reach a PostgreSQL server: ") + kLibpqSoname + " lacks PQ" #name};
    VANTREL_LIBPQ_FUNCTIONS(VANTREL_LIBPQ_RESOLVE)
#undef VANTREL_LIBPQ_RESOLVE
    return &pq;
}

// The library, opened at the first call and kept for the rest of the run.
host::Result<const Libpq*> libpq() {
    // A failure is kept as well: later calls return the same error without trying again.
    static const host::Result<const Libpq*> opened = open_libpq();
    return opened;
}

// PostgreSQL's type ids (pg_type.h) of the columns the store reads.
constexpr Oid kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701;
// Any number will do, the same in every program: panels that create the
// schema at once take it in turn.
constexpr long long kSchemaLock = 0x76616e7472656cLL;

// '?' as PostgreSQL's $1, $2...; the store's statements hold no '?' of their own.
std::string numbered(const std::string& sql) {
    // "a = ? AND b = ?" becomes "a = $1 AND b = $2". Only query() numbers its statement; script()
    // sends its text as it is.
    std::string out;
    int n = 0;
    for (char c : sql) out += c == '?' ? "$" + std::to_string(++n) : std::string(1, c);
    return out;
}

// Owns the connection and closes it when destroyed, hence no copies. Values are sent as text
// except blobs, and results come back as text, which value_at turns into Values by column type.
class PostgresDatabase : public Database {
public:
    PostgresDatabase(const Libpq& pq, PGconn* connection) : pq_(pq), connection_(connection) {}
    ~PostgresDatabase() override { pq_.finish(connection_); }
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

    host::Result<std::vector<Row>> query(const std::string& sql, std::span<const Value> parameters) override {
        // Sized once and never grown: values points into these strings, and a reallocation could
        // leave those pointers dangling.
        std::vector<std::string> texts(parameters.size());
        std::vector<const char*> values(parameters.size());
        std::vector<int> lengths(parameters.size()), formats(parameters.size());
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const Value& v = parameters[i];
            if (const auto* blob = std::get_if<Blob>(&v)) {
                // The bytes are not copied; the caller's parameters must live until execParams
                // returns. The length matters for binary parameters only, as libpq reads text up
                // to its terminating zero.
                values[i] = reinterpret_cast<const char*>(blob->bytes.data());
                lengths[i] = int(blob->bytes.size());
                formats[i] = 1;  // binary
                continue;
            }
            // The pointer stays null, which libpq sends as SQL NULL.
            if (std::holds_alternative<std::nullptr_t>(v)) continue;
            if (const auto* integer = std::get_if<std::int64_t>(&v)) {
                texts[i] = std::to_string(*integer);
            } else if (const auto* real = std::get_if<double>(&v)) {
                char text[32];
                // 17 significant digits bring back the same double. The longest, such as
                // -1.7976931348623157e+308, takes 24 characters, so 32 are enough.
                std::snprintf(text, sizeof text, "%.17g", *real);
                texts[i] = text;
            } else {
                texts[i] = std::get<std::string>(v);
            }
            values[i] = texts[i].c_str();
        }
        const std::string statement = numbered(sql);
        // The null type array lets the server infer each parameter's type; the final 0 asks for
        // text results, which value_at depends on. The unique_ptr clears the result on every
        // return path.
        std::unique_ptr<PGresult, void (*)(PGresult*)> result(
            pq_.execParams(connection_, statement.c_str(), int(parameters.size()), nullptr, values.data(),
                         lengths.data(), formats.data(), 0),
            pq_.clear);
        const ExecStatusType status = pq_.resultStatus(result.get());
        // COMMAND_OK is a statement that returns no rows, such as an INSERT; it gives an empty
        // vector, not an error.
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return failure(result.get());
        std::vector<Row> rows;
        for (int r = 0; r < pq_.ntuples(result.get()); ++r) {
            Row& row = rows.emplace_back();
            for (int c = 0; c < pq_.nfields(result.get()); ++c) row.push_back(value_at(result.get(), r, c));
        }
        return rows;
    }

    host::Result<> script(const std::string& sql) override {
        // PQexec accepts several statements in one string, which PQexecParams does not, so schema
        // files and begin_write come through here.
        std::unique_ptr<PGresult, void (*)(PGresult*)> result(pq_.exec(connection_, sql.c_str()), pq_.clear);
        const ExecStatusType status = pq_.resultStatus(result.get());
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return failure(result.get());
        return {};
    }

    host::Result<> begin_write() override {
        // The lock belongs to the transaction: commit or rollback releases it. A second writer
        // waits in the SELECT until then.
        return script("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ")");
    }
    host::Result<> commit() override { return script("COMMIT"); }
    void rollback() override {
        // With no transaction open, ROLLBACK would only draw a warning from the server. Its result
        // is cleared unread, since rollback has no way to report a failure.
        if (pq_.transactionStatus(connection_) != PQTRANS_IDLE) pq_.clear(pq_.exec(connection_, "ROLLBACK"));
    }

    host::Result<bool> has_table(const std::string& name) override {
        const Value parameters[] = {name};
        // current_schema() keeps a table of the same name in another schema from counting.
        auto rows = query(
            "SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = ?",
            parameters);
        if (!rows) return host::Error{rows.error()};
        return !rows->empty();
    }

private:
    // Makes one line of libpq's message. execParams and exec may return null, for instance when
    // out of memory; the text then comes from the connection.
    host::Error failure(const PGresult* result) const {
        std::string message = result ? pq_.resultErrorMessage(result) : "";
        if (message.empty()) message = pq_.errorMessage(connection_);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        for (char& c : message)
            if (c == '\n') c = ' ';
        return host::Error{message};
    }

    Value value_at(const PGresult* result, int row, int column) const {
        // Must come first: getvalue returns an empty string for NULL, which would otherwise read
        // as 0 or empty text.
        if (pq_.getisnull(result, row, column)) return nullptr;
        const char* text = pq_.getvalue(result, row, column);
        switch (pq_.ftype(result, column)) {
        case kInt2:
        case kInt4:
        case kInt8: return std::int64_t(std::strtoll(text, nullptr, 10));
        case kFloat4:
        case kFloat8: return std::strtod(text, nullptr);
        case kBytea: {
            std::size_t size = 0;
            // Decodes the text form of bytea into memory that libpq allocates, so it is copied
            // into the Blob and then released with PQfreemem.
            unsigned char* bytes = pq_.unescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
            Blob blob{{bytes, bytes + size}};
            pq_.freemem(bytes);
            return blob;
        }
        // Column types not listed above keep the server's text form.
        default: return std::string(text, std::size_t(pq_.getlength(result, row, column)));
        }
    }

    const Libpq& pq_;
    PGconn* connection_;
};

}  // namespace

bool is_postgres(const std::string& target) {
    // rfind from position 0 can match only at the start, so this is a prefix test.
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

host::Result<std::unique_ptr<Database>> open_postgres(const std::string& url) {
    host::Result<const Libpq*> opened = libpq();
    if (!opened) return host::Error{opened.error()};
    const Libpq& pq = **opened;
    PGconn* connection = pq.connectdb(url.c_str());
    // Wrapped before the status check, because a failed connection must be finished too.
    auto database = std::make_unique<PostgresDatabase>(pq, connection);
    if (pq.status(connection) != CONNECTION_OK) {
        // Copied, as the text belongs to the connection, which closes on return.
        std::string message = pq.errorMessage(connection);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        for (char& c : message)
            if (c == '\n') c = ' ';
        return host::Error{message};
    }
    // The server's notices (a table that exists already...) are not the user's business.
    pq.setNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<Database>(std::move(database));
}

}  // namespace results
