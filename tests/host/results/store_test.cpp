/*
 * Drives the results store through real SQLite files and checks that what went in comes back
 * whole, in the order and selection asked for. Most tests build records with sample(), add them to
 * a store opened at a fresh_path(), and read them back through the store or by plain SQL through
 * scalar(). Others open a store of an older or newer schema, fill one up to a page limit, or fork
 * writers that report each committed id over a pipe, to be compared with what the store then
 * holds. Those pipe tests depend on order: the parent must close its own write end before it
 * reads, or the reading never ends.
 */
#include "host/results/store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "tests/support/test_files.h"

namespace {

using results::Record;
using results::Selection;
using results::Store;

// Records a failure with EXPECT, since gtest's ASSERT macros cannot stand in a function that
// returns a value. The null returned then lets the calling test stop with an ASSERT of its own.
std::unique_ptr<Store> open_at(const std::string& path) {
    auto store = results::open_store(path);
    EXPECT_TRUE(store) << store.error();
    return store ? std::move(*store) : nullptr;
}

// Removes what an earlier run left, so that a test starts without a store; a missing file is no
// error to remove(). A test that opens its store a second time must keep the path, as another call
// with the same name deletes the file.
std::string fresh_path(const std::string& name) {
    std::string path = test_support::test_temp_path(name) + ".sqlite";
    std::filesystem::remove(path);
    return path;
}

// Each call draws a new id, so two samples with equal arguments are two results, while a copy of a
// sample keeps its id. The three steps lie at 100, 200 and 300 Hz with -0.5, -1 and -1.5 dB;
// several tests count on there being exactly three.
Record sample(const std::string& unit, const std::string& recorded_at, std::vector<std::string> tags = {}) {
    Record r;
    r.id = results::new_id();
    r.recorded_at = recorded_at;
    r.unit = unit;
    r.operator_name = "ada";
    r.session_name = "batch 7";
    r.tags = std::move(tags);
    r.line = "board";
    r.program = "vantrel test";
    r.name = "sweep 1";
    for (int i = 1; i <= 3; ++i) {
        results::StepRecord& s = r.steps.emplace_back();
        s.step = i;
        s.point.hz = 100.0 * i;
        s.point.db = -0.5 * i;
        s.point.deg = -10.0 * i;
        s.point.sigma_db = 0.01;
        s.point.sigma_deg = 0.1;
    }
    return r;
}

// The one value of a query without parameters.
results::Value scalar(results::Database& db, const std::string& sql) {
    auto rows = db.query(sql);
    EXPECT_TRUE(rows && rows->size() == 1) << (rows ? "rows" : rows.error());
    // A query that failed or found nothing gives a null value instead of reading a row that is not
    // there; the failure is already recorded by then.
    return rows && !rows->empty() ? rows->front()[0] : results::Value(nullptr);
}

TEST(Store, KeepsEveryPartOfAResult) {
    const std::string path = fresh_path("store");
    auto store = open_at(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(*store->version(), results::kSchemaVersion);
    Record r = sample("4711", "2026-12-01T10:00:00.000Z", {"line 2", "rework"});
    r.kind = "average";
    r.sources = {"s-1", "s-2"};
    r.verdict = "fail";
    r.worst_margin_db = -1.25;
    r.worst_margin_hz = 3000.0;
    r.mask_name = "mask.txt";
    r.mask_sha256 = "abc";
    r.mask_text = "absolute\n100 -1 1\n1000 -1 1\n";
    r.verdict_json = R"({"verdict":"fail"})";
    r.markers_json = R"({"peak_hz":1000})";
    // The zero byte in the middle and the 255 show up a picture that is handled as text or cut at
    // its first zero.
    r.picture = {0x89, 'P', 'N', 'G', 0, 255};
    r.steps[1].point.flags = "clipped;stale";
    // A step without figures: the absent values must come back absent, not as 0.
    r.steps[2].point.db.reset();
    r.steps[2].point.deg.reset();
    r.steps[2].point.count = 0;
    board::Settings settings;
    settings.gen_mode = 2;
    settings.disp_mode = 1;
    settings.decim = 4;
    settings.sys_delay = -3;
    settings.level = 0x4000;
    settings.tone_set = true;
    // Only the first step gets settings and a frame, so the comparison below also covers steps
    // that have neither.
    r.steps[0].settings = settings;
    r.steps[0].frame.emplace();
    // A ramp from -16384 at i = 0 through 0 at i = 256 to 16320 at i = 511: both signs occur, no
    // two samples are equal, and each fits 16 bits.
    for (std::size_t i = 0; i < 512; ++i) (*r.steps[0].frame)[i] = std::int16_t(int(i) * 64 - 16384);
    ASSERT_TRUE(*store->add(r));

    // Read back by a fresh connection, as another program would.
    store.reset();
    store = open_at(path);
    // The first eight characters of the id are enough, as this store holds a single result.
    auto got = store->get(r.id.substr(0, 8));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->id, r.id);
    EXPECT_EQ(got->tags, (std::vector<std::string>{"line 2", "rework"}));
    EXPECT_EQ(got->sources, r.sources);
    EXPECT_EQ(got->kind, "average");
    EXPECT_EQ(got->verdict, r.verdict);
    EXPECT_EQ(got->worst_margin_db, r.worst_margin_db);
    EXPECT_EQ(got->worst_margin_hz, r.worst_margin_hz);
    EXPECT_EQ(got->mask_text, r.mask_text);
    EXPECT_EQ(got->verdict_json, r.verdict_json);
    EXPECT_EQ(got->markers_json, r.markers_json);
    EXPECT_EQ(got->picture, r.picture);
    // Must be an ASSERT: the loop below indexes the steps and would run past the end of a shorter
    // list.
    ASSERT_EQ(got->steps.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& want = r.steps[i];
        const auto& have = got->steps[i];
        EXPECT_EQ(have.step, want.step);
        EXPECT_EQ(have.point.hz, want.point.hz);
        EXPECT_EQ(have.point.db, want.point.db);
        EXPECT_EQ(have.point.deg, want.point.deg);
        EXPECT_EQ(have.point.sigma_db, want.point.sigma_db);
        EXPECT_EQ(have.point.flags, want.point.flags);
        EXPECT_EQ(have.point.count, want.point.count);
        EXPECT_EQ(have.settings, want.settings);
        EXPECT_EQ(have.frame, want.frame);
    }
}

TEST(Store, AResultSentTwiceIsKeptOnce) {
    auto store = open_at(fresh_path("store"));
    Record r = sample("4711", "2026-12-01T10:00:00.000Z", {"a"});
    // add() answers two things: whether it succeeded, and, behind the star, whether the result was
    // new. Sending the same id again is therefore a success that yields false, not an error.
    EXPECT_TRUE(*store->add(r));
    EXPECT_FALSE(*store->add(r));
    // Counted in SQL so that the rows of both tables are seen: a repeated insert would show as 2
    // results or 6 steps.
    EXPECT_EQ(results::integer_of(scalar(store->database(), "SELECT count(*) FROM results")), 1);
    EXPECT_EQ(results::integer_of(scalar(store->database(), "SELECT count(*) FROM steps")), 3);
}

TEST(Store, NamesAnIdThatIsMissingOrAmbiguous) {
    auto store = open_at(fresh_path("store"));
    // b is copied before the ids are set by hand. The two ids share the beginning "aaaa-", which
    // makes "aaaa" ambiguous, while "aaaa-2" matches one of them only.
    Record a = sample("1", "2026-12-01T10:00:00.000Z"), b = a;
    a.id = "aaaa-1";
    b.id = "aaaa-2";
    ASSERT_TRUE(store->add(a));
    ASSERT_TRUE(store->add(b));
    EXPECT_EQ(store->get("aaaa").error(), "more than one result's id begins with aaaa");
    EXPECT_EQ(store->get("b").error(), "no result b in the store");
    EXPECT_EQ(store->get("aaaa-2")->id, "aaaa-2");
    // Told apart by what was found, for an answer to pick its status by.
    using Outcome = results::Lookup::Outcome;
    EXPECT_EQ(store->find("aaaa").outcome, Outcome::SeveralMatch);
    EXPECT_EQ(store->find("b").outcome, Outcome::NoMatch);
    // Every id begins with the empty string, yet an empty id is answered as no match rather than
    // as several.
    EXPECT_EQ(store->find("").outcome, Outcome::NoMatch);
    const results::Lookup found = store->find("aaaa-1");
    EXPECT_EQ(found.outcome, Outcome::Found);
    ASSERT_TRUE(found.record);
    EXPECT_EQ(found.record->steps.size(), 3u);
}

TEST(Store, ListsTheSelectionLatestFirst) {
    auto store = open_at(fresh_path("store"));
    // One millisecond before December begins, so the cases with a since of 2026-12-01 must leave
    // it out.
    Record early = sample("4711", "2026-11-30T23:59:59.999Z", {"night"});
    Record judged = sample("4711", "2026-12-01T08:00:00.000Z", {"day", "rework"});
    judged.verdict = "pass";
    Record other = sample("4712", "2026-12-02T08:00:00.000Z", {"day"});
    other.session_name = "batch 8";
    other.verdict = "fail";
    // Added oldest first, so a listing in the order of insertion would fail the first case.
    for (const Record* r : {&early, &judged, &other}) ASSERT_TRUE(store->add(*r));
    auto ids = [&](const Selection& selection) {
        auto listed = store->list(selection);
        EXPECT_TRUE(listed) << listed.error();
        std::vector<std::string> names;
        for (const Record& r : *listed) names.push_back(r.id);
        return names;
    };
    struct Case {
        Selection selection;
        std::vector<std::string> want;
    };
    // An empty string leaves its field unrestricted, and the fields that are set must all hold:
    // 4711, day, pass and 2026-12-01 together leave only the judged result. A limit applies after
    // the ordering, so a limit of 2 gives the two latest of the three.
    const Case cases[] = {
        {{}, {other.id, judged.id, early.id}},
        {{"4711", "", "", "", "", ""}, {judged.id, early.id}},
        {{"", "batch 8", "", "", "", ""}, {other.id}},
        {{"", "", "day", "", "", ""}, {other.id, judged.id}},
        {{"", "", "rework", "", "", ""}, {judged.id}},
        {{"", "", "", "fail", "", ""}, {other.id}},
        {{"", "", "", "", "2026-12-01", ""}, {other.id, judged.id}},
        {{"4711", "", "day", "pass", "2026-12-01", ""}, {judged.id}},
        {{"", "", "", "", "", "average"}, {}},
        {{"9999", "", "", "", "", ""}, {}},
        {{"4711' OR '1'='1", "", "", "", "", ""}, {}},  // a value is a value, never SQL
        {{"", "", "", "", "", "", 2}, {other.id, judged.id}},
        {{"4711", "", "", "", "", "", 1}, {judged.id}},
    };
    // Selection: unit, session, tag, verdict, since, kind, limit.
    for (const Case& c : cases) EXPECT_EQ(ids(c.selection), c.want) << c.selection.unit << c.selection.tag;
    auto listed = store->list({"4711", "", "", "", "", ""});
    EXPECT_EQ(listed->front().tags, (std::vector<std::string>{"day", "rework"}));
    // The one result listed is the 4712 one, tagged only "day". A tag lookup that ignored the
    // limit or mixed up the results could bring in "rework" or "night".
    auto latest = store->list({"", "", "", "", "", "", 1});  // the tags of the results listed
    EXPECT_EQ(latest->front().tags, (std::vector<std::string>{"day"}));
    EXPECT_TRUE(listed->front().steps.empty());  // a listing leaves the steps out
}

// The columns of every table, as SQLite describes them, for comparing schemas.
std::map<std::string, std::set<std::string>> columns(results::Database& db) {
    // Each column becomes one string of its name, type, not-null flag and key position, held in a
    // set. Two schemas thus compare equal even if their columns stand in a different order, as
    // columns added later may.
    std::map<std::string, std::set<std::string>> tables;
    auto names = db.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    EXPECT_TRUE(names);
    for (const auto& row : *names) {
        const std::string table = *results::text_of(row[0]);
        const results::Value parameter[] = {table};
        auto info = db.query("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?)", parameter);
        EXPECT_TRUE(info);
        for (const auto& column : *info)
            tables[table].insert(*results::text_of(column[0]) + " " + *results::text_of(column[1]) + " " +
                                 *results::text_of(column[2]) + " " + *results::text_of(column[3]));
    }
    return tables;
}

TEST(Store, UpgradesAStoreOfTheFirstVersionInPlace) {
    const std::string path = fresh_path("v1");
    // Works on a copy because opening the store upgrades the file itself, and the one in the
    // source tree must stay at version 1. copy_file() fails if the target exists, so the removal
    // in fresh_path() is needed here.
    std::filesystem::copy_file(VANTREL_SOURCE_DIR "/tests/host/results/store_v1.sqlite", path);
    auto store = open_at(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(*store->version(), 2);

    auto listed = store->list({"4711", "", "", "", "", ""});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->front().name, "sweep 2");
    EXPECT_EQ(listed->front().verdict, "pass");
    EXPECT_EQ(listed->front().worst_margin_db, 0.75);
    EXPECT_EQ(listed->front().kind, "sweep");
    auto old = store->get("0b7e4c1a");
    ASSERT_TRUE(old) << old.error();
    ASSERT_EQ(old->steps.size(), 3u);
    EXPECT_EQ(old->steps[1].point.db, -3.01);
    EXPECT_EQ(old->steps[2].point.flags, "no_figures");
    // The settings of this old step are absent after the upgrade, not filled with defaults.
    EXPECT_FALSE(old->steps[0].settings);

    // The upgraded store has the schema a new one has, and takes new results.
    auto fresh = open_at(fresh_path("fresh"));
    // Compares the upgraded schema with one created from nothing, so a change made to only one of
    // the two ways shows up here.
    EXPECT_EQ(columns(store->database()), columns(fresh->database()));
    Record r = sample("4711", "2026-12-01T10:00:00.000Z", {"after"});
    EXPECT_TRUE(*store->add(r));
    EXPECT_EQ(store->list({"", "", "after", "", "", ""})->size(), 1u);

    // Opening it again upgrades nothing twice.
    store.reset();
    EXPECT_EQ(*open_at(path)->version(), 2);
}

TEST(Store, RefusesANewerStoreAndALink) {
    const std::string path = fresh_path("newer");
    {
        auto store = open_at(path);
        // One above the version this program writes. When the schema version is raised, this
        // number and the message expected below must be raised with it.
        ASSERT_TRUE(store->database().script("UPDATE schema_version SET version = 3"));
    }
    // The inner block has ended, so the first connection is gone before the file is opened again.
    auto newer = results::open_store(path);
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error(), "cannot open the results store " + path +
                                 ": the store has schema version 3, newer than this program's 2");

    const std::string link = fresh_path("link");
    // The link leads to the store of version 3 from above, yet the error expected names the link:
    // it is refused before the version matters.
    std::filesystem::create_symlink(path, link);
    auto linked = results::open_store(link);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "cannot open the results store " + link + ": it is a symbolic link");
}

TEST(Store, AFullStoreLosesOnlyTheResultBeingWritten) {
    auto store = open_at(fresh_path("full"));
    // SQLite's page limit fails a write with SQLITE_FULL, as a full disk does.
    auto pages = results::integer_of(scalar(store->database(), "PRAGMA page_count"));
    // SQLite keeps this limit per connection and not in the file, so the writes below must go
    // through this same store. Twelve pages more than now leave room for some results but not for
    // 200.
    ASSERT_TRUE(store->database().script("PRAGMA max_page_count = " + std::to_string(*pages + 12)));
    std::vector<std::string> kept;
    std::string error;
    // Stops at the first error; the bound of 200 ends the loop even if the limit never took
    // effect.
    for (int i = 0; i < 200 && error.empty(); ++i) {
        Record r = sample("4711", "2026-12-01T10:00:00.000Z");
        r.picture.assign(3000, std::uint8_t(i));
        auto added = store->add(r);
        if (added) kept.push_back(r.id);
        else error = added.error();
    }
    EXPECT_EQ(error, "database or disk is full");
    // If not a single result had fitted, the checks below would prove nothing about those kept.
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(results::text_of(scalar(store->database(), "PRAGMA integrity_check")), "ok");
    auto listed = store->list({});
    ASSERT_EQ(listed->size(), kept.size());
    for (const std::string& id : kept) {
        auto got = store->get(id);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->steps.size(), 3u);
    }
    // Steps of the result that failed would show here as rows beyond three for each one kept.
    EXPECT_EQ(results::integer_of(scalar(store->database(), "SELECT count(*) FROM steps")),
              std::int64_t(3 * kept.size()));
}

// Children that each add `count` results to the store at `path` and write
// each id to `report` once it is committed.
std::vector<pid_t> start_writers(const std::string& path, int writers, int count, int report) {
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            // Each child opens its own connection after the fork, since a SQLite connection must
            // not be carried across one.
            auto store = results::open_store(path);
            if (!store) {
                std::fprintf(stderr, "%s\n", store.error().c_str());
                // _exit() leaves at once, without running the exit handlers or flushing the stdio
                // buffers inherited from the test process. The codes 3, 4 and 5 tell a failed
                // open, add and report apart.
                _exit(3);
            }
            for (int i = 0; i < count; ++i) {
                Record r = sample("unit " + std::to_string(w), results::utc_now());
                r.picture.assign(2000, std::uint8_t(i));
                if (!(*store)->add(r)) _exit(4);
                std::string line = r.id + "\n";
                // Written only after add() has succeeded, so an id in the pipe stands for a
                // committed result. A line this short goes into the pipe in one piece, so the
                // lines of several children do not mix.
                if (write(report, line.data(), line.size()) != ssize_t(line.size())) _exit(5);
            }
            _exit(0);
        }
        // Only the parent gets here, as the child's branch ends in _exit().
        children.push_back(pid);
    }
    return children;
}

// Reads until end of file, which comes only once every write end is closed, the parent's included.
// Text after the last line break is dropped: "a\nb\nc" gives a and b, so a line cut short is not
// taken for an id.
std::set<std::string> read_ids(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    std::set<std::string> ids;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        ids.insert(text.substr(at, end - at));
    return ids;
}

std::set<std::string> stored_ids(Store& store) {
    std::set<std::string> ids;
    auto listed = store.list({});
    EXPECT_TRUE(listed) << listed.error();
    for (const Record& r : *listed) ids.insert(r.id);
    return ids;
}

TEST(Store, EightWritersAtOnceLoseNothing) {
    const std::string path = fresh_path("eight");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    std::vector<pid_t> children = start_writers(path, 8, 25, report[1]);
    close(report[1]);
    // Read before waiting for the children: the other way round, a child blocked on a full pipe
    // would never exit and the wait would never return.
    std::set<std::string> reported = read_ids(report[0]);
    close(report[0]);
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    auto store = open_at(path);
    // 8 writers with 25 results each; as this is a set, 200 also shows that no two processes drew
    // the same id.
    EXPECT_EQ(reported.size(), 200u);
    EXPECT_EQ(stored_ids(*store), reported);
    EXPECT_EQ(results::text_of(scalar(store->database(), "PRAGMA integrity_check")), "ok");
}

TEST(Store, AWriterKilledMidWriteLeavesEveryCommittedResult) {
    const std::string path = fresh_path("killed");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // Far more results than can be written before the kill, so that no writer finishes by itself.
    std::vector<pid_t> children = start_writers(path, 3, 100000, report[1]);
    close(report[1]);
    // Let them write for a while, then SIGKILL each in the middle of its work.
    usleep(700000);
    for (pid_t child : children) kill(child, SIGKILL);
    for (pid_t child : children) waitpid(child, nullptr, 0);
    // What was written to the pipe outlives its writers. With all of them dead and the parent's
    // end closed, the reading ends.
    std::set<std::string> reported = read_ids(report[0]);
    close(report[0]);
    // With fewer, the writers would hardly have started and the kill would test little.
    ASSERT_GT(reported.size(), 10u);
    auto store = open_at(path);
    EXPECT_EQ(results::text_of(scalar(store->database(), "PRAGMA integrity_check")), "ok");
    std::set<std::string> stored = stored_ids(*store);
    // Every result reported committed is there; at most one more a writer
    // (committed, killed before it said so).
    for (const std::string& id : reported) EXPECT_TRUE(stored.count(id)) << id;
    EXPECT_LE(stored.size(), reported.size() + children.size());
    // A result that is there at all has its three steps, so none was left half written.
    for (const std::string& id : stored) EXPECT_EQ(store->get(id)->steps.size(), 3u) << id;
}

}  // namespace
