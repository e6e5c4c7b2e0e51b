/*
 * Runs the job counters, the list queries beside them and the automation run queries against a
 * database file that the fixture opens. Most counter tests store jobs, count them once, change
 * something and count again, then compare the answer with one from counted(), which runs the count
 * in one job on the connection. Tests about steps instead run other jobs beside the count, or call
 * the step function themselves, and look at the walk position and the change log in the shared
 * SnapshotCache. That cache lives with the open database, so the order of counts and writes inside
 * a test matters: the first count reads all jobs, and later ones go by what changed.
 */
#include "storage/stores/messages/snapshot.h"

#include <sqlite3.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/model/automation.h"
#include "domain/model/event_record.h"
#include "platform/clock/wall_clock.h"
#include "storage/stores/automation/records.h"
#include "storage/stores/jobs/evidence.h"
#include "storage/stores/jobs/save_job.h"
#include "support/service_db_fixture.h"
#include "support/test_job.h"

namespace vurn::storage::db_messages {
namespace {

namespace json = domain::json;
using domain::model::EventRecord;
using domain::model::Job;

// Handed as the time to counted() and to the single steps, so expiry edges can be hit to the
// millisecond. job_snapshot takes no time, so the tests that call it store jobs without an expiry.
constexpr std::int64_t kNow = 1'800'000'000'000;

// The statements the connection runs while a trace is installed.
struct StatementTrace {
  // Owned copies, because the text SQLite returns belongs to the statement and goes when that is
  // finalized.
  std::vector<std::string> sql;
  // Has the signature sqlite3_trace_v2 calls: the second argument is the pointer given at
  // installation, the third the prepared statement. sqlite3_sql returns the text with its
  // placeholders unexpanded, so a test can match a query whatever values are bound. A statement
  // without text is kept as an empty string, so the size still tells how many ran.
  static int record(unsigned, void* self, void* statement, void*) {
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    static_cast<StatementTrace*>(self)->sql.emplace_back(text ? text : "");
    return 0;
  }
};

// Both times get the same value, and the text differs from job to job. The status is given by name
// and turned into the model's status by test_job.
Job job_at(std::string id, std::int64_t created_at, std::string status = "queued") {
  Job job = vurn::testing::test_job(std::move(id), std::move(status));
  job.text = "text of " + job.id;
  job.created_at = created_at;
  job.updated_at = created_at;
  return job;
}

class SnapshotQueriesTest : public db_fixture::ServiceDbTest {
 protected:
  // Saves all jobs in one job on the connection and stops at the first that fails. ASSERT_TRUE
  // returns from this helper only, so after a failure the calling test still runs on.
  void store(std::vector<Job> jobs) {
    auto saved = on_db([jobs = std::move(jobs)](sqlite::Connection& c) -> Result<void> {
      for (const Job& job : jobs) {
        if (auto ok = db_jobs::save_job(c, job); !ok) return ok;
      }
      return {};
    });
    ASSERT_TRUE(saved) << saved.error().message();
  }
  // The row repeats id, source_id and created_at beside the JSON of the whole record; both are
  // filled from the same object so that they agree.
  void add_event(std::string id, std::int64_t created_at) {
    EventRecord e;
    e.id = std::move(id);
    e.source_id = "src";
    e.source_kind = "webhook";
    e.priority = "normal";
    e.sensitivity = "normal";
    e.created_at = created_at;
    auto done = on_db([e](sqlite::Connection& c) {
      return c.execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,?2,?3,?4)", e.id, e.source_id,
                       e.created_at, json::to_text(e));
    });
    ASSERT_TRUE(done) << done.error().message();
  }
  // The counts of one body run at `now`, with the statements it ran.
  JobCounts counted(std::int64_t now, std::vector<std::string>* statements = nullptr) {
    SnapshotCache* cache = &db().snapshot_cache();
    auto body = [cache, now, statements](sqlite::Connection& c) -> Result<JobCounts> {
      StatementTrace trace;
      // The trace is installed and removed inside the same job, so it records the count's
      // statements and not those of the helpers around it.
      sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, &StatementTrace::record, &trace);
      auto counts = job_snapshot_body(c, *cache, now);
      // Must come before the return: the connection outlives this job, while the trace object is a
      // local, and a later statement would write into a dead one.
      sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
      if (statements) *statements = trace.sql;
      return counts;
    };
    auto counts = on_db(std::move(body));
    EXPECT_TRUE(counts) << counts.error().message();
    // A function that returns a value cannot use ASSERT_TRUE, so a failed count is reported above
    // and answered here with empty counts.
    return counts.value_or(JobCounts{});
  }
  // A count through the handle while `other` runs, one job after another,
  // until the count has ended; `hits` counts the jobs that answered true
  // (each is given the number so far).
  Result<JobCounts> count_beside(std::function<Result<bool>(sqlite::Connection&, int)> other, int& hits) {
    const Database& handle = db();
    // Ends the loop of other jobs. The joined run below waits for both coroutines, so without this
    // flag it would never finish.
    std::atomic<bool> counted_all{false};
    auto others = [&]() -> boost::asio::awaitable<void> {
      while (!counted_all) {
        // The number is copied into the job, so the job does not touch the counter that this
        // coroutine raises after the answer.
        auto answer = co_await handle.call([&other, n = hits](sqlite::Connection& c) { return other(c, n); });
        // A failing job ends the loop without a report; the count goes on alone, and the test
        // notices through a hit number that is too low.
        if (!answer) co_return;
        if (*answer) ++hits;
      }
    };
    auto counter = [&]() -> boost::asio::awaitable<Result<JobCounts>> {
      auto counts = co_await job_snapshot(handle);
      counted_all = true;
      co_return counts;
    };
    using namespace boost::asio::experimental::awaitable_operators;
    // The operator waits for both sides. As the second yields nothing, the result is just that of
    // the count.
    return run(counter() && others());
  }
  // Needs an "id" string in each row, since the pointer from find is used unchecked.
  std::vector<std::string> ids_of(const json::Array& rows) {
    std::vector<std::string> out;
    for (const json::Value& row : rows) out.push_back(row.find("id")->as_string());
    return out;
  }
};

// Follows the cache through three states by the statements a count runs: nothing cached, nothing
// changed, and something written.
TEST_F(SnapshotQueriesTest, CountsAreCachedUntilTheDatabaseChanges) {
  store({job_at("a", 1)});
  std::vector<std::string> first, second, third;
  const JobCounts counts = counted(kNow, &first);
  EXPECT_EQ(counts.total, 1u);
  EXPECT_EQ(counts.queued, 1u);
  EXPECT_GT(first.size(), 1u);  // the recount's statements

  // No write in between: only the data version is read.
  EXPECT_EQ(counted(kNow, &second), counts);
  EXPECT_EQ(second, std::vector<std::string>{"PRAGMA data_version"});

  // Any write through the connection counts again.
  exec("INSERT INTO meta(key,value) VALUES('unrelated','1')");
  EXPECT_EQ(counted(kNow, &third), counts);
  EXPECT_GT(third.size(), 1u);

  // Through the database handle, as the snapshot asks.
  store({job_at("b", 2, "failed")});
  auto handle = run(job_snapshot(db()));
  ASSERT_TRUE(handle) << handle.error().message();
  EXPECT_EQ(handle->total, 2u);
  EXPECT_EQ(handle->failed, 1u);
  // Both the queued and the failed job are unspoken.
  EXPECT_EQ(handle->unspoken, 2u);
}

// A write that lands in the middle of a whole count must be neither lost nor counted twice.
TEST_F(SnapshotQueriesTest, AWholeCountLetsOtherJobsRunBetweenItsSteps) {
  std::vector<Job> seeded;
  // Enough rows that the count needs more than one step; with a single step no job could run while
  // the walk is open.
  for (int i = 0; i < 2000; ++i) seeded.push_back(job_at("seed-" + std::to_string(i), i + 1));
  store(std::move(seeded));
  SnapshotCache* cache = &db().snapshot_cache();
  int between = 0;
  // Stores one more job each time it runs while the count is half read.
  auto counts = count_beside(
      [cache](sqlite::Connection& c, int n) -> Result<bool> {
        // The walk has a value only while a whole count is under way. Before and after it the job
        // answers false, so nothing is written and the number stays as it is.
        if (!cache->with_tally([](SnapshotCache::Tallied& t) { return t.walk.has_value(); })) return false;
        // The number rises only after a job that answered true, so each id is new. A repeated id
        // would replace a job and the total below would not match.
        if (auto ok = db_jobs::save_job(c, job_at("between-" + std::to_string(n), 5000 + n)); !ok) {
          return std::unexpected(ok.error());
        }
        return true;
      },
      between);
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_GT(between, 0);
  // The jobs written between the steps are counted too.
  EXPECT_EQ(counts->total, 2000u + static_cast<unsigned>(between));
  EXPECT_EQ(counts->queued, counts->total);
  EXPECT_EQ(counted(kNow), *counts);
}

// Hidden jobs (briefed, deleted) before the shown ones: the whole count
// steps through them as through shown ones, and other jobs run meanwhile.
TEST_F(SnapshotQueriesTest, AWholeCountStepsThroughHiddenJobsAsThroughShownOnes) {
  constexpr int kHidden = 2000;
  std::vector<Job> seeded;
  for (int i = 0; i < kHidden; ++i) {
    Job job = job_at("hidden-" + std::to_string(i), i + 1, "completed");
    job.deleted = true;
    seeded.push_back(std::move(job));
  }
  // Stored after the hidden ones, so they get the higher rowids and the walk meets the hidden run
  // first.
  for (int i = 0; i < 10; ++i) seeded.push_back(job_at("shown-" + std::to_string(i), kHidden + i + 1));
  store(std::move(seeded));
  // The end of the hidden run, in the unit the walk position uses.
  const std::int64_t last_hidden = query<std::int64_t>("SELECT max(rowid) FROM jobs WHERE id LIKE 'hidden-%'");
  SnapshotCache* cache = &db().snapshot_cache();
  int turns = 0;  // the other jobs run while the count was inside the hidden run
  auto counts = count_beside(
      [cache, last_hidden](sqlite::Connection&, int) -> Result<bool> {
        return cache->with_tally([&](SnapshotCache::Tallied& t) {
          // Both bounds are strict: position 0 means that no row has been read yet, and at
          // last_hidden the run is already behind. A turn therefore counts only when the step
          // before it stopped among hidden rows.
          return t.walk.has_value() && t.walk->after_rowid > 0 && t.walk->after_rowid < last_hidden;
        });
      },
      turns);
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_EQ(counts->total, 10u);
  EXPECT_GE(turns, 5) << "the hidden run was read in one step";
  EXPECT_EQ(counted(kNow), *counts);
}

// Many jobs changed since the last count (a long build's members) are
// counted a part at a time, with other jobs run between the parts.
TEST_F(SnapshotQueriesTest, ManyChangesSinceTheLastCountAreCountedInSteps) {
  constexpr int kJobs = 3000;
  std::vector<Job> seeded;
  for (int i = 0; i < kJobs; ++i) seeded.push_back(job_at("job-" + std::to_string(i), i + 1));
  store(seeded);
  // This first count reads all jobs, so the next one has just the changes to read. It is an ASSERT
  // because the rest means nothing without that start.
  ASSERT_EQ(counted(kNow).queued, static_cast<std::uint64_t>(kJobs));
  // Saving each job again with a new status leaves 3000 changes to count.
  for (Job& job : seeded) job.status = domain::model::JobStatus::completed;
  store(std::move(seeded));
  SnapshotCache* cache = &db().snapshot_cache();
  int turns = 0;  // the other jobs run while changes were still to be counted
  auto counts = count_beside(
      [cache](sqlite::Connection&, int) -> Result<bool> {
        // Asks whether the reader for the counts still has changes to take in. Other readers of
        // the log have no part in the answer.
        return cache->changes()->any(JobChangeLog::Reader::kCounts);
      },
      turns);
  ASSERT_TRUE(counts) << counts.error().message();
  // Completed jobs stay in the total and leave the queued number, so the changes must move jobs
  // between counters and not add them again.
  EXPECT_EQ(counts->total, static_cast<std::uint64_t>(kJobs));
  EXPECT_EQ(counts->queued, 0u);
  EXPECT_GE(turns, 3) << "the changes were counted in one step";
  EXPECT_EQ(counted(kNow), *counts);
}

// Jobs that list many events each (briefings) cost a step their events'
// reads too: far fewer of them than of single-event jobs are read in one
// step, by the whole count and by the count of their changes, though no
// other job waits.
TEST_F(SnapshotQueriesTest, JobsThatListManyEventsAreCountedInSteps) {
  constexpr int kJobs = 60;  // fewer than a step of rows or of changes
  std::vector<Job> seeded;
  for (int i = 0; i < kJobs; ++i) {
    Job job = job_at("briefing-" + std::to_string(i), i + 1);
    // Each job lists 60 events, 3600 in all, with ids that differ between jobs. The test adds no
    // records for them.
    for (int e = 0; e < 60; ++e) job.event_ids.push_back("event-" + std::to_string(i) + "-" + std::to_string(e));
    seeded.push_back(std::move(job));
  }
  SnapshotCache* cache = &db().snapshot_cache();
  // Counts the steps until an answer comes. All of them run in one job on the connection, so a
  // step that ends early does so by its own measure of work and not because another job waits.
  const auto stepped = [&]() -> std::pair<int, JobCounts> {
    auto steps = on_db([cache](sqlite::Connection& c) -> Result<std::pair<int, JobCounts>> {
      for (int step = 1;; ++step) {
        auto counts = job_snapshot_step(c, *cache, kNow);
        if (!counts) return std::unexpected(counts.error());
        // A step has three outcomes: an error, an empty optional when more is left to do, or the
        // finished counts, which is why there are two dereferences.
        if (*counts) return std::pair{step, **counts};
      }
    });
    EXPECT_TRUE(steps) << steps.error().message();
    return steps.value_or(std::pair{0, JobCounts{}});
  };
  store(seeded);
  const auto [whole_steps, whole] = stepped();
  EXPECT_GE(whole_steps, 2) << "the whole count read them in one step";
  EXPECT_EQ(whole.queued, static_cast<std::uint64_t>(kJobs));
  // The jobs keep their events, so the second round costs the same reads, now through the change
  // log.
  for (Job& job : seeded) job.status = domain::model::JobStatus::failed;
  store(std::move(seeded));
  const auto [changed_steps, changed] = stepped();
  EXPECT_GE(changed_steps, 2) << "the changes were counted in one step";
  EXPECT_EQ(changed.failed, static_cast<std::uint64_t>(kJobs));
  EXPECT_EQ(changed.queued, 0u);
  EXPECT_EQ(counted(kNow), changed);
}

// After a start, the counters answer before the first whole count has
// ended, as the last whole count kept them; the count then ends in steps
// and says that it corrected them.
TEST_F(SnapshotQueriesTest, AStartAnswersFromTheKeptTotalAndTheOpenJobsUntilItsCountEnds) {
  const auto jobs = [](const std::string& prefix, int count, const std::string& status) {
    std::vector<Job> out;
    for (int i = 0; i < count; ++i) out.push_back(job_at(prefix + std::to_string(i), i + 1, status));
    return out;
  };
  store(jobs("done-", 250, "completed"));
  store(jobs("waiting-", 3, "queued"));
  store(jobs("failed-", 1, "failed"));
  // Stops the database and opens the same directory again, which gives an empty cache over the
  // stored data. If jobs are given, a second Database writes them in between and is shut down
  // without being asked for counts, so the total kept in the file does not include them. The
  // handle must be shut down and dropped before another one opens the directory.
  const auto restart = [&](std::vector<Job> written_while_stopped) {
    ASSERT_TRUE(run(Database::shutdown(std::move(*db_))));
    db_.reset();
    if (!written_while_stopped.empty()) {
      auto other = Database::open(dir_.path(), clock_);
      ASSERT_TRUE(other) << other.error().message();
      auto saved = run(other->call([jobs = std::move(written_while_stopped)](sqlite::Connection& c) -> Result<void> {
        for (const Job& job : jobs) {
          if (auto ok = db_jobs::save_job(c, job); !ok) return ok;
        }
        return {};
      }));
      ASSERT_TRUE(saved) << saved.error().message();
      ASSERT_TRUE(run(Database::shutdown(std::move(*other))));
    }
    auto opened = Database::open(dir_.path(), clock_);
    ASSERT_TRUE(opened) << opened.error().message();
    db_.emplace(std::move(*opened));
  };
  // Tells whether a whole count has begun and not ended, which is how the tests know that an
  // answer came early.
  const auto walking = [&] {
    return db().snapshot_cache().with_tally([](SnapshotCache::Tallied& t) { return t.walk.has_value(); });
  };

  // The first run has no kept total: its first counters wait for the count.
  auto first = run(job_snapshot(db()));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->total, 254u);
  EXPECT_EQ(first->queued, 3u);
  EXPECT_EQ(first->failed, 1u);
  auto settled = run(settle_job_counts(db()));
  ASSERT_TRUE(settled) << settled.error().message();
  // No early answer was given in this run, so there was none to correct.
  EXPECT_FALSE(*settled);

  struct Case {
    const char* what;
    std::vector<Job> written_while_stopped;
    // The early numbers are those answered while the count still walks, the others those after it
    // has ended.
    std::uint64_t early_total, early_queued, total, queued;
  };
  const Case cases[] = {
      {"nothing changed", {}, 254, 3, 254, 3},
      // Seen once counted.
      {"jobs written while stopped", [&] {
         // 40 completed jobs and one queued: the total goes from 254 to 295 and the queued number
         // from 3 to 4, but the early answer still shows the old ones.
         auto more = jobs("later-", 40, "completed");
         more.push_back(job_at("new-open", 9000, "queued"));
         return more;
       }(), 254, 3, 295, 4},
  };
  // The order matters: each case goes on with the database the one before it left, and the part
  // after the loop starts from the 295 jobs of the last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart(c.written_while_stopped);
    auto early = run(job_snapshot(db()));
    ASSERT_TRUE(early) << early.error().message();
    EXPECT_TRUE(walking()) << "answered only once the whole count ended";
    EXPECT_EQ(early->total, c.early_total);
    EXPECT_EQ(early->queued, c.early_queued);
    EXPECT_EQ(early->failed, 1u);
    // The open jobs are the queued ones and the one that failed.
    EXPECT_EQ(early->active, c.early_queued + 1);
    auto corrected = run(settle_job_counts(db()));
    ASSERT_TRUE(corrected) << corrected.error().message();
    // True in the case without changes as well: it says that a whole count has taken the place of
    // an early answer, not that the numbers differ.
    EXPECT_TRUE(*corrected);
    EXPECT_FALSE(walking());
    auto exact = run(job_snapshot(db()));
    ASSERT_TRUE(exact) << exact.error().message();
    EXPECT_EQ(exact->total, c.total);
    EXPECT_EQ(exact->queued, c.queued);
    EXPECT_EQ(counted(kNow), *exact);
  }

  // Jobs written while the count walks are counted after its walk, in steps
  // of their own: until they are, its counters are not answered either.
  restart({});
  SnapshotCache* cache = &db().snapshot_cache();
  // Drops the counts a step may return, since the loop below looks at the walk and not at the
  // answer.
  const auto step = [&] {
    auto stepped = on_db([cache](sqlite::Connection& c) { return job_snapshot_step(c, *cache, kNow); });
    ASSERT_TRUE(stepped) << stepped.error().message();
  };
  step();
  // One step must leave the walk open, or the burst would be written after the count and prove
  // nothing.
  ASSERT_TRUE(walking());
  store(jobs("burst-", 4200, "queued"));  // more than two steps of changes
  while (walking()) step();
  auto early = run(job_snapshot(db()));
  ASSERT_TRUE(early) << early.error().message();
  // The walk is over here but the 4200 changes are not counted, so the answer is still the total
  // kept from before the restart.
  EXPECT_EQ(early->total, 295u) << "answered only once the changes were counted";
  auto corrected = run(settle_job_counts(db()));
  ASSERT_TRUE(corrected) << corrected.error().message();
  EXPECT_TRUE(*corrected);
  EXPECT_EQ(counted(kNow).total, 295u + 4200u);
}

// An expiry changes the counts without any write, so the cache has to hold the time at which it
// stops being right.
TEST_F(SnapshotQueriesTest, AnExpiringJobKeepsTheCacheUntilItExpires) {
  Job expiring = job_at("a", 1);
  expiring.expires_at = kNow + 10'000;
  store({expiring});
  const JobCounts before = counted(kNow);
  EXPECT_EQ(before.next_expiry, kNow + 10'000);
  EXPECT_EQ(before.active, 1u);
  EXPECT_EQ(before.queued, 1u);

  std::vector<std::string> statements;
  EXPECT_EQ(counted(kNow + 9'999, &statements), before);
  // One millisecond before the expiry the cached counts still answer, with a single statement.
  EXPECT_EQ(statements.size(), 1u);

  // A job is expired at exactly its expires_at, not one millisecond later. It stays in the total
  // but leaves the active, queued and unspoken numbers, and no later expiry is left to wait for.
  const JobCounts after = counted(kNow + 10'000, &statements);
  EXPECT_GT(statements.size(), 1u);
  EXPECT_EQ(after.total, 1u);
  EXPECT_EQ(after.active, 0u);
  EXPECT_EQ(after.queued, 0u);
  EXPECT_EQ(after.unspoken, 0u);
  EXPECT_EQ(after.next_expiry, std::nullopt);
}

// A second whole count (every job marked, as after a rollback) takes over
// from the first: a job gone since counts nowhere, nor one that expired in
// between; the others count as before, and its tally goes on with time.
TEST_F(SnapshotQueriesTest, AWholeCountAgainTakesOverWithTheExpiriesAsTheyStand) {
  Job sooner = job_at("sooner", 1);
  sooner.expires_at = kNow + 5;
  Job later = job_at("later", 2);
  later.expires_at = kNow + 50;
  store({sooner, later, job_at("gone", 3), job_at("done", 4, "completed")});
  const JobCounts first = counted(kNow);
  EXPECT_EQ(first.total, 4u);
  // "sooner", "later" and "gone" are queued; "done" is in the total alone.
  EXPECT_EQ(first.active, 3u);
  EXPECT_EQ(first.next_expiry, kNow + 5);

  exec("DELETE FROM jobs WHERE id='gone'");
  // Makes the next count a whole one, though the cache already holds a tally from the first.
  db().snapshot_cache().changes()->mark_all();
  // At this time "sooner", due at +5, has expired: it stays in the total with "later" and "done",
  // and "later" is the one active job.
  const JobCounts second = counted(kNow + 10);
  EXPECT_EQ(second.total, 3u);
  EXPECT_EQ(second.active, 1u);
  EXPECT_EQ(second.queued, 1u);
  EXPECT_EQ(second.next_expiry, kNow + 50);

  // Nothing was written since the second count, so this drop comes from time alone and shows that
  // the new tally knows its expiries.
  const JobCounts third = counted(kNow + 50);
  EXPECT_EQ(third.total, 3u);
  EXPECT_EQ(third.active, 0u);
  EXPECT_EQ(third.next_expiry, std::nullopt);
}

// Needs no database: it feeds single jobs to JobCounts::add. In the table, statuses before
// playback count as queued, "waiting" is active but not unspoken, and a finished, handled or
// archived job is in the total only.
TEST(JobCountsTest, EachStatusAndFlagCountsWhereItBelongs) {
  struct Case {
    const char* status;
    bool handled;
    bool archived;
    std::uint64_t active, unspoken, queued, failed, interrupted;
  };
  const Case cases[] = {
      {"pending_summary", false, false, 1, 1, 1, 0, 0},
      {"queued", false, false, 1, 1, 1, 0, 0},
      {"synthesizing", false, false, 1, 1, 1, 0, 0},
      {"playing", false, false, 1, 1, 0, 0, 0},
      {"paused", false, false, 1, 1, 0, 0, 0},
      {"failed", false, false, 1, 1, 0, 1, 0},
      {"interrupted", false, false, 1, 1, 0, 0, 1},
      {"waiting", false, false, 1, 0, 0, 0, 0},
      {"completed", false, false, 0, 0, 0, 0, 0},
      {"cancelled", false, false, 0, 0, 0, 0, 0},
      {"skipped", false, false, 0, 0, 0, 0, 0},
      {"expired", false, false, 0, 0, 0, 0, 0},
      {"queued", true, false, 0, 0, 0, 0, 0},
      {"failed", false, true, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + (c.handled ? " handled" : "") + (c.archived ? " archived" : ""));
    Job job = job_at("j", 1, c.status);
    job.handled = c.handled;
    job.archived = c.archived;
    // Fresh for each case, as add sums up.
    JobCounts counts;
    counts.add(job, kNow);
    EXPECT_EQ(counts.total, 1u);
    EXPECT_EQ(counts.active, c.active);
    EXPECT_EQ(counts.unspoken, c.unspoken);
    EXPECT_EQ(counts.queued, c.queued);
    EXPECT_EQ(counts.failed, c.failed);
    EXPECT_EQ(counts.interrupted, c.interrupted);
  }
  // An expired expiry stops the count; the earliest future one is kept.
  JobCounts counts;
  Job past = job_at("p", 1);
  past.expires_at = kNow;
  Job later = job_at("l", 1);
  later.expires_at = kNow + 50;
  Job sooner = job_at("s", 1);
  sooner.expires_at = kNow + 5;
  // "past" expires at exactly the given time and counts as expired. "later" comes before "sooner",
  // so the kept expiry has to move from +50 down to +5; keeping the first one seen would fail.
  for (const Job& job : {past, later, sooner}) counts.add(job, kNow);
  EXPECT_EQ(counts.total, 3u);
  EXPECT_EQ(counts.active, 2u);
  EXPECT_EQ(counts.next_expiry, kNow + 5);
}

// One job for each reason to be left out, beside two that count.
TEST_F(SnapshotQueriesTest, DeletedReplaysBriefingOriginalsAndHiddenJobsCountNowhere) {
  Job visible = job_at("visible", 5);
  Job deleted = job_at("deleted", 4);
  deleted.deleted = true;
  Job replay = job_at("replay", 3);
  replay.replay_of = "visible";
  Job original = job_at("original", 2);
  Job briefing = job_at("briefing", 1, "completed");
  Job hidden = job_at("hidden", 6);
  EventRecord mail;
  mail.id = "ev-hidden";
  mail.source_id = "src";
  mail.source_kind = "mail";
  mail.mail_identity = "key-hidden";
  mail.priority = "normal";
  mail.sensitivity = "normal";
  auto added = on_db([mail](sqlite::Connection& c) {
    return c.execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,?2,?3,?4)", mail.id, mail.source_id,
                     mail.created_at, json::to_text(mail));
  });
  ASSERT_TRUE(added) << added.error().message();
  // What hides this job is a chain: its event carries the mail identity key-hidden, and the
  // visibility row stored below has the same key.
  hidden.event_ids = {mail.id};
  store({visible, deleted, replay, original, briefing, hidden});
  // Written after the jobs, so the counts must go by these tables and not just by the job rows as
  // saved.
  exec("INSERT INTO briefing_members VALUES('briefing','original','ep',0);"
       "INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES('key-hidden','a','INBOX',1,1);"
       "INSERT INTO mail_visibility VALUES('key-hidden','promotion')");

  const JobCounts counts = counted(kNow);
  EXPECT_EQ(counts.total, 2u);  // visible and the briefing itself
  // The briefing is completed, so just "visible" is active.
  EXPECT_EQ(counts.active, 1u);
  EXPECT_EQ(counts.queued, 1u);

  auto jobs = run(snapshot_visible_jobs(db()));
  ASSERT_TRUE(jobs) << jobs.error().message();
  std::vector<std::string> ids;
  for (const Job& job : *jobs) ids.push_back(job.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"visible", "briefing"}));

  auto rows = run(snapshot_message_rows(db(), {"hidden", "original", "replay", "deleted"}));
  ASSERT_TRUE(rows) << rows.error().message();
  // Rows asked for by id are less strict than the list: an original and a replay still yield a
  // row, a deleted job and one hidden by its mail do not.
  EXPECT_EQ(ids_of(*rows), (std::vector<std::string>{"original", "replay"}));
}

// Originals that join a briefing count nowhere from then on, whatever their
// rows say: the count of their changes drops them unread, however often
// their rows change before or after they join. One whose membership ends is
// read and counted again.
TEST_F(SnapshotQueriesTest, OriginalsThatJoinABriefingLeaveTheCountersUnread) {
  std::vector<Job> originals;
  for (int i = 0; i < 40; ++i) originals.push_back(job_at("original-" + std::to_string(i), i + 1));
  store(originals);
  store({job_at("briefing", 100)});
  ASSERT_EQ(counted(kNow).total, 41u);
  // Saves all originals with a new text, which puts a change for each into the log. It is called
  // before and after they join, so both orders of change and membership are covered.
  const auto joined_again = [&](const std::string& text) {
    for (Job& job : originals) job.text = text;
    store(originals);
  };
  joined_again("before joining");
  std::string members;
  for (const Job& job : originals) members += "INSERT INTO briefing_members VALUES('briefing','" + job.id + "','ep',0);";
  exec(members);
  joined_again("after joining");
  std::vector<std::string> statements;
  const JobCounts joined = counted(kNow, &statements);
  EXPECT_EQ(joined.total, 1u);
  EXPECT_EQ(joined.queued, 1u);
  // Matches the text of the query that reads one job by id. If that query is reworded the number
  // falls to 0 and the test fails, so it cannot pass by matching nothing.
  const auto job_reads = std::count_if(statements.begin(), statements.end(), [](const std::string& sql) {
    return sql.find("FROM jobs WHERE id=") != std::string::npos;
  });
  EXPECT_EQ(job_reads, 1) << "the members were read, not only the briefing";

  exec("DELETE FROM briefing_members WHERE original_job_id='original-7'");
  const JobCounts left = counted(kNow);
  // The briefing and original-7, which is read again because its membership ended, not because its
  // own row changed.
  EXPECT_EQ(left.total, 2u);
  EXPECT_EQ(left.queued, 2u);
  // One statement ends a membership and starts another, so both ids must be counted again: with
  // just the old one noticed the total would be 3, with just the new one 1.
  exec("UPDATE briefing_members SET original_job_id='original-7' WHERE original_job_id='original-8'");
  EXPECT_EQ(counted(kNow).total, 2u);  // original-8 left, original-7 joined again
}

TEST_F(SnapshotQueriesTest, MessageRowsKeepTheGivenOrderAndSkipWhatYieldsNoRow) {
  Job deleted = job_at("deleted", 1);
  deleted.deleted = true;
  store({job_at("valid", 2), deleted, job_at("other", 3)});
  // An unknown and a deleted id are left out without an error and without an empty place in the
  // result.
  auto one = run(snapshot_message_rows(db(), {"unknown", "deleted", "valid"}));
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(ids_of(*one), std::vector<std::string>{"valid"});
  // "other" is the newer job, so an order by time would turn the two round.
  auto ordered = run(snapshot_message_rows(db(), {"valid", "other"}));
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ids_of(*ordered), (std::vector<std::string>{"valid", "other"}));
  // A list row, not the job: no event list or original text.
  EXPECT_EQ(ordered->front().find("event_ids"), nullptr);
  EXPECT_EQ(ordered->front().find("original_text"), nullptr);
  EXPECT_NE(ordered->front().find("preview"), nullptr);
}

TEST_F(SnapshotQueriesTest, VisibleJobsComeNewestFirstWithTheirPlaybackHistory) {
  // Stored out of order, so the order of the result must come from created_at and not from the
  // rows.
  store({job_at("old", 10, "completed"), job_at("new", 30), job_at("mid", 20, "completed")});
  exec("INSERT INTO playback_runs VALUES('r1','mid','mid','k',1,1000,NULL);"
       "INSERT INTO playback_runs VALUES('r2','mid','mid','k2',2,2000,NULL)");
  auto jobs = run(snapshot_visible_jobs(db()));
  ASSERT_TRUE(jobs) << jobs.error().message();
  ASSERT_EQ(jobs->size(), 3u);
  EXPECT_EQ((*jobs)[0].id, "new");
  EXPECT_EQ((*jobs)[1].id, "mid");
  EXPECT_EQ((*jobs)[2].id, "old");
  EXPECT_EQ((*jobs)[1].playback_history.successes, 2u);
  // The newest completion comes first, against the order in which the runs were inserted.
  EXPECT_EQ((*jobs)[1].playback_history.completed_times, (std::vector<std::int64_t>{2000, 1000}));
  EXPECT_EQ((*jobs)[0].playback_history.successes, 0u);
}

TEST_F(SnapshotQueriesTest, EventsOfChosenJobsAreThoseOfThatJobsOnlyNewestFirst) {
  for (auto [id, at] : std::vector<std::pair<std::string, std::int64_t>>{
           {"e1", 1}, {"e2", 3}, {"e3", 2}, {"e4", 4}, {"e5", 5}}) {
    add_event(id, at);
  }
  Job a = job_at("a", 1);
  a.event_ids = {"e1", "e2"};
  Job b = job_at("b", 2);
  // Shares e2 with job "a", so the query has to answer it once.
  b.event_ids = {"e3", "e2"};
  Job c = job_at("c", 3);
  c.event_ids = {"e4"};
  Job gone = job_at("gone", 4);
  gone.deleted = true;
  gone.event_ids = {"e5"};
  store({a, b, c, gone});
  auto names = [](const std::vector<EventRecord>& events) {
    std::vector<std::string> out;
    for (const EventRecord& e : events) out.push_back(e.id);
    return out;
  };
  auto chosen = run(events_of_jobs(db(), {"a", "b", "gone", "unknown"}));
  ASSERT_TRUE(chosen) << chosen.error().message();
  // By creation time e2 has 3, e3 has 2 and e1 has 1. The event of the deleted job is missing
  // although that job was asked for, and the unknown id adds nothing.
  EXPECT_EQ(names(*chosen), (std::vector<std::string>{"e2", "e3", "e1"}));
  // An empty choice means no events, not the events of all jobs.
  auto none = run(events_of_jobs(db(), {}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto every = run(db_jobs::snapshot_events(db()));
  ASSERT_TRUE(every);
  // e5 is the newest event, but the one job that lists it is deleted.
  EXPECT_EQ(names(*every), (std::vector<std::string>{"e4", "e2", "e3", "e1"}));
}

TEST_F(SnapshotQueriesTest, RecentRunsAreTheHundredNewestAndTheLatestHasNoOutput) {
  auto body = [](sqlite::Connection& c) -> Result<void> {
    for (int i = 0; i < 103; ++i) {
      domain::model::AutomationRun r;
      // Padded to three digits, because ids compare as text: without the zeros "run-99" would sort
      // after "run-102".
      r.id = "run-" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i);
      r.output = "output " + std::to_string(i);
      // Two runs share each creation time; the greater id comes first.
      auto done = c.execute("INSERT INTO automation_runs(id,created_at,data) VALUES(?1,?2,?3)", r.id,
                            std::int64_t{i / 2}, json::to_text(r));
      if (!done) return std::unexpected(done.error());
    }
    return {};
  };
  ASSERT_TRUE(on_db(std::move(body)));
  auto recent = run(db_automation::recent_automation_runs(db()));
  ASSERT_TRUE(recent) << recent.error().message();
  ASSERT_EQ(recent->size(), 100u);
  EXPECT_EQ(recent->front().id, "run-102");
  EXPECT_EQ((*recent)[1].id, "run-101");
  EXPECT_EQ((*recent)[2].id, "run-100");
  // The limit drops runs 000 to 002. Runs 002 and 003 share creation time 1, so the cut falls
  // inside a pair and the id decides which of them stays.
  EXPECT_EQ(recent->back().id, "run-003");
  EXPECT_EQ(recent->front().output, "output 102");
  auto latest = run(db_automation::latest_automation_run(db()));
  ASSERT_TRUE(latest);
  ASSERT_EQ(latest->size(), 1u);
  EXPECT_EQ(latest->front().id, "run-102");
  // The same run keeps its output in the list above; only the query for the latest leaves it
  // empty.
  EXPECT_EQ(latest->front().output, "");

  exec("DELETE FROM automation_runs");
  auto empty = run(db_automation::latest_automation_run(db()));
  ASSERT_TRUE(empty);
  // A table without runs gives an empty list and no error.
  EXPECT_TRUE(empty->empty());
  // One corrupt record fails the list instead of shortening it.
  exec("INSERT INTO automation_runs VALUES('bad',1,'{')");
  EXPECT_FALSE(run(db_automation::recent_automation_runs(db())));
}

}  // namespace
}  // namespace vurn::storage::db_messages
