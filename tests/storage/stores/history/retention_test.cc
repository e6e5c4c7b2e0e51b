/*
 * Runs the two purges of stored history, the hourly pass by age and the full clear, on a SQLite
 * database in a temporary directory and compares the rows that remain in the tables. fill_history
 * writes the shared rows, the fixture's on_db runs a function on the database and waits for it,
 * and query_ids turns a query into a set to compare. Other tests trace the statements of a pass
 * and ask SQLite for their plans, so the indexes used are fixed along with the results. The last
 * ones look at the files themselves: the vacuum mode, the free pages and the length of the
 * write-ahead log.
 */
#include "storage/stores/history/retention.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/runtime_fixture.h"
#include "storage/sqlite/text_rows.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/history/pruning.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vurn::storage {
namespace {

namespace fs = std::filesystem;
using sqlite::Connection;
using vurn::testing::TempDir;

// The tables the purges touch that the database does not create yet, as
// their stores will (trimmed to the columns the purges read), with the
// cascades the purges rely on.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS speech_audio(job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,part_key TEXT NOT NULL,audio BLOB NOT NULL,PRIMARY KEY(job_id,part_key));
)sql";

// A row is old when its time is below the cutoff: 500 is, 2000 is not, and 1000 itself is not, as
// the ledger row "at-cutoff" shows.
constexpr std::int64_t kCutoff = 1000;
constexpr std::int64_t kOld = 500;
constexpr std::int64_t kNew = 2000;
// Needed beside the cutoff because usage rows carry a calendar day: 2026-04-01 lies 75 days before
// this and goes, 2026-06-10 lies five days before and stays. Measured against the cutoff of 1000,
// both would be new.
constexpr std::int64_t kNow = 1781524800000;  // 2026-06-15 12:00 UTC

// The one time given is bound to both created_at and ready_at, so a job's age is the same by
// either column.
Result<void> add_job(Connection& c, const std::string& id, const std::string& status, std::int64_t created,
                     const std::string& data) {
  auto done = c.execute("INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES(?1,'src',?2,?3,?3,?4)", id, status, created, data);
  if (!done) return std::unexpected(done.error());
  return {};
}

// A set drops order and duplicates, so tests that care about the number of rows select COUNT(*)
// instead. A null or unreadable first column appears as "?".
std::set<std::string> ids(Connection& c, const std::string& sql) {
  std::set<std::string> out;
  auto statement = c.prepare(sql);
  EXPECT_TRUE(statement.has_value()) << sql;
  if (!statement) return out;
  while (statement->step().value_or(false)) out.insert(statement->get<std::string>(0).value_or("?"));
  return out;
}

// The hourly pass's cases: name, status, age, data; the name says whether it stays.
struct JobCase {
  // The start of the id is data for the test: ids beginning with "kept" make up the expected
  // result of the hourly pass. It says nothing about the full clear, which keeps some of the
  // "gone" ones.
  const char* id;
  const char* status;
  std::int64_t created;
  // The pass judges a job by this JSON as well as by status and age: its kind, the archived,
  // deleted and handled marks, and the events it names.
  const char* data;
};
// The rules read off the rows: an old job goes when it is completed, cancelled, skipped or
// expired, unless it is archived or marked deleted. A completed reminder also has to be handled,
// while a cancelled one goes without that. A job that a remaining briefing names stays whatever
// its own age.
const std::vector<JobCase> kJobs = {
    {"gone-completed", "completed", kOld, R"({"kind":"mail","event_ids":["ev-of-gone"]})"},
    {"gone-cancelled", "cancelled", kOld, R"({"kind":"mail"})"},
    {"gone-skipped", "skipped", kOld, R"({"kind":"mail"})"},
    {"gone-expired", "expired", kOld, R"({"kind":"mail"})"},
    {"kept-new", "completed", kNew, R"({"kind":"mail"})"},
    {"kept-archived", "completed", kOld, R"({"kind":"mail","archived":true,"event_ids":["ev-of-kept"]})"},
    {"kept-deleted", "completed", kOld, R"({"kind":"mail","deleted":true})"},
    {"kept-ready", "ready", kOld, R"({"kind":"mail"})"},
    {"kept-reminder", "completed", kOld, R"({"kind":"reminder","handled":false})"},
    {"gone-reminder-handled", "completed", kOld, R"({"kind":"reminder","handled":true})"},
    {"gone-reminder-cancelled", "cancelled", kOld, R"({"kind":"reminder"})"},
    // An old finished briefing goes with the original only it names; a newer
    // briefing keeps its old original.
    {"gone-briefing", "completed", kOld, R"({"kind":"briefing"})"},
    {"gone-original", "completed", kOld, R"({"kind":"mail"})"},
    {"kept-briefing", "completed", kNew, R"({"kind":"briefing"})"},
    {"kept-original", "completed", kOld, R"({"kind":"mail"})"},
    // An old finished briefing that is archived or marked deleted keeps its
    // members, and so its old originals.
    {"kept-briefing-archived", "completed", kOld, R"({"kind":"briefing","archived":true})"},
    {"kept-original-of-archived", "completed", kOld, R"({"kind":"mail"})"},
    {"kept-briefing-deleted", "cancelled", kOld, R"({"kind":"briefing","deleted":true})"},
    {"kept-original-of-deleted", "completed", kOld, R"({"kind":"mail"})"},
    {"kept-batch-job", "ready", kOld, R"({"kind":"mail"})"},
};

// Jobs are written first because the batch after them names them, in briefing_members through a
// foreign key. The first failure ends the filling and is returned.
Result<void> fill_history(Connection& c) {
  for (const JobCase& job : kJobs) {
    if (auto ok = add_job(c, job.id, job.status, job.created, job.data); !ok) return ok;
  }
  // The rows come in pairs of one that goes and one that stays. An old event stays while a
  // remaining job or a collecting batch names it. An old finished batch stays while a job of the
  // same id exists, which is why "kept-batch-job" is both. The two receipts of gone-completed have
  // different times, so that the choice between them shows.
  return c.execute_batch(R"sql(
INSERT INTO briefing_members VALUES('gone-briefing','gone-original','e1',0),('kept-briefing','kept-original','e2',0),
  ('kept-briefing-archived','kept-original-of-archived','e3',0),
  ('kept-briefing-deleted','kept-original-of-deleted','e4',0);
INSERT INTO events VALUES('ev-of-gone','src',500,'{}'),('ev-of-kept','src',500,'{}'),('ev-new','src',2000,'{}'),
  ('ev-collecting','src',500,'{}'),('ev-done','src',500,'{}');
INSERT INTO external_batches VALUES('batch-collecting','src','collecting',500,500,500,NULL,'{}','normal',1),
  ('batch-done','src','done',500,500,500,NULL,'{}','normal',1),
  ('kept-batch-job','src','done',500,500,500,NULL,'{}','normal',1);
INSERT INTO external_batch_members VALUES('batch-collecting','ev-collecting','h1',1,NULL),('batch-done','ev-done','h2',1,NULL);
INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,message_json,header_json,body_state,body_error,
    analysis_state,analysis_json,error,claimed_run,reminded_at,synced_at) VALUES
  ('m-done','a','INBOX',1,1,'{"m":1}','{"h":1}','ready',NULL,'done','{"a":1}',NULL,NULL,NULL,500),
  ('m-working','a','INBOX',1,2,'{"m":1}','{"h":1}','ready',NULL,'working',NULL,NULL,'run-1',NULL,500),
  ('m-new','a','INBOX',1,3,'{"m":1}','{"h":1}','ready',NULL,'done','{"a":1}',NULL,NULL,NULL,2000);
INSERT INTO mail_language_cache(key,language,base_analysis,analysis_json) VALUES('m-done','en','{}','{}'),
  ('m-new','en','{}','{}');
INSERT INTO agent_activity(id,session,occurred_at,pending,closed,data,fingerprint) VALUES
  ('act-old','s',500,0,0,'{}','f'),('act-new','s',2000,0,0,'{}','f');
INSERT INTO automation_runs VALUES('run-old',500,'{}'),('run-new',2000,'{}');
INSERT INTO receipts VALUES('src','k1','f','gone-completed',400),('src','k2','f','gone-completed',300),
  ('src','k3','f','kept-new',2000),('src','k4','f','kept-batch-job',500),('src','k5','f','batch-collecting',500);
INSERT INTO jobs_fts VALUES('gone-completed','old text'),('kept-deleted','deleted text'),('kept-new','new text');
INSERT INTO jobs_fts_indexed(job_id) VALUES('gone-completed'),('kept-deleted'),('kept-new');
INSERT INTO speech_audio VALUES('gone-completed','p',x'00'),('kept-new','p',x'00');
INSERT INTO usage_metrics(day,provider,kind) VALUES('2026-04-01','ai','chat'),('2026-06-10','ai','chat');
INSERT INTO mail_review_scope_delivery VALUES('scope-gone','gone-completed','1','s','d',NULL),
  ('scope-kept','kept-new','1','s','d',NULL),('scope-replayed','gone-skipped','1','s','d','kept-archived');
INSERT INTO mail_visibility VALUES('m-done','hidden');
INSERT INTO mail_reviews VALUES('review-1','src',0,'{}');
INSERT INTO mail_review_members VALUES('review-1','m-done');
INSERT INTO control_operations VALUES('op-auto','automation','k1','automation.run','f','accepted',0,0),
  ('op-auto-done','automation','k2','automation.run','f','completed',0,0),('op-user','user','k3','m','f','accepted',0,0);
INSERT INTO automation_dispatches VALUES('d1','e1','r1','v1','{"r":1}','{"p":1}');
INSERT OR REPLACE INTO meta VALUES('backlog_pending','1'),('backlog_episode','e'),('schema_version','6');
)sql");
}

// Runs the hourly pass and answers the plans of the statements it ran that
// begin with one of `prefixes`, once each in the order they first ran, each
// plan's steps joined with ";".
Result<std::vector<std::string>> purge_plans(Connection& c, std::vector<std::string> prefixes) {
  // The trace callback gets one pointer for its context, so the prefixes it reads and the list it
  // fills travel in one object. It lives on this stack frame, so the trace has to be removed
  // before the function returns.
  struct Seen {
    std::vector<std::string> prefixes;
    std::vector<std::string> statements;
  } seen{std::move(prefixes), {}};
  // The callback has to capture nothing, because SQLite takes a plain C function pointer; what it
  // needs comes through the context argument.
  sqlite3_trace_v2(
      c.handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* out, void* statement, void* text) -> int {
        // A trigger's program is reported under its statement again.
        if (text && std::string_view(static_cast<const char*>(text)).starts_with("--")) return 0;
        auto& seen = *static_cast<Seen*>(out);
        // This is the text as prepared, with ?1 still in it, so a statement run again with other
        // values counts as the same one and can be explained later without binding anything.
        const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        const bool wanted =
            std::ranges::any_of(seen.prefixes, [&sql](const std::string& p) { return sql.starts_with(p); });
        if (wanted && std::ranges::find(seen.statements, sql) == seen.statements.end()) seen.statements.push_back(sql);
        return 0;
      },
      &seen);
  auto purged = purge_expired_rows(c, kCutoff, kNow);
  // Removed before the result is looked at, so that a failed pass does not leave the connection
  // with a pointer to seen.
  sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
  if (!purged) return std::unexpected(purged.error());
  std::vector<std::string> plans;
  for (const std::string& sql : seen.statements) {
    // Of the four columns of EXPLAIN QUERY PLAN (id, parent, notused, detail), number 3, counted
    // from zero, is the readable step.
    auto plan = sqlite::query_column_texts(c, "EXPLAIN QUERY PLAN " + sql, 3);
    if (!plan) return std::unexpected(plan.error());
    std::string joined;
    // The semicolon marks the end of a step, so a test can ask for an index name with nothing
    // after it.
    for (const std::string& step : *plan) joined += step + ";";
    plans.push_back(joined);
  }
  return plans;
}

// Each test has its own directory and database. The database is driven through the runtime of the
// base class, so it opens after that has started and closes before it stops.
class RetentionTest : public runtime::testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    open();
  }
  void TearDown() override {
    close();
    RuntimeTest::TearDown();
  }
  // Waits for the body's result, so a body may refer to the test's local variables.
  template <class Body>
  auto on_db(Body body) {
    return run(db_->call(std::move(body)));
  }
  // Also used to reopen a directory that already has a file, where the tables of kSchema may
  // exist; their IF NOT EXISTS makes that harmless.
  void open() {
    auto opened = Database::open(dir_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(on_db([](Connection& c) { return c.execute_batch(kSchema); }));
  }
  // Shutdown consumes the database, so the optional is emptied after it. With nothing open this
  // does nothing, as when opening failed in SetUp.
  void close() {
    if (db_) {
      EXPECT_TRUE(run(Database::shutdown(std::move(*db_))));
    }
    db_.reset();
  }
  std::int64_t cache_size() {
    return on_db([](Connection& c) { return c.query_row<std::int64_t>("PRAGMA cache_size"); }).value_or(0);
  }
  // The body names its return type because ids gives a plain set where on_db needs a Result. A
  // failure becomes "(failed)" and not an empty set, which would satisfy the tests that expect no
  // rows.
  std::set<std::string> query_ids(std::string sql) {
    auto body = [sql](Connection& c) -> Result<std::set<std::string>> { return ids(c, sql); };
    return on_db(std::move(body)).value_or(std::set<std::string>{"(failed)"});
  }

  TempDir dir_;
  // Declared after the directory, so it is destroyed first.
  std::optional<Database> db_;
};

TEST_F(RetentionTest, HourlyPassKeepsWhatIsStillNeeded) {
  ASSERT_TRUE(on_db(fill_history));
  // The page cache size is a setting of the connection and outlives the pass, so it is compared
  // before and after.
  const std::int64_t cache = cache_size();
  auto purged = run(purge_expired_history(*db_, kCutoff, kNow));
  ASSERT_TRUE(purged.has_value()) << purged.error().message();
  // The wider page cache of the pass is given back.
  EXPECT_EQ(cache_size(), cache);

  std::set<std::string> kept;
  for (const JobCase& job : kJobs) {
    if (std::string(job.id).starts_with("kept")) kept.insert(job.id);
  }
  EXPECT_EQ(query_ids("SELECT id FROM jobs"), kept);
  EXPECT_EQ(query_ids("SELECT briefing_job_id FROM briefing_members"),
            (std::set<std::string>{"kept-briefing", "kept-briefing-archived", "kept-briefing-deleted"}));
  // ev-of-kept stays through the archived job that names it, and ev-collecting through its batch.
  // ev-of-gone and ev-done are just as old and lose their holders in this same pass.
  EXPECT_EQ(query_ids("SELECT id FROM events"),
            (std::set<std::string>{"ev-of-kept", "ev-new", "ev-collecting"}));
  EXPECT_EQ(query_ids("SELECT id FROM external_batches"),
            (std::set<std::string>{"batch-collecting", "kept-batch-job"}));
  // The member of batch-done goes with its batch.
  EXPECT_EQ(query_ids("SELECT batch_id FROM external_batch_members"), std::set<std::string>{"batch-collecting"});
  EXPECT_EQ(query_ids("SELECT id FROM agent_activity"), std::set<std::string>{"act-new"});
  EXPECT_EQ(query_ids("SELECT id FROM automation_runs"), std::set<std::string>{"run-new"});
  EXPECT_EQ(query_ids("SELECT job_id FROM speech_audio"), std::set<std::string>{"kept-new"});
  // The job marked deleted stays in jobs, but its search text goes all the same.
  EXPECT_EQ(query_ids("SELECT job_id FROM jobs_fts"), std::set<std::string>{"kept-new"});
  EXPECT_EQ(query_ids("SELECT job_id FROM jobs_fts_indexed"), std::set<std::string>{"kept-new"});
  EXPECT_EQ(query_ids("SELECT day FROM usage_metrics"), std::set<std::string>{"2026-06-10"});
  // Ledger rows stay; old finished bodies go, a running analysis is untouched.
  EXPECT_EQ(query_ids("SELECT key||':'||analysis_state||':'||body_state||':'||COALESCE(message_json,'-')||':'||"
                      "COALESCE(analysis_json,'-') FROM mail_ledger"),
            (std::set<std::string>{"m-done:expired:expired:-:-", "m-working:working:ready:{\"m\":1}:-",
                                   "m-new:done:ready:{\"m\":1}:{\"a\":1}"}));
  EXPECT_EQ(query_ids("SELECT key FROM mail_language_cache"), std::set<std::string>{"m-new"});
  // The rows stay and only the summary text is cleared. scope-replayed names a removed job, yet
  // keeps its text because its last column names a job that remains.
  EXPECT_EQ(query_ids("SELECT scope_key||':'||COALESCE(summary_text,'-') FROM mail_review_scope_delivery"),
            (std::set<std::string>{"scope-gone:-", "scope-kept:s", "scope-replayed:s"}));
  // Receipts of a deleted job get one tombstone at their first time; a
  // receipt naming a remaining batch gets none.
  EXPECT_EQ(query_ids("SELECT job_id||':'||created_at||':'||state FROM receipt_tombstones"),
            std::set<std::string>{"gone-completed:300:expired"});

  // A second pass with the same cutoff changes nothing more.
  const auto jobs = query_ids("SELECT id FROM jobs");
  ASSERT_TRUE(run(purge_expired_history(*db_, kCutoff, kNow)));
  EXPECT_EQ(query_ids("SELECT id FROM jobs"), jobs);
  EXPECT_EQ(query_ids("SELECT job_id FROM receipt_tombstones"), std::set<std::string>{"gone-completed"});
}

// Run at every start, the hourly pass finds the old jobs by their creation
// time instead of reading every finished job, and the briefings it releases
// through their members, reading no other old job's text.
TEST_F(RetentionTest, HourlyPassReadsTheOldJobsOnly) {
  ASSERT_TRUE(on_db(fill_history));
  auto plans = on_db([](Connection& c) {
    // The space at the end of each prefix matters: without it "DELETE FROM jobs" would also match
    // statements on jobs_fts.
    return purge_plans(c, {"DELETE FROM briefing_members ", "DELETE FROM jobs "});
  });
  ASSERT_TRUE(plans) << plans.error().message();
  ASSERT_EQ(plans->size(), 2u);
  // In their order: the briefings' release, then the jobs'.
  const std::string& briefings = (*plans)[0];
  // A briefing's job is looked up by its id, one at a time.
  EXPECT_NE(briefings.find("SEARCH jobs USING INDEX sqlite_autoindex_jobs_1 (id=?)"), std::string::npos)
      << briefings;
  // A covering index answers from its own pages, so the walk over the briefings does not read the
  // table's rows.
  EXPECT_NE(briefings.find("COVERING INDEX briefing_members_parent;"), std::string::npos) << briefings;
  EXPECT_EQ(briefings.find("SCAN jobs"), std::string::npos) << briefings;
  // Reaching the briefings by creation time would mean reading the data of each old job to learn
  // its kind.
  EXPECT_EQ(briefings.find("jobs_created_id"), std::string::npos) << briefings;
  // The jobs themselves are the opposite case: here the creation time is the right way in, because
  // the pass wants all the old ones.
  EXPECT_NE((*plans)[1].find("SEARCH jobs USING INDEX jobs_created_id (created_at<?)"), std::string::npos)
      << (*plans)[1];
}

// The rows that go with a removed job, event, batch or ledger row are found
// through an index: every foreign key's column leads one, so that no
// cascade reads a whole table for each row the pass removes.
TEST_F(RetentionTest, EveryCascadeFindsItsRowsThroughAnIndex) {
  // Joins the schema's tables with their foreign keys and gives "table.column". The row with seq=0
  // is the first column of a key, so a key over several columns is listed once.
  constexpr const char* kKeys =
      "SELECT m.name||'.'||f.\"from\" FROM sqlite_master m, pragma_foreign_key_list(m.name) f WHERE "
      "m.type='table' AND f.seq=0";
  const auto keys = query_ids(kKeys);
  // Two keys known to exist show that the query finds keys at all; the check below expects an
  // empty result, which a query that matched nothing would give too.
  EXPECT_TRUE(keys.contains("mail_summary_inputs.event_id"));
  EXPECT_TRUE(keys.contains("briefing_members.original_job_id"));
  // Only the first column of an index (seqno 0) allows a search by that column alone. Indexes made
  // for a primary key count as well: speech_audio's begins with job_id.
  EXPECT_EQ(query_ids(std::string(kKeys) +
                      " AND NOT EXISTS(SELECT 1 FROM pragma_index_list(m.name) l, pragma_index_info(l.name) i "
                      "WHERE i.seqno=0 AND i.name=f.\"from\")"),
            std::set<std::string>{});
}

// Receipts left without their job or batch by the pass and by every other
// writer since the last one: the pass reads the receipts of those alone,
// and a read of every receipt after it finds no receipt left to tombstone.
TEST_F(RetentionTest, HourlyPassTombstonesWhatAReadOfEveryReceiptWould) {
  ASSERT_TRUE(on_db(fill_history));
  // An orphan from before the list existed, which it starts with.
  ASSERT_TRUE(on_db([](Connection& c) -> Result<void> {
    // The triggers go before the table they write to, so that the receipt inserted below reaches
    // no list, as in a database from before it existed.
    for (const char* name : {"receipt_orphans_job_gone", "receipt_orphans_job_renamed", "receipt_orphans_batch_gone",
                             "receipt_orphans_batch_renamed", "receipt_orphans_written", "receipt_orphans_moved"}) {
      if (auto ok = c.execute_batch(std::string("DROP TRIGGER ") + name); !ok) return ok;
    }
    if (auto ok = c.execute_batch("DROP TABLE receipt_orphans;"
                                  "INSERT INTO receipts VALUES('src','early','f','gone-before',100);");
        !ok) {
      return ok;
    }
    // Creates the list again and has to enter the orphan already present, since no trigger saw it
    // being written.
    return ensure_expiry_indexes(c);
  }));
  ASSERT_TRUE(on_db([](Connection& c) {
    // One receipt for each way to lose or gain a job or batch: the target is deleted or renamed,
    // never existed, or the receipt is moved to another id. Two must stay without a tombstone:
    // written-late, whose job exists, and written-first, whose job arrives only after the receipt.
    // gone-cancelled already has a tombstone, which must survive the pass unchanged.
    return c.execute_batch(R"sql(
INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('removed-apart','src','ready',2000,2000,'{}'),('renamed','src','ready',2000,2000,'{}'),
  ('written-late','src','ready',2000,2000,'{}');
INSERT INTO external_batches VALUES('batch-removed','src','collecting',2000,2000,2000,NULL,'{}','normal',1),
  ('batch-renamed','src','collecting',2000,2000,2000,NULL,'{}','normal',1);
INSERT INTO receipts VALUES('src','r1','f','removed-apart',2000),('src','r2','f','renamed',2000),
  ('src','r3','f','never-a-job',2000),('src','r4','f','kept-new',1900),('src','r5','f','batch-removed',2000),
  ('src','r6','f','batch-renamed',2000),('src','r7','f','written-late',2000),('src','r8','f','gone-cancelled',2000);
INSERT INTO receipt_tombstones VALUES('gone-cancelled','src',2000,'cancelled');
DELETE FROM jobs WHERE id='removed-apart';
UPDATE jobs SET id='renamed-new' WHERE id='renamed';
UPDATE receipts SET job_id='moved-away' WHERE key='r4';
DELETE FROM external_batches WHERE id='batch-removed';
UPDATE external_batches SET id='batch-renamed-new' WHERE id='batch-renamed';
INSERT INTO receipts VALUES('src','r9','f','written-first',2000);
INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('written-first','src','ready',2000,2000,'{}');
)sql");
  }));
  auto plans = on_db([](Connection& c) { return purge_plans(c, {"INSERT OR IGNORE INTO receipt_tombstones "}); });
  ASSERT_TRUE(plans) << plans.error().message();
  ASSERT_EQ(plans->size(), 1u);
  // For each listed id the receipts are found through their job_id index; the check after it
  // excludes a scan of the whole receipts table.
  EXPECT_NE((*plans)[0].find("SEARCH r USING INDEX receipts_job (job_id=?)"), std::string::npos) << (*plans)[0];
  EXPECT_EQ((*plans)[0].find("SCAN r"), std::string::npos) << (*plans)[0];

  // moved-away has the time of its receipt, 1900, and gone-before that of the early one, 100.
  // gone-cancelled keeps the state "cancelled" it had, where the pass writes "expired".
  const std::set<std::string> tombstones{
      "batch-removed:2000:expired", "batch-renamed:2000:expired", "gone-before:100:expired",
      "gone-cancelled:2000:cancelled", "gone-completed:300:expired", "moved-away:1900:expired",
      "never-a-job:2000:expired", "removed-apart:2000:expired", "renamed:2000:expired"};
  constexpr const char* kTombstones = "SELECT job_id||':'||created_at||':'||state FROM receipt_tombstones";
  EXPECT_EQ(query_ids(kTombstones), tombstones);
  // Listed ids are used up by the pass, including those that turned out to have a job after all.
  EXPECT_EQ(query_ids("SELECT job_id FROM receipt_orphans"), std::set<std::string>{});
  // The full read adds a tombstone for an orphan the list had missed, and the set would then have
  // grown.
  auto full = on_db([kTombstones](Connection& c) -> Result<std::set<std::string>> {
    if (auto ok = tombstone_orphan_receipts(c); !ok) return std::unexpected(ok.error());
    return ids(c, kTombstones);
  });
  EXPECT_EQ(full.value_or(std::set<std::string>{"(failed)"}), tombstones);
}

// The pass as it read every ledger row: what the ledger's rows and their
// cached languages must come to.
constexpr const char* kReadEveryLedgerRow =
    "UPDATE mail_ledger SET message_json=NULL,header_json=NULL,body_state='expired',body_error=NULL,"
    "analysis_json=NULL,error=NULL,analysis_state=CASE WHEN analysis_state='done' THEN 'expired' ELSE "
    "analysis_state END WHERE synced_at<?1 AND analysis_state!='working';"
    "DELETE FROM mail_language_cache WHERE key IN (SELECT key FROM mail_ledger WHERE analysis_json IS NULL);";

// quote() keeps NULL, empty text and the word NULL apart, and stops one null column from turning
// the whole joined text into NULL.
constexpr const char* kLedgerRows =
    "SELECT key||':'||quote(message_json)||quote(header_json)||body_state||quote(body_error)||analysis_state||"
    "quote(analysis_json)||quote(error)||quote(synced_at) FROM mail_ledger";

// The ledger rows in every state a pass meets. It reads them through the
// index of the rows it still clears, the cached languages by their own
// rows and agent activity by its time, and leaves the same rows as the
// pass that read them all.
TEST_F(RetentionTest, HourlyPassReadsOnlyTheLedgerRowsItStillClears) {
  ASSERT_TRUE(on_db([](Connection& c) {
    // Old rows come with each kind of leftover: body, header, error, analysis or none.
    // old-done-cleared has nothing but its state left to change and must still become "expired".
    // at-cutoff is not below 1000, and never-synced has a null time that no comparison selects, so
    // both stay whole. Each row starts with a cached language; those of old-working, at-cutoff,
    // new and never-synced survive, because their analysis does.
    return c.execute_batch(R"sql(
INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,message_json,header_json,body_state,body_error,
    analysis_state,analysis_json,error,synced_at) VALUES
  ('old-done','a','I',1,1,'{"m":1}','{"h":1}','loaded',NULL,'done','{"a":1}',NULL,500),
  ('old-working','a','I',1,2,'{"m":1}','{"h":1}','loaded',NULL,'working','{"a":1}',NULL,500),
  ('old-failed','a','I',1,3,NULL,'{"h":1}','failed','timeout','failed',NULL,'bad',500),
  ('old-header-only','a','I',1,4,NULL,'{"h":1}','not_loaded',NULL,'pending',NULL,NULL,500),
  ('old-not-loaded','a','I',1,5,NULL,NULL,'not_loaded',NULL,'pending',NULL,NULL,500),
  ('old-analysis-only','a','I',1,6,NULL,NULL,'expired',NULL,'done','{"a":1}',NULL,500),
  ('old-error-only','a','I',1,7,NULL,NULL,'expired',NULL,'failed',NULL,'bad',500),
  ('old-done-cleared','a','I',1,8,NULL,NULL,'expired',NULL,'done',NULL,NULL,500),
  ('old-cleared','a','I',1,9,NULL,NULL,'expired',NULL,'expired',NULL,NULL,500),
  ('at-cutoff','a','I',1,10,'{"m":1}',NULL,'loaded',NULL,'done','{"a":1}',NULL,1000),
  ('new','a','I',1,11,'{"m":1}','{"h":1}','loaded',NULL,'done','{"a":1}',NULL,2000),
  ('never-synced','a','I',1,12,'{"m":1}',NULL,'loaded',NULL,'done','{"a":1}',NULL,NULL);
INSERT INTO mail_language_cache(key,language,base_analysis,analysis_json)
  SELECT key,'en','{}','{}' FROM mail_ledger;
INSERT INTO agent_activity(id,session,occurred_at,pending,closed,data,fingerprint) VALUES
  ('act-old','s',500,0,0,'{}','f'),('act-new','s',2000,0,0,'{}','f');
)sql");
  }));
  auto expected = on_db([](Connection& c) -> Result<std::vector<std::set<std::string>>> {
    // The reference statements run on the same rows as the pass, so their effect is read inside a
    // savepoint and then undone.
    if (auto ok = c.execute_batch("SAVEPOINT reference"); !ok) return std::unexpected(ok.error());
    auto sql = std::string(kReadEveryLedgerRow);
    // A batch takes no bound values, so each ?1 is replaced by the number itself.
    for (std::size_t at; (at = sql.find("?1")) != std::string::npos;) sql.replace(at, 2, std::to_string(kCutoff));
    if (auto ok = c.execute_batch(sql); !ok) return std::unexpected(ok.error());
    std::vector<std::set<std::string>> rows{ids(c, kLedgerRows), ids(c, "SELECT key FROM mail_language_cache")};
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE closes it, so the pass
    // does not start inside a transaction.
    if (auto ok = c.execute_batch("ROLLBACK TO reference; RELEASE reference"); !ok) return std::unexpected(ok.error());
    return rows;
  });
  ASSERT_TRUE(expected) << expected.error().message();

  // Holds the SQL texts while the pass runs, and afterwards the plan of each in the same place.
  std::vector<std::string> plans;
  auto purged = on_db([&plans](Connection& c) -> Result<void> {
    sqlite3_trace_v2(
        c.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* out, void* statement, void* text) -> int {
          // A trigger's program is reported under its statement again.
          if (text && std::string_view(static_cast<const char*>(text)).starts_with("--")) return 0;
          const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
          // Repeats are kept here, unlike in purge_plans, so the later check of the size also
          // shows that each of the three statements ran once.
          if (sql.starts_with("UPDATE mail_ledger ") || sql.starts_with("DELETE FROM mail_language_cache ") ||
              sql.starts_with("DELETE FROM agent_activity ")) {
            static_cast<std::vector<std::string>*>(out)->push_back(sql);
          }
          return 0;
        },
        &plans);
    auto done = purge_expired_rows(c, kCutoff, kNow);
    // The trace ends before the loop below prepares its own statements and rewrites the list the
    // callback appends to.
    sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
    if (!done) return done;
    for (std::string& sql : plans) {
      auto plan = sqlite::query_column_texts(c, "EXPLAIN QUERY PLAN " + sql, 3);
      if (!plan) return std::unexpected(plan.error());
      sql.clear();
      for (const std::string& step : *plan) sql += step + ";";
    }
    return {};
  });
  ASSERT_TRUE(purged) << purged.error().message();
  // In the order the pass runs them. The cached languages are scanned, with one ledger lookup by
  // key for each, so the cost follows the cache and not the ledger.
  const std::vector<std::string> steps{
      "SEARCH mail_ledger USING INDEX mail_ledger_uncleared (synced_at<?);",
      "SCAN mail_language_cache;CORRELATED SCALAR SUBQUERY 1;SEARCH l USING INDEX sqlite_autoindex_mail_ledger_1 "
      "(key=?);",
      "INDEX agent_activity_time (occurred_at<?);",
  };
  // Fatal, because the loop after it indexes both lists by the size of one.
  ASSERT_EQ(plans.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_NE(plans[i].find(steps[i]), std::string::npos) << plans[i];
  EXPECT_EQ(query_ids(kLedgerRows), (*expected)[0]);
  EXPECT_EQ(query_ids("SELECT key FROM mail_language_cache"), (*expected)[1]);
  EXPECT_EQ(query_ids("SELECT id FROM agent_activity"), std::set<std::string>{"act-new"});
}

// An hour of a long history as users have it: jobs of about a page each
// (the store's records are 2-3 KB) under random identifiers, two events
// each, so that every removed job and event changes leaves of its own in
// each index keyed by an identifier. 4,000 of them change more pages than a
// page cache of 16 MiB holds.
Result<void> fill_long_hour(Connection& c) {
  // One transaction holds all 12,000 inserts, and the commit is reached only when none has failed.
  auto tx = sqlite::Transaction::begin(c);
  if (!tx) return std::unexpected(tx.error());
  const std::string padding(2400, 'x');
  // A fixed start gives the same identifiers on each run. It must not be zero, since shifts and
  // exclusive ors would then give zero for ever.
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  // Consecutive values are far apart, so neighbouring inserts land on different index pages. The
  // generator does not repeat a value within this many steps, so ids and event ids stay unique.
  auto random_id = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return std::to_string(x);
  };
  for (int n = 0; n < 4000; ++n) {
    const std::string id = random_id();
    const std::string first = random_id();
    const std::string second = random_id();
    for (const std::string& event : {first, second}) {
      auto added = c.execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'src',?2,'{}')", event, kOld);
      if (!added) return std::unexpected(added.error());
    }
    // The job names both its events, so removing it leaves them without a holder and the pass has
    // to delete them too.
    const std::string data =
        R"({"kind":"event","event_ids":[")" + first + R"(",")" + second + R"("],"text":")" + padding + R"("})";
    if (auto ok = add_job(c, id, "completed", kOld, data); !ok) return ok;
  }
  return tx->commit();
}

// The pass's changes wait in the page cache for its commit: none is written
// to the log early and read back.
TEST_F(RetentionTest, HourlyPassHoldsWhatItChangesUntilItsCommit) {
  ASSERT_TRUE(on_db(fill_long_hour));
  // The counter belongs to the connection and filling the tables may already have raised it, so
  // the test takes the difference around the pass. The last argument 0 reads it without a reset.
  auto spilled = on_db([](Connection& c) -> Result<std::pair<int, std::int64_t>> {
    int before = 0;
    int after = 0;
    int highest = 0;
    sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_SPILL, &before, &highest, 0);
    if (auto ok = purge_expired_rows(c, kCutoff, kNow); !ok) return std::unexpected(ok.error());
    sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_SPILL, &after, &highest, 0);
    auto left = c.query_row<std::int64_t>("SELECT count(*) FROM jobs");
    if (!left) return std::unexpected(left.error());
    return std::pair<int, std::int64_t>{after - before, *left};
  });
  ASSERT_TRUE(spilled.has_value()) << spilled.error().message();
  // With all 4,000 jobs gone the pass did change the pages; without this a pass that did nothing
  // would also show no spill.
  EXPECT_EQ(spilled->second, 0);
  EXPECT_EQ(spilled->first, 0);
}

TEST_F(RetentionTest, FailingStepRollsBackTheWholePass) {
  ASSERT_TRUE(on_db(fill_history));
  // A missing table makes the pass fail in the middle of its work, and with the tables checked
  // below it shows that other steps were undone.
  ASSERT_TRUE(on_db([](Connection& c) { return c.execute_batch("DROP TABLE usage_metrics"); }));
  for (bool full : {false, true}) {
    if (full) {
      // The second round needs another missing table: the clear reports this one, although
      // usage_metrics is still absent.
      ASSERT_TRUE(on_db([](Connection& c) { return c.execute_batch("DROP TABLE jobs_fts_indexed"); }));
    }
    const std::int64_t cache = cache_size();
    auto purged = full ? run(purge_all_history(*db_)) : run(purge_expired_history(*db_, kCutoff, kNow));
    ASSERT_FALSE(purged.has_value());
    // The wider cache has to be given back on the failing path as well.
    EXPECT_EQ(cache_size(), cache);
    EXPECT_EQ(purged.error().message(), full ? "no such table: jobs_fts_indexed" : "no such table: usage_metrics");
    EXPECT_EQ(on_db([](Connection& c) { return c.query_row<std::int64_t>("SELECT COUNT(*) FROM jobs"); }),
              static_cast<std::int64_t>(kJobs.size()));
    EXPECT_EQ(query_ids("SELECT job_id FROM receipt_tombstones"), std::set<std::string>{});
    EXPECT_EQ(query_ids("SELECT id FROM agent_activity"), (std::set<std::string>{"act-old", "act-new"}));
  }
}

TEST_F(RetentionTest, ClearingKeepsRemindersReceiptsAndLedgerIdentities) {
  auto prepare = [](Connection& c) -> Result<void> {
    if (auto ok = fill_history(c); !ok) return ok;
    // This reminder is new, cancelled and has a receipt, so it tests the clear's treatment of
    // reminders without age playing a part. The event it names has to stay with it.
    if (auto ok = add_job(c, "reminder-cancelled", "cancelled", kNew,
                          R"({"kind":"reminder","event_ids":["ev-reminder"]})");
        !ok) {
      return ok;
    }
    // An existing tombstone is kept as it is.
    return c.execute_batch(
        "INSERT INTO events VALUES('ev-reminder','src',500,'{}');"
        "INSERT INTO receipts VALUES('src','k6','f','reminder-cancelled',2000);"
        "INSERT INTO receipt_tombstones VALUES('kept-new','src',1,'expired');"
        "INSERT INTO jobs_fts VALUES('kept-reminder','reminder text');");
  };
  ASSERT_TRUE(on_db(prepare));
  auto cleared = run(purge_all_history(*db_));
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message();

  // The clear keeps reminders whatever their age or state, so two jobs that the hourly pass
  // removes stay here.
  EXPECT_EQ(query_ids("SELECT id FROM jobs"),
            (std::set<std::string>{"kept-reminder", "gone-reminder-handled", "gone-reminder-cancelled",
                                   "reminder-cancelled"}));
  EXPECT_EQ(query_ids("SELECT id FROM events"), std::set<std::string>{"ev-reminder"});
  // New tombstones say "cancelled" here where the hourly pass writes "expired". kept-new had one
  // already and keeps it, and reminder-cancelled gets one although its job remains.
  EXPECT_EQ(query_ids("SELECT job_id||':'||state FROM receipt_tombstones"),
            (std::set<std::string>{"gone-completed:cancelled", "kept-new:expired", "kept-batch-job:cancelled",
                                   "batch-collecting:cancelled", "reminder-cancelled:cancelled"}));
  // Five receipts from fill_history and the one added above: the clear removes none.
  EXPECT_EQ(query_ids("SELECT COUNT(*)||'' FROM receipts"), std::set<std::string>{"6"});
  // The ledger rows keep their keys and lose their contents. Unlike the hourly pass, the clear
  // also takes the running analysis: m-working returns to "pending" without its claimed run.
  EXPECT_EQ(query_ids("SELECT key||':'||analysis_state||':'||COALESCE(claimed_run,'-')||':'||"
                      "COALESCE(message_json,'-') FROM mail_ledger"),
            (std::set<std::string>{"m-done:expired:-:-", "m-working:pending:-:-", "m-new:expired:-:-"}));
  for (const char* table : {"mail_language_cache", "external_batches", "external_batch_members", "mail_visibility",
                            "mail_review_scope_delivery", "mail_review_members", "mail_reviews",
                            "briefing_members", "agent_activity", "automation_runs", "speech_audio",
                            "jobs_fts_indexed"}) {
    EXPECT_EQ(query_ids(std::string("SELECT COUNT(*)||'' FROM ") + table), std::set<std::string>{"0"}) << table;
  }
  // The reminder's search text stays, while jobs_fts_indexed was emptied with the tables above.
  EXPECT_EQ(query_ids("SELECT job_id FROM jobs_fts"), std::set<std::string>{"kept-reminder"});
  // Only the automation operation still in state "accepted" is cancelled; the finished one and the
  // user's own are left alone.
  EXPECT_EQ(query_ids("SELECT id||':'||state FROM control_operations"),
            (std::set<std::string>{"op-auto:cancelled", "op-auto-done:completed", "op-user:accepted"}));
  // The two dashes stand for the two JSON columns, now null; the dispatch row itself stays.
  EXPECT_EQ(query_ids("SELECT id||':'||COALESCE(rule_json,'-')||COALESCE(payload_json,'-') FROM "
                      "automation_dispatches"),
            std::set<std::string>{"d1:--"});
  // The settings seeded into the new file stay.
  EXPECT_EQ(query_ids("SELECT key FROM meta"),
            (std::set<std::string>{"fts5_index_version", "schema_version", "settings"}));
}

// A plain function that on_db can take as its body. SQLite answers 0 for no auto-vacuum and 2 for
// incremental.
Result<std::int64_t> auto_vacuum_of(Connection& c) { return query_auto_vacuum(c); }

TEST_F(RetentionTest, ClearingConvertsToIncrementalVacuumAndEmptiesTheLog) {
  EXPECT_EQ(on_db(auto_vacuum_of), 2);  // a new file starts incremental
  ASSERT_TRUE(on_db(fill_history));
  ASSERT_TRUE(run(purge_all_history(*db_)));
  EXPECT_EQ(on_db(auto_vacuum_of), 2);
  // The log file is still there but has no bytes, so none of the cleared rows remain in it.
  EXPECT_EQ(fs::file_size(dir_.path() / "vurn.sqlite-wal"), 0u);

  // A file made without auto-vacuum is rebuilt once, then stays incremental.
  close();
  // The log and its index go with the database file, since SQLite would otherwise find them beside
  // the new file of the same name.
  fs::remove(dir_.path() / "vurn.sqlite");
  fs::remove(dir_.path() / "vurn.sqlite-wal");
  fs::remove(dir_.path() / "vurn.sqlite-shm");
  {
    // Opened directly, so the file gets SQLite's default of no auto-vacuum. Creating a table fixes
    // that mode, and after it only a rebuild of the whole file can change it. The connection
    // closes with this block, before the database opens the file.
    auto plain = Connection::open(dir_.path() / "vurn.sqlite");
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(plain->execute_batch(kSchema));
  }
  open();
  EXPECT_EQ(on_db(auto_vacuum_of), 0);
  // Adds 300 events of 2,000 characters each, about 600 KB, so that the clear frees many pages.
  auto bulk = [](Connection& c) -> Result<void> {
    if (auto ok = fill_history(c); !ok) return ok;
    return c.execute_batch(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
        "INSERT INTO events SELECT 'bulk-'||i,'src',500,hex(randomblob(1000)) FROM n;");
  };
  ASSERT_TRUE(on_db(bulk));
  ASSERT_TRUE(run(purge_all_history(*db_)));
  EXPECT_EQ(on_db(auto_vacuum_of), 2);
  // No free pages are left inside the file, so the space went back to the file system.
  EXPECT_EQ(on_db([](Connection& c) { return c.query_row<std::int64_t>("PRAGMA freelist_count"); }), 0);
  EXPECT_EQ(fs::file_size(dir_.path() / "vurn.sqlite-wal"), 0u);
  EXPECT_EQ(query_ids("SELECT id FROM jobs"),
            (std::set<std::string>{"kept-reminder", "gone-reminder-handled", "gone-reminder-cancelled"}));
}

// Holds the checkpoint lock of the database's log, as a checkpoint of
// another process does while it copies, until released: the lock is byte
// 121 of the shared-memory index (its locks are bytes 120-127).
class HeldCheckpointLock {
 public:
  // A second process is needed because these locks belong to a process: one taken here would not
  // stand in the way of the database in the same process. On a failed pipe or fork child_ stays
  // without a valid id, and held() answers false.
  explicit HeldCheckpointLock(const fs::path& shm) {
    if (::pipe(locked_) != 0 || ::pipe(release_) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      struct flock lock{};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      // The range is this one byte, so the other locks of the index stay available to the
      // database.
      lock.l_start = 121;
      lock.l_len = 1;
      const int fd = ::open(shm.c_str(), O_RDWR);
      // F_SETLK does not wait: if the lock is taken already the child reports "n" at once.
      const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
      (void)!::write(locked_[1], &ok, 1);
      // Waits here with the lock held until release() writes a byte. The child then leaves through
      // _exit, which runs none of the destructors and exit handlers copied from the test process,
      // and its end drops the lock.
      char done = 0;
      (void)!::read(release_[0], &done, 1);
      ::_exit(0);
    }
    ::close(locked_[1]);
    ::close(release_[0]);
  }
  // Owns a child process and pipe ends, which a copy would wait for and close a second time.
  HeldCheckpointLock(const HeldCheckpointLock&) = delete;
  HeldCheckpointLock& operator=(const HeldCheckpointLock&) = delete;
  ~HeldCheckpointLock() {
    // Has to come before waitpid, or both processes would wait for each other.
    release();
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    if (locked_[0] >= 0) ::close(locked_[0]);
  }
  // Waits for the child's report, so the lock is in place when this returns true. The report is a
  // single byte and is used up by the read, so call this once.
  bool held() {
    char ok = 0;
    return child_ > 0 && ::read(locked_[0], &ok, 1) == 1 && ok == 'y';
  }
  // The byte is what wakes the child: it has its own copy of the writing end, so closing this one
  // would not end its read. A second call does nothing, which lets the destructor call it after a
  // test has.
  void release() {
    if (child_ > 0 && release_[1] >= 0) {
      (void)!::write(release_[1], "x", 1);
      ::close(release_[1]);
      release_[1] = -1;
    }
  }

 private:
  // Carries the child's report to the parent; index 0 is the reading end, and -1 marks an end that
  // was not opened.
  int locked_[2] = {-1, -1};
  // Carries the signal to finish from the parent to the child.
  int release_[2] = {-1, -1};
  pid_t child_ = -1;
};

TEST_F(RetentionTest, AClearEmptiesTheLogOnceAnotherCheckpointIsDone) {
  ASSERT_TRUE(on_db(fill_history));
  HeldCheckpointLock lock(dir_.path() / "vurn.sqlite-shm");
  // The clear must not start before the other process has the lock, or it could finish without
  // meeting it.
  ASSERT_TRUE(lock.held());
  // Releases from a second thread, because the clear keeps this one waiting. For about 300 ms the
  // log cannot be emptied, so the clear has to wait and try again to leave it at zero bytes.
  std::thread release([&lock] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lock.release();
  });
  // Not fatal, because returning here would destroy a thread that is not yet joined, which ends
  // the whole program.
  EXPECT_TRUE(run(purge_all_history(*db_)));
  // Joined before lock goes out of scope, since the thread uses it and its destructor calls
  // release() as well.
  release.join();
  EXPECT_EQ(fs::file_size(dir_.path() / "vurn.sqlite-wal"), 0u);
}

}  // namespace
}  // namespace vurn::storage
