#include "storage/stores/jobs/search_index.h"

#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "storage/sqlite/text_rows.h"
#include "storage/stores/history/pruning.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/jobs/update.h"
#include "support/service_connection_fixture.h"
#include "support/test_job.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <set>
#include <string>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;

Job make_job(std::string id) { return vurn::testing::test_job(std::move(id)); }

class SearchIndexTest : public db_fixture::ServiceConnectionTest {
 protected:
  void add_event(const std::string& id, const std::string& title, const std::string& body,
                 const std::string& source) {
    domain::model::EventRecord event;
    event.id = id;
    event.source_id = "src";
    event.title = title;
    event.body = body;
    event.source = source;
    auto done = db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'src',1,?2)", id,
                             domain::json::to_text(event));
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  void save(const Job& job) {
    auto saved = save_job(db(), job);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
  }
  std::multiset<std::string> matches(const std::string& phrase) {
    return texts("SELECT job_id FROM jobs_fts WHERE jobs_fts MATCH '\"" + phrase + "\"'");
  }
};

TEST_F(SearchIndexTest, SearchableTextTakesTrimmedPiecesInOrder) {
  add_event("e1", " 标题 ", "正文\u3000", "来源");
  struct Case {
    const char* name;
    Job job;
    std::string text;
  };
  Job spaces = make_job("a");
  spaces.title = "   ";
  spaces.text = " text ";
  spaces.original_text = "text\n";  // equal to the text once trimmed
  Job full = make_job("b");
  full.title = "T";
  full.text = "summary";
  full.source_name = "Mail";
  full.original_text = "original";
  full.event_ids = {"e1", "gone", "e1"};
  Job empty = make_job("c");
  const Case cases[] = {
      {"blank title, original equal to text", spaces, "text"},
      {"events in list order, a missing one skipped", full, "T\nsummary\nMail\noriginal\n标题\n正文\n来源\n标题\n正文\n来源"},
      {"nothing to index", empty, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(job_search_text(db(), c.job), c.text) << c.name;
}

TEST_F(SearchIndexTest, SaveKeepsOneRowPerJobAndNoneWhenDeleted) {
  add_event("e1", "t", "the quarterly Zorblax report", "hook");
  Job job = make_job("j1");
  job.event_ids = {"e1"};
  save(job);
  save(job);
  EXPECT_EQ(texts("SELECT job_id FROM jobs_fts"), std::multiset<std::string>{"j1"});
  EXPECT_EQ(texts("SELECT job_id FROM jobs_fts_indexed"), std::multiset<std::string>{"j1"});
  // A three-character substring inside a word of an event body.
  EXPECT_EQ(matches("rbl"), std::multiset<std::string>{"j1"});
  EXPECT_EQ(matches("xyz"), std::multiset<std::string>{});

  job.deleted = true;
  save(job);
  EXPECT_TRUE(texts("SELECT job_id FROM jobs_fts").empty());
  EXPECT_TRUE(texts("SELECT job_id FROM jobs_fts_indexed").empty());
}

// A change keeps the job's row (the same fts rowid) only when nothing its
// text is made of changed and the job is indexed; otherwise the row is
// written anew from the changed job, and a deleted job has none.
TEST_F(SearchIndexTest, ChangeRewritesRowsOnlyWhenTheSearchableTextMayDiffer) {
  add_event("e1", "t", "the Zorblax report", "hook");
  add_event("e2", "t", "a Quibble memo", "hook");
  struct Case {
    const char* name;
    std::function<void(Job&)> change;
    bool unindexed_before;  // its jobs_fts_indexed row missing
    bool row_kept;
    std::multiset<std::string> zorblax, quibble;
  };
  const std::multiset<std::string> none;
  const std::multiset<std::string> one{"j1"};
  const Case cases[] = {
      {"wait reason and ready time", [](Job& j) { j.wait_reason = "parked"; j.ready_at = 99; }, false, true, one, none},
      {"unchanged but not indexed", [](Job&) {}, true, false, one, none},
      {"text", [](Job& j) { j.text = "Quibble"; }, false, false, one, one},
      {"events", [](Job& j) { j.event_ids = {"e2"}; }, false, false, none, one},
      {"deleted", [](Job& j) { j.deleted = true; }, false, false, none, none},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM jobs; DELETE FROM jobs_fts; DELETE FROM jobs_fts_indexed;");
    Job job = make_job("j1");
    job.event_ids = {"e1"};
    save(job);
    save(make_job("j2"));  // a later row, so that a row written anew takes another rowid
    if (c.unindexed_before) exec("DELETE FROM jobs_fts_indexed WHERE job_id='j1'");
    const std::string rows_of_j1 = "SELECT CAST(rowid AS TEXT) FROM jobs_fts WHERE job_id='j1'";
    const auto rowids = texts(rows_of_j1);
    auto changed = update_job_body(
        db(), "j1",
        [&c](Job& j, std::int64_t) -> Result<bool> {
          c.change(j);
          return true;
        },
        1000);
    ASSERT_TRUE(changed.has_value()) << c.name << ": " << changed.error().message();
    EXPECT_EQ(texts(rows_of_j1) == rowids, c.row_kept) << c.name;
    EXPECT_EQ(matches("Zorblax"), c.zorblax) << c.name;
    EXPECT_EQ(matches("Quibble"), c.quibble) << c.name;
    const bool deleted = c.zorblax.empty() && c.quibble.empty();
    EXPECT_EQ(texts("SELECT job_id FROM jobs_fts_indexed WHERE job_id='j1'"), deleted ? none : one) << c.name;
  }
}

// A job of many events keeps where each event's pieces start in its indexed
// text (none for a job of few); a start on a table from before the offsets
// keeps every row and gives the offsets to each job of many events whose
// indexed text is still the one its events make.
TEST_F(SearchIndexTest, JobsOfManyEventsKeepTheirEventOffsetsAlsoAfterAnUpgrade) {
  Job many = make_job("many");
  many.title = "Many";
  Job stale = make_job("stale");
  for (int i = 0; i < 9; ++i) {
    const std::string n = std::to_string(i);
    add_event("e" + n, i == 2 ? " " : "T" + n, "B" + n, "s");
    add_event("x" + n, "X" + n, "Y", "s");
    many.event_ids.push_back("e" + n);
    stale.event_ids.push_back("x" + n);
  }
  many.event_ids.insert(many.event_ids.begin() + 1, "gone");
  Job few = make_job("few");
  few.event_ids = {"e0", "e1"};
  save(many);
  save(stale);
  save(few);
  const auto offsets = [this] {
    return texts("SELECT job_id||':'||COALESCE(event_starts,'-') FROM jobs_fts_indexed");
  };
  const std::multiset<std::string> written = offsets();
  // Each event's slice of the text holds its pieces, the missing one none.
  auto indexed = indexed_event_texts(db(), many);
  ASSERT_TRUE(indexed && *indexed);
  const IndexedEventTexts& got = **indexed;
  ASSERT_EQ(got.event_starts.size(), many.event_ids.size());
  std::vector<std::string> slices;
  for (std::size_t i = 0; i < got.event_starts.size(); ++i) {
    const std::size_t end = i + 1 < got.event_starts.size() ? got.event_starts[i + 1] : got.text.size();
    slices.push_back(got.text.substr(got.event_starts[i], end - got.event_starts[i]));
  }
  EXPECT_EQ(slices, (std::vector<std::string>{"\nT0\nB0\ns", "", "\nT1\nB1\ns", "\nB2\ns", "\nT3\nB3\ns", "\nT4\nB4\ns",
                                              "\nT5\nB5\ns", "\nT6\nB6\ns", "\nT7\nB7\ns", "\nT8\nB8\ns"}));
  EXPECT_TRUE(written.contains("few:-"));
  auto unmapped = indexed_event_texts(db(), few);
  ASSERT_TRUE(unmapped);
  EXPECT_FALSE(unmapped->has_value());

  // The table as it was before the offsets; one job's event changed since.
  exec("ALTER TABLE jobs_fts_indexed DROP COLUMN event_starts");
  exec("UPDATE events SET data=json_set(data,'$.body','changed') WHERE id='x4'");
  reopen();
  std::multiset<std::string> expected;
  for (const std::string& row : written) expected.insert(row.starts_with("stale:") ? "stale:-" : row);
  EXPECT_EQ(offsets(), expected);
  EXPECT_EQ(texts("SELECT job_id FROM jobs_fts"), (std::multiset<std::string>{"few", "many", "stale"}));
  reopen();
  EXPECT_EQ(offsets(), expected);
}

TEST_F(SearchIndexTest, StartUpCatchesUpOrRebuildsByVersion) {
  Job a = make_job("a");
  a.title = "alpha";
  Job b = make_job("b");
  b.title = "bravo";
  save(a);
  save(b);
  exec("INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('bad','src','queued',0,0,'{}')");
  EXPECT_EQ(texts("SELECT value FROM meta WHERE key='fts5_index_version'"), std::multiset<std::string>{"2"});

  // Version current: only the job without an indexed row is redone, once.
  exec("DELETE FROM jobs_fts_indexed WHERE job_id='a'");
  reopen();
  EXPECT_EQ(texts("SELECT job_id FROM jobs_fts"), (std::multiset<std::string>{"a", "b"}));
  EXPECT_EQ(texts("SELECT job_id FROM jobs_fts_indexed"), (std::multiset<std::string>{"a", "b"}));

  // Any other version empties both tables and indexes every job once.
  for (const char* version : {"3", " 2"}) {
    exec("INSERT INTO jobs_fts VALUES('stale','x'),('a','old');"
         "UPDATE meta SET value='" + std::string(version) + "' WHERE key='fts5_index_version'");
    reopen();
    EXPECT_EQ(texts("SELECT job_id||':'||content FROM jobs_fts"),
              (std::multiset<std::string>{"a:alpha", "b:bravo"}))
        << version;
    EXPECT_EQ(texts("SELECT value FROM meta WHERE key='fts5_index_version'"), std::multiset<std::string>{"2"});
  }
  // The generated columns and indexes exist and read the JSON.
  EXPECT_EQ(texts("SELECT id||job_kind||is_deleted FROM jobs WHERE id='a'"), std::multiset<std::string>{"aevent0"});
  EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE name IN ('jobs_visible_created','jobs_kind_handled',"
                  "'jobs_reminders_open')"),
            (std::multiset<std::string>{"jobs_kind_handled", "jobs_reminders_open", "jobs_visible_created"}));
  // A database that lost an index has it again after the next start, as written.
  exec("DROP INDEX jobs_kind_handled; DROP INDEX jobs_reminders_open");
  reopen();
  EXPECT_EQ(texts("SELECT sql FROM sqlite_master WHERE name='jobs_kind_handled'"),
            std::multiset<std::string>{
                "CREATE INDEX jobs_kind_handled ON jobs(job_kind, is_deleted, is_handled, ready_at DESC)"});
  EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE name='jobs_reminders_open'"),
            std::multiset<std::string>{"jobs_reminders_open"});
}

// Writes that reach the tables without the job store: the next start finds
// each visible job left without its indexed row and indexes it, as a walk of
// every job would; rows of jobs gone stay until a prune.
TEST_F(SearchIndexTest, StartUpRepairsEveryWriteMadePastTheStore) {
  Job delta = make_job("d");
  delta.title = "delta";
  const std::string delta_text = domain::json::to_text(delta);
  const char* kWithoutPendingRows =
      "DROP TRIGGER jobs_fts_pending_job_insert; DROP TRIGGER jobs_fts_pending_job_update;"
      "DROP TRIGGER jobs_fts_pending_unindexed; DROP TRIGGER jobs_fts_pending_indexed;"
      "DROP TRIGGER jobs_fts_pending_renamed; DROP TABLE jobs_fts_pending;";
  struct Case {
    const char* name;
    std::string sql;
    std::multiset<std::string> indexed;
    std::multiset<std::string> rows;
  };
  const Case cases[] = {
      {"indexed row deleted", "DELETE FROM jobs_fts_indexed WHERE job_id='a'", {"a", "b"}, {"a:alpha", "b:bravo"}},
      {"job inserted", "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('d','src','queued',0,0,'" +
           delta_text + "')",
       {"a", "b", "d"}, {"a:alpha", "b:bravo", "d:delta"}},
      {"deleted job restored", "UPDATE jobs SET data=json_set(data,'$.deleted',json('false')) WHERE id='c'",
       {"a", "b", "c"}, {"a:alpha", "b:bravo", "c:charlie"}},
      {"job renamed", "UPDATE jobs SET id='e',data=json_set(data,'$.id','e') WHERE id='b'", {"a", "b", "e"},
       {"a:alpha", "b:bravo", "e:bravo"}},
      {"indexed row renamed", "UPDATE jobs_fts_indexed SET job_id='x' WHERE job_id='a'", {"a", "b", "x"},
       {"a:alpha", "b:bravo"}},
      {"index tables dropped", "DROP TABLE jobs_fts; DROP TABLE jobs_fts_indexed;", {"a", "b"},
       {"a:alpha", "b:bravo"}},
      {"database from before the pending rows",
       std::string(kWithoutPendingRows) + "DELETE FROM jobs_fts_indexed WHERE job_id='b'", {"a", "b"},
       {"a:alpha", "b:bravo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM jobs; DELETE FROM jobs_fts; DELETE FROM jobs_fts_indexed;");
    Job a = make_job("a");
    a.title = "alpha";
    Job b = make_job("b");
    b.title = "bravo";
    Job c_job = make_job("c");
    c_job.title = "charlie";
    c_job.deleted = true;
    for (const Job& job : {a, b, c_job}) save(job);
    EXPECT_TRUE(texts("SELECT job_id FROM jobs_fts_pending").empty());

    exec(c.sql);
    reopen();
    EXPECT_EQ(texts("SELECT job_id FROM jobs_fts_indexed"), c.indexed);
    EXPECT_EQ(texts("SELECT job_id||':'||content FROM jobs_fts"), c.rows);
    EXPECT_TRUE(texts("SELECT job_id FROM jobs_fts_pending").empty());
  }
}

// The mark of the briefings' originals: written as a job is saved, cleared
// as its link goes, and put right at start-up where a database lacks it
// (from before the mark, or with one of its triggers gone).
TEST_F(SearchIndexTest, StartUpMarksTheOriginalsThatBriefingsHold) {
  auto save_all = [this] {
    for (const char* id : {"brief", "a", "b", "c"}) save(make_job(id));
  };
  save_all();
  const char* kLinks =
      "DELETE FROM briefing_members; INSERT INTO briefing_members(briefing_job_id,original_job_id,episode_id,ordinal) "
      "VALUES('brief','a','ep',0),('brief','b','ep',1);";
  const char* kMarked = "SELECT id FROM jobs WHERE in_briefing=1";
  struct Case {
    const char* name;
    const char* sql;
  };
  const Case cases[] = {
      {"from before the mark",
       "DROP INDEX jobs_listed_shown; DROP TRIGGER jobs_in_briefing_left; "
       "DROP TRIGGER jobs_in_briefing_moved; ALTER TABLE jobs DROP COLUMN in_briefing;"},
      {"a trigger gone", "DROP TRIGGER jobs_in_briefing_left; UPDATE jobs SET in_briefing=1 WHERE id='c';"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(kLinks);
    save_all();
    EXPECT_EQ(texts(kMarked), (std::multiset<std::string>{"a", "b"}));
    exec(c.sql);
    exec("DELETE FROM briefing_members WHERE original_job_id='b'");
    reopen();
    EXPECT_EQ(texts(kMarked), std::multiset<std::string>{"a"});
    // The triggers are back: a link removed unmarks its original.
    exec("DELETE FROM briefing_members");
    EXPECT_TRUE(texts(kMarked).empty());
    EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE name='jobs_listed_shown'"),
              std::multiset<std::string>{"jobs_listed_shown"});
  }
}

// Only the jobs that may lack their rows are looked at: none after saves, an
// unreadable job at every start; a complete index keeps its rows as they are.
TEST_F(SearchIndexTest, StartUpLooksOnlyAtJobsThatMayLackTheirRows) {
  Job a = make_job("a");
  a.title = "alpha";
  save(a);
  Job gone = make_job("gone");
  save(gone);
  exec("BEGIN");
  exec("DELETE FROM jobs_fts_indexed WHERE job_id='a'");
  EXPECT_EQ(texts("SELECT job_id FROM jobs_fts_pending"), std::multiset<std::string>{"a"});
  exec("ROLLBACK");
  EXPECT_TRUE(texts("SELECT job_id FROM jobs_fts_pending").empty());

  exec("INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('bad','src','queued',0,0,'{}');"
       "DELETE FROM jobs_fts_indexed WHERE job_id='gone'; DELETE FROM jobs WHERE id='gone';");
  EXPECT_EQ(texts("SELECT job_id FROM jobs_fts_pending"), (std::multiset<std::string>{"bad", "gone"}));
  const auto rows = texts("SELECT rowid||':'||job_id||':'||content FROM jobs_fts WHERE job_id='a'");
  for (int start = 0; start < 2; ++start) {
    reopen();
    EXPECT_EQ(texts("SELECT job_id FROM jobs_fts_pending"), std::multiset<std::string>{"bad"});
    EXPECT_EQ(texts("SELECT job_id FROM jobs_fts_indexed"), (std::multiset<std::string>{"a"}));
    EXPECT_EQ(texts("SELECT rowid||':'||job_id||':'||content FROM jobs_fts WHERE job_id='a'"), rows);
  }
}

TEST_F(SearchIndexTest, OneRowPerJobAcrossRollbackAndPrune) {
  Job job = make_job("j");
  job.title = "first";
  save(job);
  exec("BEGIN");
  job.title = "second";
  save(job);
  exec("ROLLBACK");
  job.title = "third";
  save(job);
  EXPECT_EQ(texts("SELECT job_id||':'||content FROM jobs_fts"), std::multiset<std::string>{"j:third"});

  exec("INSERT INTO jobs_fts(job_id,content) VALUES('j','stray')");  // written past this store
  exec("DELETE FROM jobs WHERE id='gone'");
  ASSERT_TRUE(prune_search_index(db()).has_value());
  job.title = "fourth";
  save(job);
  EXPECT_EQ(texts("SELECT job_id||':'||content FROM jobs_fts"), std::multiset<std::string>{"j:fourth"});
}

// Each way a job's rows go stale, then the prune after expiry: only the rows
// of visible jobs stay, and the list of stale jobs is empty again.
TEST_F(SearchIndexTest, PruneOfRemovedJobsLeavesNoStaleRow) {
  Job b = make_job("b");
  b.title = "bravo";
  Job b_deleted = b;
  b_deleted.deleted = true;
  const char* kWithoutStaleList =
      "DROP TRIGGER jobs_fts_stale_job_delete; DROP TRIGGER jobs_fts_stale_job_update;"
      "DROP TRIGGER jobs_fts_stale_job_insert; DROP TRIGGER jobs_fts_stale_indexed; DROP TABLE jobs_fts_stale;";
  struct Case {
    const char* name;
    std::function<void()> change;
    std::multiset<std::string> rows;
  };
  const Case cases[] = {
      {"removed", [this] { exec("DELETE FROM jobs WHERE id='b'"); }, {"a:alpha"}},
      {"marked deleted by the store", [&] { save(b_deleted); }, {"a:alpha"}},
      {"marked deleted past the store",
       [this] { exec("UPDATE jobs SET data=json_set(data,'$.deleted',json('true')) WHERE id='b'"); }, {"a:alpha"}},
      {"renamed past the store", [this] { exec("UPDATE jobs SET id='e',data=json_set(data,'$.id','e') WHERE id='b'"); },
       {"a:alpha"}},
      {"marked deleted, then shown again",
       [this] {
         exec("UPDATE jobs SET data=json_set(data,'$.deleted',json('true')) WHERE id='b'");
         exec("UPDATE jobs SET data=json_set(data,'$.deleted',json('false')) WHERE id='b'");
       },
       {"a:alpha", "b:bravo"}},
      {"rows of a job never stored",
       [this] {
         Job stray = make_job("x");
         stray.title = "stray";
         ASSERT_TRUE(index_job_text(db(), stray).has_value());
       },
       {"a:alpha", "b:bravo"}},
      {"removed in a database from before the list",
       [&] {
         exec(kWithoutStaleList);
         exec("DELETE FROM jobs WHERE id='b'");
         reopen();
       },
       {"a:alpha"}},
      {"removed while the list is missing", [&] {
         exec(kWithoutStaleList);
         exec("DELETE FROM jobs WHERE id='b'");
       },
       {"a:alpha"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reopen();
    exec("DELETE FROM jobs; DELETE FROM jobs_fts; DELETE FROM jobs_fts_indexed; DELETE FROM jobs_fts_stale;");
    Job a = make_job("a");
    a.title = "alpha";
    save(a);
    save(b);
    c.change();
    ASSERT_TRUE(prune_removed_search_rows(db()).has_value());
    EXPECT_EQ(texts("SELECT job_id||':'||content FROM jobs_fts"), c.rows);
    std::multiset<std::string> indexed;
    for (const std::string& row : c.rows) indexed.insert(row.substr(0, row.find(':')));
    EXPECT_EQ(texts("SELECT job_id FROM jobs_fts_indexed"), indexed);
    reopen();
    EXPECT_TRUE(texts("SELECT job_id FROM jobs_fts_stale").empty());
  }
}

// A job's rows are found by its id through the index of the content
// table's job column, which the start-up step makes again with the table:
// every row of a changed or removed job goes (one written besides its own
// too), none of another job's, and no statement reads the whole table.
TEST_F(SearchIndexTest, JobRowsAreFoundThroughTheContentIndex) {
  for (bool tables_dropped : {false, true}) {
    SCOPED_TRACE(tables_dropped ? "index tables dropped" : "as made");
    if (tables_dropped) {
      exec("DROP TABLE jobs_fts; DROP TABLE jobs_fts_indexed;");
      reopen();
    }
    exec("DELETE FROM jobs; DELETE FROM jobs_fts; DELETE FROM jobs_fts_indexed; DELETE FROM jobs_fts_stale;");
    for (const char* id : {"a", "b", "c", "d"}) {
      Job job = make_job(id);
      job.title = std::string("Job ") + id;
      save(job);
    }
    exec("INSERT INTO jobs_fts(job_id,content) VALUES('a','extra row'),('b','extra row')");
    std::set<std::string> statements;
    sqlite3_trace_v2(
        db().handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* seen, void* statement, void*) -> int {
          const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
          // Ours; the full-text module's own statements name it quoted.
          if (sql.find("FROM jobs_fts_content") != std::string::npos) {
            static_cast<std::set<std::string>*>(seen)->insert(sql);
          }
          return 0;
        },
        &statements);
    Job a = make_job("a");
    a.title = "changed";
    save(a);
    exec("DELETE FROM jobs WHERE id IN ('b','d')");
    ASSERT_TRUE(prune_removed_search_rows(db()).has_value());
    sqlite3_trace_v2(db().handle(), 0, nullptr, nullptr);
    EXPECT_EQ(texts("SELECT job_id||':'||content FROM jobs_fts"),
              (std::multiset<std::string>{"a:changed", "c:Job c"}));
    EXPECT_EQ(texts("SELECT job_id FROM jobs_fts_indexed"), (std::multiset<std::string>{"a", "c"}));
    ASSERT_EQ(statements.size(), 3u);  // the lookup, the stale jobs and their rows
    for (const std::string& sql : statements) {
      auto plan = sqlite::query_column_texts(db(), "EXPLAIN QUERY PLAN " + sql, 3);
      ASSERT_TRUE(plan.has_value()) << plan.error().message();
      std::string steps;
      for (const std::string& step : *plan) steps += step + ";";
      EXPECT_NE(steps.find("USING COVERING INDEX jobs_fts_content_job (c0=?)"), std::string::npos) << steps;
    }
  }
}

TEST_F(SearchIndexTest, ReindexWithoutIndexTablesWritesNothing) {
  exec("DROP TABLE jobs_fts; DROP TABLE jobs_fts_indexed;");
  auto done = reindex_job(db(), make_job("x"));
  EXPECT_TRUE(done.has_value()) << done.error().message();
}

}  // namespace
}  // namespace vurn::storage::db_jobs
