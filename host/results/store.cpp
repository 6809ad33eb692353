/*
 * Keeps measurement records in a SQL database, spread over a results table and child tables for
 * steps, tags and sources, with mask texts shared by hash. Store::open() creates or upgrades the
 * tables before it hands out a store. add() writes a record and its children in one transaction;
 * list() reads back summaries with their tags, while find() and get() read one complete record.
 * Reading and writing go by column position, so the column lists, the value arrays and the row
 * readers have to change together.
 */
#include "host/results/store.h"

#include <iterator>
#include <unordered_map>

namespace results {

namespace {

// What each version lacked, as statements that bring it to the next:
// kMigrations[v - 1] turns version v into v + 1.
constexpr const char* kMigrations[] = {
    R"sql(
ALTER TABLE results ADD COLUMN kind TEXT NOT NULL DEFAULT 'sweep';
ALTER TABLE results ADD COLUMN worst_margin_hz DOUBLE PRECISION;
ALTER TABLE results ADD COLUMN mask_name TEXT;
ALTER TABLE results ADD COLUMN verdict_json TEXT;
ALTER TABLE results ADD COLUMN picture BYTEA;
CREATE INDEX results_by_unit ON results (unit, recorded_at);
CREATE INDEX results_by_time ON results (recorded_at);
CREATE TABLE masks (sha256 TEXT PRIMARY KEY, mask_text TEXT NOT NULL);
CREATE TABLE tags (result_id TEXT NOT NULL, tag TEXT NOT NULL, PRIMARY KEY (result_id, tag));
CREATE TABLE sources (result_id TEXT NOT NULL, ordinal INTEGER NOT NULL, source_id TEXT NOT NULL,
                      PRIMARY KEY (result_id, ordinal));
ALTER TABLE steps ADD COLUMN generator_mode INTEGER;
ALTER TABLE steps ADD COLUMN display_mode INTEGER;
ALTER TABLE steps ADD COLUMN decimation INTEGER;
ALTER TABLE steps ADD COLUMN system_delay INTEGER;
ALTER TABLE steps ADD COLUMN level INTEGER;
ALTER TABLE steps ADD COLUMN frame BYTEA;
UPDATE schema_version SET version = 2;
)sql",
};
// One migration for each version below the current one: raising kSchemaVersion without adding its
// statements does not compile.
static_assert(std::size(kMigrations) == kSchemaVersion - 1);

// The order is binding: record_of() reads these as columns 0 to 15 and insert() lists its values
// the same way. Both insert() and find() append picture after them, as column 16.
constexpr const char* kResultColumns =
    "id, recorded_at, unit, operator_name, session_name, line, program, kind, name, verdict, worst_margin_db, "
    "worst_margin_hz, mask_name, mask_sha256, verdict_json, markers_json";

Value text_or_null(const std::optional<std::string>& text) { return value_or_null(text); }

// Null in a plain text column reads as an empty string, while the verdict, margins, mask and JSON
// fields stay optional, so a result that was not judged can be told from one that was. Tags,
// sources, steps, mask text and picture are not in the row's common columns; the callers add what
// they need.
Record record_of(const Row& row) {
    Record r;
    auto text = [&row](std::size_t i) { return text_of(row[i]).value_or(""); };
    r.id = text(0);
    r.recorded_at = text(1);
    r.unit = text(2);
    r.operator_name = text(3);
    r.session_name = text(4);
    r.line = text(5);
    r.program = text(6);
    r.kind = text(7);
    r.name = text(8);
    r.verdict = text_of(row[9]);
    r.worst_margin_db = real_of(row[10]);
    r.worst_margin_hz = real_of(row[11]);
    r.mask_name = text_of(row[12]);
    r.mask_sha256 = text_of(row[13]);
    r.verdict_json = text_of(row[14]);
    r.markers_json = text_of(row[15]);
    return r;
}

// Writes each word low byte first, whatever the machine's own byte order, 1024 bytes in all. The
// word is made unsigned before the shift so that no sign bits come in: -2 is 0xFFFE and becomes FE
// FF.
Blob frame_blob(const std::array<std::int16_t, 512>& words) {
    Blob blob;
    for (std::int16_t word : words) {
        blob.bytes.push_back(std::uint8_t(std::uint16_t(word) & 0xFF));
        blob.bytes.push_back(std::uint8_t(std::uint16_t(word) >> 8));
    }
    return blob;
}

// The reverse of frame_blob(): FE FF gives 0xFE | 0xFF << 8 = 0xFFFE, which is -2 again. A blob of
// any length but 1024 bytes, an empty one included, yields no frame instead of a partial one.
std::optional<std::array<std::int16_t, 512>> frame_of(const Blob& blob) {
    std::array<std::int16_t, 512> words{};
    if (blob.bytes.size() != 2 * words.size()) return std::nullopt;
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = std::int16_t(std::uint16_t(blob.bytes[2 * i] | blob.bytes[2 * i + 1] << 8));
    return words;
}

// Columns come in the order of the steps query in find(). Amplitude, phase and their sigmas stay
// unset when null, so a missing measurement does not turn into 0 dB or 0 degrees. The point's
// count is kept in the column named sweeps.
StepRecord step_of(const Row& row) {
    StepRecord s;
    s.step = int(integer_of(row[0]).value_or(0));
    s.point.hz = real_of(row[1]).value_or(0.0);
    s.point.db = real_of(row[2]);
    s.point.deg = real_of(row[3]);
    s.point.sigma_db = real_of(row[4]);
    s.point.sigma_deg = real_of(row[5]);
    s.point.flags = text_of(row[6]).value_or("");
    s.point.count = int(integer_of(row[7]).value_or(0));
    // The generator mode stands for the whole group: insert() writes all five settings or five
    // nulls. Steps stored under schema version 1 have null here after the upgrade, so they come
    // back without settings.
    if (integer_of(row[8])) {
        board::Settings settings;
        settings.gen_mode = int(*integer_of(row[8]));
        settings.disp_mode = int(integer_of(row[9]).value_or(0));
        settings.decim = int(integer_of(row[10]).value_or(1));
        settings.sys_delay = int(integer_of(row[11]).value_or(0));
        settings.level = int(integer_of(row[12]).value_or(0));
        settings.tone_set = true;
        s.settings = settings;
    }
    s.frame = frame_of(blob_of(row[13]));
    return s;
}

}  // namespace

// When preparing fails, the store goes out of scope here and takes the database connection with
// it, so the caller gets either a store with current tables or just the error.
host::Result<std::unique_ptr<Store>> Store::open(std::unique_ptr<Database> database) {
    std::unique_ptr<Store> store(new Store(std::move(database)));
    if (host::Result<> prepared = store->prepare(); !prepared) return host::Error{prepared.error()};
    return store;
}

// Under the write lock, so that panels opening one store at once create or
// upgrade it once.
host::Result<> Store::prepare() {
    if (host::Result<> begun = database_->begin_write(); !begun) return begun;
    // Each failure between begin_write() and the commit leaves through here, which gives up the
    // write lock and drops a half-made schema.
    auto undo = [this](const std::string& error) {
        database_->rollback();
        return host::Error{error};
    };
    host::Result<bool> exists = database_->has_table("schema_version");
    if (!exists) return undo(exists.error());
    if (!*exists) {
        if (host::Result<> created = database_->script(kSchemaSql); !created) return undo(created.error());
    } else {
        host::Result<int> found = version();
        if (!found) return undo(found.error());
        // A newer schema may hold things this program does not know, so the store is refused and
        // left unchanged.
        if (*found > kSchemaVersion)
            return undo("the store has schema version " + std::to_string(*found) + ", newer than this program's " +
                        std::to_string(kSchemaVersion));
        // Runs the missing upgrades in turn, all within the one transaction. With kSchemaVersion
        // at 2, a store at version 1 runs kMigrations[0], whose last statement sets the version to
        // 2; a store already at 2 skips the loop.
        for (int v = *found; v < kSchemaVersion; ++v)
            if (host::Result<> migrated = database_->script(kMigrations[v - 1]); !migrated)
                return undo("cannot upgrade the store from schema version " + std::to_string(v) + ": " +
                            migrated.error());
    }
    return database_->commit();
}

// Exactly one row with an integer is accepted, because prepare() picks the migrations by this
// number.
host::Result<int> Store::version() {
    auto rows = database_->query("SELECT version FROM schema_version");
    if (!rows) return host::Error{rows.error()};
    if (rows->size() != 1 || !integer_of(rows->front()[0])) return host::Error{"the store's schema version is unreadable"};
    return int(*integer_of(rows->front()[0]));
}

// True when the record is new, false when its id was already stored; both end in a commit. An
// error from insert() or from the commit rolls back, so no result is left with only some of its
// steps or tags.
host::Result<bool> Store::add(const Record& record) {
    if (host::Result<> begun = database_->begin_write(); !begun) return host::Error{begun.error()};
    host::Result<bool> inserted = insert(record);
    if (!inserted) {
        database_->rollback();
        return inserted;
    }
    if (host::Result<> committed = database_->commit(); !committed) {
        database_->rollback();
        return host::Error{committed.error()};
    }
    return inserted;
}

// Needs the transaction that add() opens, since it stops at the first failing statement and leaves
// the undoing to its caller.
host::Result<bool> Store::insert(const Record& r) {
    // Sixteen values in the order of kResultColumns, then the picture; an empty picture is stored
    // as null.
    const Value result[] = {r.id,
                            r.recorded_at,
                            r.unit,
                            r.operator_name,
                            r.session_name,
                            r.line,
                            r.program,
                            r.kind,
                            r.name,
                            text_or_null(r.verdict),
                            value_or_null(r.worst_margin_db),
                            value_or_null(r.worst_margin_hz),
                            text_or_null(r.mask_name),
                            text_or_null(r.mask_sha256),
                            text_or_null(r.verdict_json),
                            text_or_null(r.markers_json),
                            r.picture.empty() ? Value(nullptr) : Value(Blob{r.picture})};
    // RETURNING gives back a row only if one was inserted. No row therefore means that the id
    // exists, and the children are skipped too, as they were written along with that first copy.
    auto added = database_->query(std::string("INSERT INTO results (") + kResultColumns +
                                      ", picture) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                                      "ON CONFLICT DO NOTHING RETURNING id",
                                  result);
    if (!added) return host::Error{added.error()};
    if (added->empty()) return false;  // sent before
    auto run = [this](const std::string& sql, std::span<const Value> values) -> host::Result<> {
        auto done = database_->query(sql, values);
        if (!done) return host::Error{done.error()};
        return {};
    };
    // Results judged by the same mask share one row under its hash, so the text is stored once.
    // Without both hash and text there is nothing to store.
    if (r.mask_sha256 && r.mask_text) {
        const Value mask[] = {*r.mask_sha256, *r.mask_text};
        if (auto done = run("INSERT INTO masks (sha256, mask_text) VALUES (?, ?) ON CONFLICT DO NOTHING", mask); !done)
            return host::Error{done.error()};
    }
    // A tag given twice is kept once, by the primary key of result and tag.
    for (const std::string& tag : r.tags) {
        const Value row[] = {r.id, tag};
        if (auto done = run("INSERT INTO tags (result_id, tag) VALUES (?, ?) ON CONFLICT DO NOTHING", row); !done)
            return host::Error{done.error()};
    }
    // The ordinal keeps the order of the sources, counted from 0; find() sorts by it.
    for (std::size_t i = 0; i < r.sources.size(); ++i) {
        const Value row[] = {r.id, std::int64_t(i), r.sources[i]};
        if (auto done = run("INSERT INTO sources (result_id, ordinal, source_id) VALUES (?, ?, ?)", row); !done)
            return host::Error{done.error()};
    }
    for (const StepRecord& s : r.steps) {
        // Picks one settings field through a member pointer, or null when the step has no
        // settings, which is what step_of() tests for.
        auto setting = [&s](int board::Settings::*field) {
            return s.settings ? Value(std::int64_t((*s.settings).*field)) : Value(nullptr);
        };
        const Value row[] = {r.id,
                             std::int64_t(s.step),
                             s.point.hz,
                             value_or_null(s.point.db),
                             value_or_null(s.point.deg),
                             value_or_null(s.point.sigma_db),
                             value_or_null(s.point.sigma_deg),
                             s.point.flags,
                             std::int64_t(s.point.count),
                             setting(&board::Settings::gen_mode),
                             setting(&board::Settings::disp_mode),
                             setting(&board::Settings::decim),
                             setting(&board::Settings::sys_delay),
                             setting(&board::Settings::level),
                             s.frame ? Value(frame_blob(*s.frame)) : Value(nullptr)};
        if (auto done = run("INSERT INTO steps (result_id, step, hz, db, deg, sigma_db, sigma_deg, flags, sweeps, "
                            "generator_mode, display_mode, decimation, system_delay, level, frame) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                            row);
            !done)
            return host::Error{done.error()};
    }
    return true;
}

// Returns summaries, newest first: tags are filled in, but steps, sources, mask text and picture
// are left empty. An empty field in the selection does not filter, and a limit of 0 or less means
// no limit.
host::Result<std::vector<Record>> Store::list(const Selection& selection) {
    // The statement is one of a fixed few; what was asked for is bound.
    std::string chosen = " FROM results WHERE 1 = 1";
    // Values have to be added in the order their question marks appear in the statement. A unit of
    // "A7" with a limit of 20 appends " AND unit = ?" and " LIMIT ?" and binds "A7", then 20.
    std::vector<Value> values;
    auto where = [&](const std::string& value, const char* condition) {
        if (value.empty()) return;
        chosen += condition;
        values.emplace_back(value);
    };
    where(selection.unit, " AND unit = ?");
    where(selection.session_name, " AND session_name = ?");
    where(selection.verdict, " AND verdict = ?");
    where(selection.kind, " AND kind = ?");
    where(selection.since, " AND recorded_at >= ?");
    where(selection.tag, " AND id IN (SELECT result_id FROM tags WHERE tag = ?)");
    // The id settles ties between equal times, so that a limit cuts at a definite place. The tags
    // query below repeats this text with the same values and relies on that to choose the same
    // results.
    chosen += " ORDER BY recorded_at DESC, id";
    if (selection.limit > 0) {
        chosen += " LIMIT ?";
        values.emplace_back(std::int64_t(selection.limit));
    }
    auto rows = database_->query(std::string("SELECT ") + kResultColumns + chosen, values);
    if (!rows) return host::Error{rows.error()};
    std::vector<Record> records;
    for (const Row& row : *rows) records.push_back(record_of(row));
    // The tags of those results alone, not of the whole store.
    auto tags = database_->query(
        "SELECT result_id, tag FROM tags WHERE result_id IN (SELECT id" + chosen + ") ORDER BY result_id, tag", values);
    if (!tags) return host::Error{tags.error()};
    // The pointers lead into records, which must not grow from here on, or they would dangle.
    std::unordered_map<std::string, Record*> by_id;
    for (Record& record : records) by_id[record.id] = &record;
    for (const Row& tag : *tags)
        if (auto found = by_id.find(text_of(tag[0]).value_or("")); found != by_id.end())
            found->second->tags.push_back(text_of(tag[1]).value_or(""));
    return records;
}

// Accepts a whole id or just its beginning, provided that it fits one result. The outcome keeps a
// failed query apart from no match and from several.
Lookup Store::find(const std::string& id) {
    using Outcome = Lookup::Outcome;
    auto missing = [](Outcome why, std::string error) { return Lookup{why, std::nullopt, std::move(error)}; };
    if (id.empty()) return missing(Outcome::NoMatch, "no result id given");
    // Comparing with substr takes the text literally, where LIKE would treat % and _ as wildcards.
    // Two rows are enough to see that a beginning is ambiguous: with "ab12" and "ab34" stored,
    // "ab" finds both and is refused, while "ab1" finds one.
    const Value prefix[] = {std::int64_t(id.size()), id};
    auto rows = database_->query(std::string("SELECT ") + kResultColumns +
                                     ", picture FROM results WHERE substr(id, 1, ?) = ? ORDER BY id LIMIT 2",
                                 prefix);
    if (!rows) return missing(Outcome::Failed, rows.error());
    if (rows->empty()) return missing(Outcome::NoMatch, "no result " + id + " in the store");
    if (rows->size() > 1) return missing(Outcome::SeveralMatch, "more than one result's id begins with " + id);
    Record record = record_of(rows->front());
    record.picture = blob_of(rows->front()[16]).bytes;
    // The children are looked up by the full id from the row, since the id passed in may be only
    // its beginning.
    const Value key[] = {record.id};
    auto children = [&](const std::string& sql) { return database_->query(sql, key); };
    auto tags = children("SELECT tag FROM tags WHERE result_id = ? ORDER BY tag");
    auto sources = children("SELECT source_id FROM sources WHERE result_id = ? ORDER BY ordinal");
    // A result without a mask has a null hash, which equals nothing, so no row comes back and
    // mask_text stays unset.
    auto mask = children("SELECT mask_text FROM masks WHERE sha256 = (SELECT mask_sha256 FROM results WHERE id = ?)");
    auto steps = children(
        "SELECT step, hz, db, deg, sigma_db, sigma_deg, flags, sweeps, generator_mode, display_mode, decimation, "
        "system_delay, level, frame FROM steps WHERE result_id = ? ORDER BY step");
    // All four reads have to succeed before anything is added, so a failed one is reported and not
    // mistaken for a result without tags or steps.
    for (const auto* read : {&tags, &sources, &mask, &steps})
        if (!*read) return missing(Outcome::Failed, read->error());
    for (const Row& row : *tags) record.tags.push_back(text_of(row[0]).value_or(""));
    for (const Row& row : *sources) record.sources.push_back(text_of(row[0]).value_or(""));
    if (!mask->empty()) record.mask_text = text_of(mask->front()[0]);
    for (const Row& row : *steps) record.steps.push_back(step_of(row));
    return {Outcome::Found, std::move(record), {}};
}

// For callers that need only the record or an error text; it takes the beginning of an id just as
// find() does. The record is moved out, which spares copying its frames and picture.
host::Result<Record> Store::get(const std::string& id) {
    Lookup found = find(id);
    if (!found.record) return host::Error{found.error};
    return std::move(*found.record);
}

}  // namespace results
