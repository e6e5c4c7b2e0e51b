/*
 * Tests the upkeep and the reads of the summary worker: the sweep that expires and re-arms jobs,
 * the settling of stale mail reloads, the work list, the paged walk over due jobs, the parking of
 * jobs and the quiet time. Rows that must stay are compared as raw text, rows that must change as
 * whole jobs. Several tests hold one operation against another, such as the walk against the work
 * list or parking together against parking alone. Query plans are checked too, so that a changed
 * statement or index cannot quietly turn a read into a table scan.
 */
#include "storage/stores/jobs/summary_queue.h"

#include "storage/sqlite/engine.h"
#include "storage/sqlite/text_rows.h"
#include "storage/stores/jobs/job_fixture.h"
#include "storage/stores/mail/live_decisions.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using job_testing::make_job;

constexpr std::int64_t kNow = 1781524800000;

class SummaryQueueTest : public job_testing::JobStoreTest {
 protected:
  // Tells whether the sweep changed anything. After an error the expectation has already failed,
  // and false lets the test run on.
  bool sweep() {
    auto changed = sweep_summary_retries_body(db(), kNow);
    EXPECT_TRUE(changed.has_value()) << changed.error().message();
    return changed.value_or(false);
  }
  // Keeps the order of the list, so comparing the result checks the sorting as well as the
  // selection.
  std::vector<std::string> work_list() {
    auto jobs = summary_jobs_body(db(), kNow);
    EXPECT_TRUE(jobs.has_value()) << (jobs ? "" : jobs.error().message());
    std::vector<std::string> ids;
    for (const Job& job : jobs.value_or(std::vector<Job>{})) ids.push_back(job.id);
    return ids;
  }
  // The steps of the statement's query plan, each ended by ';'.
  std::string plan_steps(const std::string& sql) {
    // Column 3, counted from zero, is the text of a step in SQLite's EXPLAIN QUERY PLAN; the
    // columns before it are numbers.
    auto plan = sqlite::query_column_texts(db(), "EXPLAIN QUERY PLAN " + sql, 3);
    EXPECT_TRUE(plan) << plan.error().message();
    std::string steps;
    for (const std::string& step : plan.value_or(std::vector<std::string>{})) steps += step + ";";
    return steps;
  }
  // The batch has the id 'j', the same as the job in the tests, which is how the sweep can take
  // the expiry of the batch's member for that job. The batch is also in state collecting, which
  // the quiet-time test relies on.
  void add_batch_member_expiring(std::int64_t at) {
    exec("INSERT INTO external_batches(id,source_id,state,first_at,last_at,due_at,source_json,priority,"
         "request_count) VALUES('j','src','collecting',0,0,0,'{}','normal',1)");
    exec("INSERT INTO external_batch_members(batch_id,event_id,content_hash,repetitions,expires_at) "
         "VALUES('j','e','h1',1," + std::to_string(at) + ")");
  }
};

// The shape the sweep may re-arm: failed through an invalid answer. The number of attempts
// decides: with 1 or 2 the job gets another try, with 3 it stays failed. The start time is set so
// that its clearing can be seen.
Job failed_invalid(std::uint32_t attempts) {
  Job job = make_job("j", "failed");
  job.error = "bad answer";
  job.wait_reason = "summary_retry_exhausted";
  job.summary_retry.failure_kind = "invalid_response";
  job.summary_retry.attempts = attempts;
  job.summary_retry.started_at = 5;
  return job;
}

TEST_F(SummaryQueueTest, SweepExpiresAndReArmsAsEachJobNeeds) {
  struct Case {
    const char* name;
    std::function<Job()> job;
    std::function<void(Job&)> after;  // null: the row stays byte for byte
  };
  const auto expired = [](Job& j) { j.status = "expired"; j.wait_reason.reset(); j.updated_at = kNow; };
  // Expiry takes failed and interrupted jobs whose expires_at is at or before now, archived ones
  // included, but not handled ones. Re-arming is stricter and leaves archived jobs alone. The
  // cases at kNow and kNow + 1 show that the limit itself counts as expired.
  const std::vector<Case> table = {
      {"invalid answer after 2 attempts is re-armed", [] { return failed_invalid(2); },
       [](Job& j) {
         j.status = "pending_summary";
         // The attempts are left as they are, so the next claim is the third and last one.
         j.summary_retry.started_at.reset();
         j.wait_reason = "summary_retry_scheduled";
         // Re-arming waits 30 000 ms even after two attempts, where a timed-out second attempt
         // waits 120 000 ms.
         j.ready_at = kNow + 30000;
         j.updated_at = kNow;
       }},
      {"invalid answer after 3 attempts stays failed", [] { return failed_invalid(3); }, nullptr},
      {"timeout stays failed",
       [] { Job j = failed_invalid(1); j.summary_retry.failure_kind = "timeout"; return j; }, nullptr},
      {"archived invalid answer is not re-armed",
       [] { Job j = failed_invalid(1); j.archived = true; return j; }, nullptr},
      {"archived failed job past its expiry expires",
       [] { Job j = failed_invalid(1); j.archived = true; j.expires_at = kNow - 1; return j; }, expired},
      {"interrupted job expiring now expires",
       [] { Job j = make_job("j", "interrupted"); j.wait_reason = "w"; j.expires_at = kNow; return j; },
       expired},
      {"interrupted job expiring a millisecond later stays",
       [] { Job j = make_job("j", "interrupted"); j.expires_at = kNow + 1; return j; }, nullptr},
      {"interrupted job without expiry is not selected",
       [] { Job j = make_job("j", "interrupted"); j.archived = true; return j; }, nullptr},
      {"queued job past its expiry stays",
       [] { Job j = make_job("j"); j.expires_at = kNow - 1; return j; }, nullptr},
      {"handled failed job past its expiry stays",
       [] { Job j = failed_invalid(1); j.handled = true; j.expires_at = kNow - 1; return j; }, nullptr},
      {"webhook batch expires with its members",
       [this] {
         // The job has no expiry of its own. The sweep takes it from the member, finds it 10 ms
         // past, and also writes it into the job.
         add_batch_member_expiring(kNow - 10);
         Job j = make_job("j", "interrupted");
         j.kind = "webhook_batch";
         return j;
       },
       [&](Job& j) { expired(j); j.expires_at = kNow - 10; }},
      {"queued mail job still being classified goes back to its summary",
       [this] {
         Job j = mail_job("j", "queued", "m-undecided", 1);
         exec("INSERT INTO live_mail_decisions VALUES('m-undecided','processing',0,0)");
         // Everything from here to the attempts is a trace of the earlier summary and has to be
         // gone after the sweep.
         j.error = "e";
         j.wait_reason = "w";
         j.speech.parts = {{"一", "k", false}};
         j.summary_retry.attempts = 2;
         store(j);
         return j;
       },
       [](Job& j) {
         // The job starts over: no text, no speech, no attempts counted, and due at once rather
         // than after a retry delay.
         j.status = "pending_summary";
         j.text.clear();
         j.speech = {};
         j.summary_retry = {};
         j.wait_reason = "summary_retry_requested";
         j.ready_at = kNow;
         j.error.reset();
         j.updated_at = kNow;
       }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // Must come before c.job(), since some cases add batch or decision rows of their own while
    // building the job.
    exec("DELETE FROM jobs; DELETE FROM external_batches; DELETE FROM live_mail_decisions");
    Job job = c.job();
    store(job);
    const std::string before = data("j");
    // The returned flag has to agree with the rows: true exactly for the cases that expect a
    // change.
    EXPECT_EQ(sweep(), c.after != nullptr);
    if (!c.after) {
      EXPECT_EQ(data("j"), before);
      continue;
    }
    c.after(job);
    EXPECT_EQ(stored("j"), job);
  }
}

// The queued jobs the sweep sends back are those the check of each queued
// job's mails finds, across decisions, ledger states and job shapes.
TEST_F(SummaryQueueTest, SweepSendsBackExactlyTheQueuedJobsOfMailsStillBeingClassified) {
  // Of these decisions, 'processing' and 'uncertain' mean that the mail is still being classified,
  // 'ordinary' that it is settled. The key m-undecided, used by job d, gets no row on purpose: a
  // mail without a decision does not send its job back.
  exec("INSERT INTO live_mail_decisions VALUES('m-processing','processing',0,0),('m-uncertain','uncertain',0,0),"
       "('m-ordinary','ordinary',0,0),('m-analysed','processing',0,0),('m-second','processing',0,0)");
  const auto mail = [this](const std::string& id, const std::string& key, std::int64_t created) {
    return mail_job(id, "queued", key, created);
  };
  mail("a", "m-processing", 1);
  mail("b", "m-uncertain", 2);
  mail("c", "m-ordinary", 3);
  mail("d", "m-undecided", 4);
  Job archived = mail("e", "m-processing", 5);
  archived.archived = true;
  store(archived);
  mail("f", "m-analysed", 6);
  // A finished analysis in the ledger outweighs the decision still marked 'processing', so job f
  // stays queued.
  exec("UPDATE mail_ledger SET analysis_state='done',analysis_json='{}' WHERE key='m-analysed'");
  store(make_job("g"));
  // The second of two events names the undecided mail.
  Job two = mail("h", "m-ordinary", 8);
  // Made only for its mail and event. Its own job is deleted, and the event id is added to job h,
  // which must be found through its second event.
  Job carrier = mail("h2", "m-second", 9);
  exec("DELETE FROM jobs WHERE id='h2'");
  two.event_ids.push_back(carrier.event_ids.front());
  store(two);
  Job waiting = mail("i", "m-processing", 10);
  waiting.status = "pending_summary";
  store(waiting);
  Job briefing = mail("j", "m-uncertain", 11);
  // The kind matters: a briefing is sent back like a plain job, while the mail_notice below is
  // left queued though its mail is undecided too.
  briefing.kind = "briefing";
  store(briefing);
  Job notice = mail("k", "m-processing", 12);
  notice.kind = "mail_notice";
  store(notice);
  Job handled = mail("l", "m-processing", 13);
  handled.handled = true;
  store(handled);

  // Each queued job checked on its own, as a full walk of the queue does.
  std::multiset<std::string> expected;
  for (const std::string& id : texts("SELECT id FROM jobs WHERE status='queued'")) {
    const Job job = stored(id);
    auto pending = db_mail::live_mail_pending_for_events(db(), job);
    ASSERT_TRUE(pending.has_value()) << pending.error().message();
    // The mail check looks only for undecided mails, so the flags that keep a job out of the sweep
    // are tested here beside it.
    if (*pending && !job.archived && !job.handled && !job.deleted) expected.insert(id);
  }
  // Pins the computed set to known ids; otherwise a check that finds nothing would agree with a
  // sweep that does nothing.
  EXPECT_EQ(expected, (std::multiset<std::string>{"a", "b", "h", "j"}));

  EXPECT_TRUE(sweep());
  EXPECT_EQ(texts("SELECT id FROM jobs WHERE json_extract(data,'$.wait_reason')='summary_retry_requested'"), expected);
  // Job i was pending before the sweep, so it appears neither here nor among the jobs sent back.
  EXPECT_EQ(texts("SELECT id FROM jobs WHERE status='queued'"),
            (std::multiset<std::string>{"c", "d", "e", "f", "g", "k", "l"}));
}

// A queued job without an undecided mail is not read: a row that cannot be
// read as a job no longer fails every pass of the summary worker.
TEST_F(SummaryQueueTest, SweepReadsNoQueuedJobItHasNoCauseToChange) {
  // Gives the sweep real work, so its true below shows that it got through with the unreadable row
  // in the table.
  store(failed_invalid(2));
  // The column says queued, but the status inside data is a number, so reading the row as a job
  // would fail.
  exec("INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('bad','src','queued',0,0,"
       "'{\"id\":\"bad\",\"status\":7}')");
  EXPECT_TRUE(sweep());
  EXPECT_EQ(stored("j").status, "pending_summary");
  // The quiet time must not read the bad row either, or the worker would fail there instead.
  auto until = summary_quiet_until_body(db(), kNow);
  ASSERT_TRUE(until.has_value()) << until.error().message();
}

TEST_F(SummaryQueueTest, AFailedSaveLeavesNoChangeOfTheSweep) {
  Job first = failed_invalid(1);
  first.id = "a";
  first.created_at = 1;
  Job second = failed_invalid(1);
  second.id = "b";
  store(first);
  store(second);
  const auto before = texts("SELECT data FROM jobs");
  // Refuses only the update of b. A change already made to a must then be rolled back with it: the
  // sweep is stored as a whole or not at all, unlike the parking of several jobs in the last test.
  // A TEMP trigger belongs to this connection and leaves the stored schema alone.
  exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON jobs WHEN NEW.id='b' BEGIN SELECT RAISE(ABORT,'refused'); "
       "END");
  auto result = sweep_summary_retries_body(db(), kNow);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "refused");
  // A transaction left open would make the next BEGIN on this connection fail.
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(texts("SELECT data FROM jobs"), before);
}

TEST_F(SummaryQueueTest, StaleMailReloadsAreSettled) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> started_at;
    bool settled;
  };
  // The lease works as it does for summary attempts: 90 000 ms old is over, one lease ahead still
  // counts as running, further ahead as lost. A reload without a start time cannot be measured and
  // is settled at once.
  const std::vector<Case> table = {
      {"started 89 999 ms ago", kNow - 89999, false},
      {"started 90 000 ms ago", kNow - 90000, true},
      {"without a start time", std::nullopt, true},
      {"a lease ahead", kNow + 90000, false},
      {"an hour ahead", kNow + 3600000, true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM jobs");
    Job job = make_job("j", "pending_summary");
    job.summary_retry.mail_reload_id = "reload";
    job.summary_retry.mail_reload_started_at = c.started_at;
    store(job);
    const std::string before = data("j");
    ASSERT_TRUE(expire_mail_reloads_body(db(), kNow).has_value());
    if (!c.settled) {
      EXPECT_EQ(data("j"), before);
      continue;
    }
    job.summary_retry.mail_reload_id.reset();
    job.summary_retry.mail_reload_started_at.reset();
    job.summary_retry.mail_reload_error = "原文重读已超时或中断，请重试";
    // This kind is not the one the sweep re-arms, so the job stays failed until someone asks
    // again.
    job.summary_retry.failure_kind = "mail_read";
    job.status = "failed";
    job.wait_reason = "summary_needs_attention";
    job.error = "原文重读失败，未发起新的 AI 请求";
    EXPECT_EQ(stored("j"), job);  // updated_at untouched
  }
}

TEST_F(SummaryQueueTest, WaitReasonChangesOnlyWhenItDiffers) {
  Job job = make_job("j");
  job.wait_reason = "等待";
  store(job);
  const std::string before = data("j");
  EXPECT_FALSE(set_wait_reason_body(db(), "j", "等待", kNow).value());
  EXPECT_EQ(data("j"), before);
  EXPECT_TRUE(set_wait_reason_body(db(), "j", std::nullopt, kNow).value());
  EXPECT_FALSE(stored("j").wait_reason);
  EXPECT_EQ(stored("j").updated_at, kNow);
  // Passing kNow + 1 would show a needless write, as updated_at would move.
  EXPECT_FALSE(set_wait_reason_body(db(), "j", std::nullopt, kNow + 1).value());
  EXPECT_EQ(stored("j").updated_at, kNow);

  store(make_job("done", "completed"));
  // An ended job refuses a wait reason with false; only the unknown id below is an error.
  EXPECT_FALSE(set_wait_reason_body(db(), "done", "x", kNow).value());
  auto missing = set_wait_reason_body(db(), "none", "x", kNow);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "任务不存在");
}

TEST_F(SummaryQueueTest, WorkListTakesInTimelineMembersWhileTheirBriefingWaits) {
  const auto add = [this](const char* id, const char* status, std::int64_t created) {
    Job job = make_job(id, status);
    job.created_at = created;
    store(job);
  };
  add("later", "pending_summary", 5);
  add("alone", "pending_summary", 1);
  add("timeline", "pending_summary", 2);
  add("timeline-parent", "pending_summary", 0);
  add("plain-member", "pending_summary", 3);
  add("plain-parent", "pending_summary", 0);
  add("queued", "queued", 0);
  // Both members wait for their summary, and so do their briefings. What sets them apart is the
  // third value: the 'timeline:1' member stays in the list, the 'ep' member is left out while its
  // briefing is listed.
  exec("INSERT INTO briefing_members VALUES('timeline-parent','timeline','timeline:1',0),"
       "('plain-parent','plain-member','ep',0)");
  // Sorted by creation time, not by order of storing. The two briefings created at 0 come out by
  // id, though timeline-parent was stored first.
  EXPECT_EQ(work_list(), (std::vector<std::string>{"plain-parent", "timeline-parent", "alone", "timeline", "later"}));

  // The handled briefing itself is still listed (the list does not look at handled), its member not.
  exec("UPDATE jobs SET data=json_set(data,'$.handled',json('true')) WHERE id='timeline-parent'");
  EXPECT_EQ(work_list(), (std::vector<std::string>{"plain-parent", "timeline-parent", "alone", "later"}));
  // Only the status column moves to queued; the status inside data still says pending_summary.
  // That the briefing leaves the list shows that the list goes by the column.
  exec("UPDATE jobs SET data=json_set(data,'$.handled',json('false')), status='queued' WHERE id='timeline-parent'");
  EXPECT_EQ(work_list(), (std::vector<std::string>{"plain-parent", "alone", "later"}));
}

TEST_F(SummaryQueueTest, OnlyALivePendingJobWithAnAttemptIsInFlight) {
  const auto in_flight = [this] { return summary_attempt_in_flight_body(db()).value(); };
  Job job = make_job("j", "pending_summary");
  store(job);
  EXPECT_FALSE(in_flight());
  job.summary_retry.attempt_id = "a";
  // Each change alone has to take the job out of flight although its attempt id is still set.
  // Otherwise a dead job would look like a running attempt for good.
  for (const auto& change : std::vector<std::function<void(Job&)>>{
           [](Job& j) { j.handled = true; }, [](Job& j) { j.deleted = true; }, [](Job& j) { j.status = "failed"; }}) {
    Job other = job;
    change(other);
    store(other);
    EXPECT_FALSE(in_flight());
  }
  store(job);
  EXPECT_TRUE(in_flight());
}

// The quiet time of the summary pass: before it the pass's own sweeps change
// nothing; at it they do (or nothing ever will without a change).
TEST_F(SummaryQueueTest, QuietUntilIsTheFirstMomentThePassWouldChangeSomething) {
  constexpr std::int64_t kLease = domain::model::kSummaryLeaseMs;
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::optional<std::int64_t> until;  // kNow: work may wait now
  };
  const auto failed_reload = [this](const char* id, std::int64_t started) {
    // Failed rather than pending, so that the end of the reload's lease is the only thing that can
    // set the quiet time.
    Job j = make_job(id, "failed");
    j.summary_retry.mail_reload_id = "reload";
    j.summary_retry.mail_reload_started_at = started;
    store(j);
  };
  // A pending job gives no time here, because its ready time belongs to the walk over the due
  // jobs. A collecting batch gives kNow however far off its member's expiry is.
  const std::vector<Case> table = {
      {"nothing stored", [] {}, std::nullopt},
      {"a completed and a queued job", [this] { store(make_job("a", "completed")); store(make_job("b")); },
       std::nullopt},
      {"a failed job without expiry", [this] { Job j = failed_invalid(3); store(j); }, std::nullopt},
      {"a job waiting for its summary (the walk's own)", [this] { store(make_job("j", "pending_summary")); },
       std::nullopt},
      {"an outside batch collecting", [this] { add_batch_member_expiring(kNow + 999999); }, kNow},
      {"an invalid answer to re-arm", [this] { Job j = failed_invalid(1); store(j); }, kNow},
      {"a failed job expiring later",
       [this] { Job j = failed_invalid(3); j.expires_at = kNow + 5000; store(j); }, kNow + 5000},
      {"the earlier of two expiries",
       [this] {
         Job a = make_job("a", "interrupted");
         a.expires_at = kNow + 7000;
         store(a);
         // Three attempts rule out re-arming; with fewer, the answer would be kNow and the expiry
         // would not be tested.
         Job b = failed_invalid(3);
         b.id = "b";
         b.expires_at = kNow + 3000;
         store(b);
       },
       kNow + 3000},
      {"a mail re-read within its lease", [&] { failed_reload("j", kNow - 1000); }, kNow - 1000 + kLease},
      {"a mail re-read past its lease", [&] { failed_reload("j", kNow - kLease); }, kNow},
      {"a mail re-read without a start", [this] {
         Job j = make_job("j", "failed");
         j.summary_retry.mail_reload_id = "reload";
         store(j);
       }, kNow},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM jobs; DELETE FROM external_batches; DELETE FROM external_batch_members");
    c.setup();
    auto until = summary_quiet_until_body(db(), kNow);
    ASSERT_TRUE(until.has_value()) << until.error().message();
    // When work may wait now, a moment already past is as good an answer as kNow, so only the
    // upper bound is checked and the proof below is skipped.
    if (c.until == kNow) {
      ASSERT_TRUE(until->has_value());
      EXPECT_LE(**until, kNow);
      continue;
    }
    EXPECT_EQ(*until, c.until);
    const auto before = texts("SELECT data FROM jobs ORDER BY id");
    // The last moment that must still be quiet: one millisecond before the answer, or ten leases
    // from now if the answer is that nothing will come. For an expiry at kNow + 5000 this is kNow
    // + 4999.
    const std::int64_t last_quiet = c.until ? *c.until - 1 : kNow + 10 * kLease;
    // Both sweeps run at that moment and must leave the rows alone. If one changed something, a
    // worker sleeping until the given time would be late for it.
    EXPECT_FALSE(sweep_summary_retries_body(db(), last_quiet).value());
    ASSERT_TRUE(expire_mail_reloads_body(db(), last_quiet).has_value());
    EXPECT_EQ(texts("SELECT data FROM jobs ORDER BY id"), before);
    if (!c.until) continue;
    (void)sweep_summary_retries_body(db(), *c.until).value();
    // Either sweep may be the one that acts, depending on the case, so only the rows are compared,
    // not the result of a single call. This half catches an answer that is too early and would
    // wake the worker for nothing.
    ASSERT_TRUE(expire_mail_reloads_body(db(), *c.until).has_value());
    EXPECT_NE(texts("SELECT data FROM jobs ORDER BY id"), before);
  }
}

// The summary worker's reads after every change go through their indexes,
// never through a scan of the jobs, so that their cost follows what is due
// and not how many jobs wait.
TEST_F(SummaryQueueTest, TheWorkersReadsAfterAChangeUseTheirIndexes) {
  struct Case {
    const char* sql;
    const char* index;
  };
  // Pairs each statement with the index it has to use. A renamed index or a reworded condition
  // that no longer fits a partial index shows up here and not as a slow worker.
  const Case cases[] = {
      {kDueSummaryJobsSql, "jobs_summary_waiting"},
      {kDueSummaryJobsAfterSql, "jobs_summary_waiting"},
      {kNextSummaryReadySql, "jobs_status_ready"},
      {kParkedSummaryJobsSql, "jobs_status_ready"},
      {kSummaryInFlightSql, "jobs_summary_in_flight"},
      {kMailReloadsSql, "jobs_mail_reloading"},
      {kSweepExpiredSql, "jobs_ended_expiry"},
      {kSweepFirstExpirySql, "jobs_ended_expiry"},
      {kSweepRearmSql, "jobs_summary_rearm"},
      {kSweepBatchesSql, "jobs_kind_handled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // The parameters stay unbound: EXPLAIN QUERY PLAN only plans the statement and does not run
    // it.
    auto plan = sqlite::query_column_texts(db(), std::string("EXPLAIN QUERY PLAN ") + c.sql, 3);
    ASSERT_TRUE(plan) << plan.error().message();
    std::string steps;
    for (const std::string& step : *plan) steps += step + ";";
    EXPECT_NE(steps.find(std::string("INDEX ") + c.index), std::string::npos) << steps;
    // The ';' ends the step, so only a bare scan of the table matches; a step that goes on with
    // USING INDEX is not caught by these two checks. Both the alias j and the plain table name are
    // looked for.
    EXPECT_EQ(steps.find("SCAN j;"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("SCAN jobs;"), std::string::npos) << steps;
  }
}

// Walked a page at a time, the due jobs are summary_jobs_body's list less
// the jobs not yet due, in its order, over histories whose ready and
// creation times repeat; the next ready time is the first one after now.
TEST_F(SummaryQueueTest, TheDueWalkIsTheWorkListLessTheJobsNotYetDue) {
  // The fixed seed repeats the same jobs on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    exec("DELETE FROM jobs; DELETE FROM briefing_members");
    std::optional<std::int64_t> next;
    for (int i = 0; i < 60; ++i) {
      // Listing pending_summary twice makes about half of the jobs pending; the others must stay
      // out of both the walk and the next ready time.
      constexpr const char* kStatuses[] = {"pending_summary", "pending_summary", "queued", "failed"};
      // The random number makes the order of ids differ from the order of storing, and the counter
      // at the end keeps the ids unique.
      Job job = make_job("j" + std::to_string(random() % 1000) + "-" + std::to_string(i), kStatuses[random() % 4]);
      job.kind = "event";
      // Only 20 different values for 60 jobs, so creation times must repeat and a page can end
      // between jobs created at the same time. A walk that remembered the time alone would skip or
      // repeat some of them.
      job.created_at = static_cast<std::int64_t>(random() % 20);
      // Ranges from kNow - 10 to kNow + 9, so there are due jobs, jobs not yet due, and some that
      // fall on kNow itself, which counts as due.
      job.ready_at = kNow - 10 + static_cast<std::int64_t>(random() % 20);
      if (random() % 10 == 0) job.ready_at = kParkedReadyAt;
      // Works out the expected next ready time on the side: the earliest one strictly after now
      // among pending jobs. Parked jobs are left out, since their ready time is a marker and not a
      // moment to wake at.
      if (job.status == "pending_summary" && job.ready_at > kNow && job.ready_at != kParkedReadyAt) {
        next = next ? std::min(*next, job.ready_at) : job.ready_at;
      }
      store(job);
    }
    std::vector<std::string> due;
    for (const std::string& id : work_list()) {
      if (stored(id).ready_at <= kNow) due.push_back(id);
    }
    // Pages of one put a boundary after each job, pages of three put some inside runs of equal
    // times, and 100 takes all 60 jobs at once.
    for (std::size_t limit : {1u, 3u, 100u}) {
      SCOPED_TRACE("pages of " + std::to_string(limit));
      std::vector<std::string> walked;
      std::optional<SummaryWalkPlace> place;
      // The first call has no place and starts at the front; each page hands over the place where
      // the next one goes on, and no place ends the walk.
      do {
        auto page = due_summary_jobs_body(db(), kNow, place, limit);
        ASSERT_TRUE(page) << page.error().message();
        ASSERT_LE(page->jobs.size(), limit);
        for (const Job& job : page->jobs) walked.push_back(job.id);
        place = page->next;
      } while (place);
      EXPECT_EQ(walked, due);
    }
    auto ready = next_summary_ready_body(db(), kNow);
    ASSERT_TRUE(ready) << ready.error().message();
    EXPECT_EQ(*ready, next);
  }
}

// A job is parked only while it is due and free; parked, it is out of the
// walk and has no ready time; unparked, it is due at once without a reason.
TEST_F(SummaryQueueTest, ParkedJobsLeaveTheWalkUntilTheyAreUnparked) {
  constexpr const char* kReason = "Summary model is required";
  struct Case {
    const char* name;
    std::function<void(Job&)> shape;
    bool parked;
  };
  const Case cases[] = {
      {"due", [](Job&) {}, true},
      {"not yet due", [](Job& j) { j.ready_at = kNow + 1; }, false},
      {"in flight", [](Job& j) { j.summary_retry.attempt_id = "a"; }, false},
      {"re-reading its mail", [](Job& j) { j.summary_retry.mail_reload_id = "r"; }, false},
      {"handled", [](Job& j) { j.handled = true; }, false},
      {"queued", [](Job& j) { j.status = "queued"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM jobs");
    Job job = make_job("j", "pending_summary");
    job.kind = "event";
    job.ready_at = kNow - 5;
    // One attempt already used, to show that neither parking nor unparking changes the count.
    job.summary_retry.attempts = 1;
    c.shape(job);
    store(job);
    const std::string before = data("j");
    auto parked = park_summary_job_body(db(), "j", kReason, kNow);
    ASSERT_TRUE(parked) << parked.error().message();
    EXPECT_EQ(*parked, c.parked);
    if (!c.parked) {
      EXPECT_EQ(data("j"), before);
      continue;
    }
    Job stayed = stored("j");
    EXPECT_EQ(stayed.status, "pending_summary");
    EXPECT_EQ(stayed.wait_reason, kReason);
    EXPECT_EQ(stayed.summary_retry.attempts, 1u);
    // Even 1 000 000 ms later the parked job is not due: only unparking brings it back, not the
    // passing of time.
    EXPECT_TRUE(due_summary_jobs_body(db(), kNow + 1000000, std::nullopt, 10)->jobs.empty());
    // Nor may it be named as the next job to become ready, or its marker would be taken for a real
    // time.
    EXPECT_EQ(*next_summary_ready_body(db(), kNow), std::nullopt);

    // The fallback 0 differs from the expected 1, so an error fails the check too. For the same
    // reason the last check of the loop, which expects 0, falls back to 9.
    EXPECT_EQ(unpark_summary_jobs_body(db(), kNow + 7).value_or(0), 1u);
    Job due = stored("j");
    EXPECT_EQ(due.ready_at, kNow + 7);
    EXPECT_FALSE(due.wait_reason);
    EXPECT_EQ(due.summary_retry.attempts, 1u);
    EXPECT_EQ(due_summary_jobs_body(db(), kNow + 7, std::nullopt, 10)->jobs.size(), 1u);
    EXPECT_EQ(unpark_summary_jobs_body(db(), kNow + 8).value_or(9), 0u);
  }
}

// The jobs of one walk parked together change as each parked alone does,
// and in one commit; parking them alone takes one commit each.
TEST_F(SummaryQueueTest, JobsParkedTogetherChangeAsEachAloneInOneCommit) {
  constexpr const char* kReason = "Summary model is required";
  struct Case {
    const char* name;
    std::function<void(Job&)> shape;
  };
  // Only the first shape can be parked. With each shape stored twice, that makes 2 of the 12 jobs,
  // one at the start of each round.
  const std::vector<Case> cases = {
      {"refused", [](Job&) {}},
      {"already claimed", [](Job& j) { j.summary_retry.attempt_id = "a"; }},
      {"re-reading its mail", [](Job& j) { j.summary_retry.mail_reload_id = "r"; }},
      {"handled", [](Job& j) { j.handled = true; }},
      {"not yet ready", [](Job& j) { j.ready_at = kNow + 1; }},
      {"queued", [](Job& j) { j.status = "queued"; }},
  };
  // Each case twice, so that parked and left jobs alternate.
  std::vector<std::string> ids;
  // Builds the same rows and the same order of ids each time, so that the two ways of parking
  // start from equal tables.
  auto seed = [&] {
    exec("DELETE FROM jobs");
    ids.clear();
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = 0; i < cases.size(); ++i) {
        Job job = make_job("j" + std::to_string(round) + "-" + std::to_string(i), "pending_summary");
        job.kind = "event";
        job.ready_at = kNow - 5;
        job.summary_retry.attempts = 1;
        cases[i].shape(job);
        store(job);
        ids.push_back(job.id);
      }
    }
  };
  auto rows = [&] {
    std::vector<std::string> out;
    for (const std::string& id : ids) out.push_back(data(id));
    return out;
  };
  int commits = 0;
  // Counts the commits. The comma expression makes the hook return 0, which lets SQLite commit;
  // any other value would turn the commit into a rollback.
  sqlite::set_commit_hook(db(), [](void* count) { return ++*static_cast<int*>(count), 0; }, &commits);

  seed();
  // Seeding commits as well, so the count starts again after it.
  commits = 0;
  for (const std::string& id : ids) ASSERT_TRUE(park_summary_job_body(db(), id, kReason, kNow));
  const std::vector<std::string> alone = rows();
  // Twelve calls but two commits: the calls that leave their job alone write nothing.
  EXPECT_EQ(commits, 2);

  seed();
  commits = 0;
  auto parked = park_summary_jobs_body(db(), ids, kReason, kNow);
  ASSERT_TRUE(parked) << parked.error().message();
  EXPECT_EQ(*parked, 2u);
  EXPECT_EQ(commits, 1);
  // The hook holds a pointer to the local commits, and the connection outlives this function, so
  // it must be removed before the test ends.
  sqlite::set_commit_hook(db(), nullptr, nullptr);
  const std::vector<std::string> together = rows();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i % cases.size()].name);
    EXPECT_EQ(together[i], alone[i]);
  }
  EXPECT_EQ(stored(ids.front()).wait_reason, kReason);
}

// Giving the parked jobs the reason that holds now changes those holding
// another, each only in its reason and change time, and reads them through
// the index of the reasons on either side of the new one: the parked jobs
// that hold it already are not read.
TEST_F(SummaryQueueTest, AReasonGivenToTheParkedJobsReadsOnlyThoseHoldingAnother) {
  constexpr const char* kReason = "Summary model is required";
  // The reasons are chosen by their sorting: "API…" comes before "Summary…" and "Wrong…" after it,
  // so each of the two index ranges has a job to find. The last two jobs hold another reason but
  // are not parked waiting jobs, one because it is due, the other because it is queued.
  struct Case {
    const char* id;
    const char* reason;
    const char* status;
    std::int64_t ready_at;
    bool changed;  // given the reason
  } const cases[] = {
      {"holds it", kReason, "pending_summary", kParkedReadyAt, false},
      {"sorts before", "API key is required", "pending_summary", kParkedReadyAt, true},
      {"sorts after", "Wrong address", "pending_summary", kParkedReadyAt, true},
      {"due", "API key is required", "pending_summary", kNow - 5, false},
      {"queued", "API key is required", "queued", kParkedReadyAt, false},
  };
  for (const Case& c : cases) {
    Job job = make_job(c.id, c.status);
    job.kind = "event";
    job.wait_reason = c.reason;
    job.ready_at = c.ready_at;
    store(job);
  }
  auto changed = reason_parked_summary_jobs_body(db(), kReason, kNow);
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(*changed, 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Job expected = make_job(c.id, c.status);
    expected.kind = "event";
    expected.wait_reason = c.changed ? kReason : c.reason;
    expected.ready_at = c.ready_at;
    // The time moves only where the reason did; the job that holds the reason already must not
    // look freshly changed.
    if (c.changed) expected.updated_at = kNow;
    EXPECT_EQ(data(c.id), domain::json::to_text(expected));
  }

  const std::string steps = plan_steps(kReasonParkedSummaryJobsSql);
  // "Differs from the new reason" cannot be read as one index range, so the statement has to
  // search below it and above it. Both searches must appear in the plan, or jobs on one side would
  // be missed or reached by a wider read.
  EXPECT_NE(steps.find("INDEX jobs_wait_reason (<expr><?)"), std::string::npos) << steps;
  EXPECT_NE(steps.find("INDEX jobs_wait_reason (<expr>>?)"), std::string::npos) << steps;
  // The jobs found are each looked up by their row, never walked as all parked ones.
  EXPECT_EQ(steps.find("ready_at=?)"), std::string::npos) << steps;
  EXPECT_EQ(steps.find("SCAN jobs"), std::string::npos) << steps;
}

// A job whose park fails ends the parks with its error: the jobs before it
// stay parked, it and the jobs after it are left as they were.
TEST_F(SummaryQueueTest, AFailedParkKeepsTheJobsParkedBeforeIt) {
  constexpr const char* kReason = "Summary model is required";
  const std::vector<std::string> ids = {"a", "b", "c"};
  for (const std::string& id : ids) {
    Job job = make_job(id, "pending_summary");
    job.kind = "event";
    job.ready_at = kNow - 5;
    store(job);
  }
  const std::string b = data("b");
  const std::string c = data("c");
  // Fails the park of b only, in the middle of the three, so there is one job before it and one
  // after it to look at.
  exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON jobs WHEN NEW.id='b' BEGIN SELECT RAISE(ABORT,'refused'); "
       "END");
  auto parked = park_summary_jobs_body(db(), ids, kReason, kNow);
  ASSERT_FALSE(parked.has_value());
  // The error takes the place of the count, so the caller does not learn from the result that a
  // was parked.
  EXPECT_EQ(parked.error().message(), "refused");
  EXPECT_FALSE(db().in_transaction());
  // In contrast to the sweep, the work done before the failure is committed: a keeps its reason
  // and its parked ready time.
  EXPECT_EQ(stored("a").wait_reason, kReason);
  EXPECT_EQ(stored("a").ready_at, kParkedReadyAt);
  EXPECT_EQ(data("b"), b);
  EXPECT_EQ(data("c"), c);
}

}  // namespace
}  // namespace vurn::storage::db_jobs
