#include "storage/stores/jobs/ready_queue.h"

#include "domain/json/record.h"
#include "runtime/runtime_fixture.h"
#include "storage/database/database.h"
#include "storage/database/ready_queue_memo.h"
#include "storage/stores/jobs/job_fixture.h"
#include "storage/stores/mail/visibility.h"
#include "support/temp_dir.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using job_testing::make_job;

constexpr std::int64_t kNow = 1781524800000;

class ReadyQueueTest : public job_testing::JobStoreTest {
 protected:
  // The queue read whole; the queue kept by change since the last call must
  // be the same, job by job.
  std::vector<std::string> queue() {
    auto jobs = queued_jobs_body(db(), kNow);
    EXPECT_TRUE(jobs.has_value()) << (jobs ? "" : jobs.error().message());
    auto kept = queued_jobs_body(db(), kNow, nullptr, &memo_);
    EXPECT_TRUE(kept.has_value()) << (kept ? "" : kept.error().message());
    EXPECT_EQ(memo_.changes()->connection(), db().handle()) << "the changes were not reported";
    const auto ids = [](const std::vector<Job>& of) {
      std::vector<std::string> out;
      for (const Job& job : of) out.push_back(job.id);
      return out;
    };
    const std::vector<Job> whole = jobs.value_or(std::vector<Job>{});
    const std::vector<Job> kept_jobs = kept.value_or(std::vector<Job>{});
    EXPECT_EQ(ids(kept_jobs), ids(whole));
    for (std::size_t i = 0; i < whole.size() && i < kept_jobs.size(); ++i) {
      EXPECT_EQ(domain::json::to_text(kept_jobs[i]), domain::json::to_text(whole[i])) << whole[i].id;
    }
    return ids(whole);
  }
  ReadyQueueMemo memo_{std::make_shared<JobChangeLog>()};
  std::optional<std::int64_t> due() {
    auto at = next_delivery_wake_body(db());
    EXPECT_TRUE(at.has_value()) << (at ? "" : at.error().message());
    return at.value_or(std::nullopt);
  }
};

TEST_F(ReadyQueueTest, EmptyDatabase) {
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(due(), std::nullopt);
  EXPECT_EQ(last_spoken_job_id_body(db()).value(), std::nullopt);
  EXPECT_TRUE(translation_jobs_body(db()).value().empty());
  EXPECT_TRUE(active_source_jobs_body(db()).value().empty());
}

TEST_F(ReadyQueueTest, TranslationWorkIsReadThroughItsIndexOldestFirst) {
  struct Row {
    const char* id;
    std::int64_t created_at;
    const char* state;
  };
  for (const Row& row : {Row{"b", 20, "pending"}, Row{"late", 30, "running"}, Row{"c", 10, "retry"},
                         Row{"a", 20, "failed"}, Row{"finished", 5, "done"}, Row{"none", 5, ""}}) {
    Job job = make_job(row.id);
    job.created_at = row.created_at;
    job.content.translation_state = row.state;
    store(job);
  }
  auto work = translation_jobs_body(db());
  ASSERT_TRUE(work) << work.error().message();
  std::vector<std::string> ids;
  for (const Job& job : *work) ids.push_back(job.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b", "late"}));
  // Asked after every change: it must not read every stored job.
  auto statement = db().prepare(std::string("EXPLAIN QUERY PLAN ") + kTranslationJobsSql);
  ASSERT_TRUE(statement);
  ASSERT_TRUE(statement->bind_all());
  std::string details;
  for (;;) {
    auto row = statement->step();
    ASSERT_TRUE(row);
    if (!*row) break;
    details += statement->get<std::string>(3).value_or("") + ";";
  }
  EXPECT_NE(details.find("USING INDEX jobs_translation_open"), std::string::npos) << details;
}

TEST_F(ReadyQueueTest, NextDueIsTheEarlierOfJobAndPlan) {
  struct Case {
    const char* name;
    const char* setup;
    std::optional<std::int64_t> due;
  };
  constexpr const char* kJob =
      "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('j','src','queued',0,5000,'{\"deleted\":false}');";
  constexpr const char* kPlan = "INSERT INTO reminder_plans VALUES('p','src','{\"next_at\":3000}');";
  const std::vector<Case> table = {
      {"job and plan", "J P", 3000},
      {"job only", "J", 5000},
      {"plan only", "P", 3000},
      {"paused plan", "INSERT INTO reminder_plans VALUES('p','src','{\"next_at\":1,\"paused\":true}');", std::nullopt},
      {"cancelled plan", "INSERT INTO reminder_plans VALUES('p','src','{\"next_at\":1,\"cancelled\":true}');",
       std::nullopt},
      {"deleted job", "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('j','src','queued',0,1,'{\"deleted\":true}');", std::nullopt},
      {"handled job", "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('j','src','queued',0,1,'{\"handled\":true}');", std::nullopt},
      {"archived job counts", "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('j','src','queued',0,7,'{\"archived\":true}');", 7},
      {"waiting for summary", "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('j','src','pending_summary',0,1,'{}');", std::nullopt},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM jobs; DELETE FROM reminder_plans");
    std::string setup = c.setup;
    if (setup.starts_with("J")) exec(kJob);
    if (setup.ends_with("P")) exec(kPlan);
    if (!setup.starts_with("J") && !setup.ends_with("P")) exec(setup);
    EXPECT_EQ(due(), c.due);
  }
}

TEST_F(ReadyQueueTest, QueueLeavesOutHiddenUndecidedAndBriefedJobs) {
  mail_job("undecided-queued", "queued", "m-undecided", 1);
  mail_job("undecided-waiting", "pending_summary", "m-undecided", 2);
  mail_job("promotion", "queued", "m-promo", 3);
  mail_job("plain", "queued", "m-plain", 4);
  Job member = make_job("member");
  member.created_at = 5;
  store(member);
  Job briefing = make_job("briefing", "completed");
  briefing.kind = "briefing";
  store(briefing);
  Job old = make_job("oldest");
  old.created_at = 0;
  old.expires_at = kNow - 1;  // only failed and interrupted jobs expire on the way
  store(old);
  exec("INSERT INTO live_mail_decisions VALUES('m-undecided','processing',0,0);"
       "INSERT INTO mail_visibility VALUES('m-promo','promotion');"
       "INSERT INTO briefing_members VALUES('briefing','member','ep',0);");
  EXPECT_EQ(queue(), (std::vector<std::string>{"oldest", "undecided-waiting", "plain"}));

  // A decided mail is spoken; so is one whose analysis is done.
  exec("UPDATE live_mail_decisions SET state='ordinary'");
  EXPECT_EQ(queue(), (std::vector<std::string>{"oldest", "undecided-queued", "undecided-waiting", "plain"}));
}

TEST_F(ReadyQueueTest, AJobNamingOneEventTwiceIsShownInTheFilteredForm) {
  Job job = mail_job("twice", "queued", "m-plain", 1);
  job.event_ids.push_back(job.event_ids.front());
  job.summary_event_ids = job.event_ids;
  job.summary_mode = "ai";
  store(job);
  exec("DELETE FROM mail_ledger");  // nothing of a mail hides it
  auto jobs = queued_jobs_body(db(), kNow);
  ASSERT_TRUE(jobs) << jobs.error().message();
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ((*jobs)[0].title, db_mail::kFilteredTitle);
  EXPECT_EQ((*jobs)[0].text, job.text);
}

TEST_F(ReadyQueueTest, OneUnreadableRowFailsTheWholeQueue) {
  store(make_job("good"));
  exec("INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('bad','src','queued',0,0,'[1]')");
  EXPECT_FALSE(queued_jobs_body(db(), kNow).has_value());
}

// Rows the connection's statements step through while `read` runs.
template <class Read>
int rows_stepped(sqlite::Connection& connection, Read read) {
  int rows = 0;
  sqlite3_trace_v2(connection.handle(), SQLITE_TRACE_ROW,
                   [](unsigned, void* count, void*, void*) {
                     ++*static_cast<int*>(count);
                     return 0;
                   },
                   &rows);
  read();
  sqlite3_trace_v2(connection.handle(), 0, nullptr, nullptr);
  return rows;
}

// A reader of the delivery walk that kept it learns only what changed since:
// with many jobs held, one job's change is one job read and told.
TEST_F(ReadyQueueTest, TheWalkReadByChangeGivesOnlyTheChangedJobs) {
  constexpr int kHeld = 300;
  for (int i = 0; i < kHeld; ++i) {
    Job job = make_job("held-" + std::to_string(i));
    job.created_at = i;
    store(job);
  }
  Job parked = make_job("parked", "pending_summary");
  parked.created_at = kHeld;
  store(parked);
  auto first = delivery_walk_changes_body(db(), kNow, &memo_, std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->whole);
  ASSERT_EQ(first->jobs.size(), static_cast<std::size_t>(kHeld)) << "the parked job is not walked";
  EXPECT_EQ(first->jobs.front().job->id, "held-0");
  EXPECT_EQ(first->jobs.back().job->id, "held-" + std::to_string(kHeld - 1));

  auto again = delivery_walk_changes_body(db(), kNow, &memo_, first->cursor);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(again->whole);
  EXPECT_TRUE(again->jobs.empty());
  EXPECT_TRUE(again->gone.empty());

  // One held job changed, one summarised, one gone to speech.
  Job changed = make_job("held-7");
  changed.created_at = 7;
  changed.priority = "urgent";
  store(changed);
  parked.status = "queued";
  store(parked);
  exec("UPDATE jobs SET status='synthesizing',data=json_set(data,'$.status','synthesizing') WHERE id='held-9'");
  Result<WalkChanges> changes = std::unexpected(Error("unread"));
  const int rows = rows_stepped(db(), [&] { changes = delivery_walk_changes_body(db(), kNow, &memo_, again->cursor); });
  ASSERT_TRUE(changes) << changes.error().message();
  EXPECT_FALSE(changes->whole);
  std::vector<std::string> told;
  for (const WalkJob& job : changes->jobs) told.push_back(job.job->id);
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::string>{"held-7", "parked"}));
  EXPECT_EQ(changes->gone, (std::vector<std::string>{"held-9"}));
  EXPECT_LT(rows, 20) << "the held jobs were read again";

  // Another connection's write leaves nothing to go by: the walk is read whole.
  {
    auto other = sqlite::Connection::open(dir_.path() / "vurn.sqlite", sqlite::kServiceOpenFlags);
    ASSERT_TRUE(other) << other.error().message();
    ASSERT_TRUE(other->execute("UPDATE jobs SET created_at=created_at WHERE id='held-1'"));
  }
  auto whole = delivery_walk_changes_body(db(), kNow, &memo_, changes->cursor);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_TRUE(whole->whole);
  EXPECT_EQ(whole->jobs.size(), static_cast<std::size_t>(kHeld));
}

// Read from the memo, the walk shares the jobs it keeps rather than copying
// them; a job changed since is a record of its own.
TEST_F(ReadyQueueTest, TheWalkSharesTheJobsTheMemoKeeps) {
  for (const char* id : {"first", "second", "third"}) store(make_job(id));
  queue();  // the memo read to its end
  const auto walk = [&] {
    auto read = delivery_walk_changes_body(db(), kNow, &memo_, std::nullopt);
    EXPECT_TRUE(read) << read.error().message();
    std::map<std::string, const Job*> jobs;
    for (const WalkJob& job : read->jobs) jobs.emplace(job.job->id, job.job.get());
    return std::pair(std::move(*read), jobs);
  };
  const auto [first, first_jobs] = walk();
  ASSERT_EQ(first_jobs.size(), 3u);
  Job changed = make_job("second");
  changed.priority = "urgent";
  store(changed);
  const auto [again, again_jobs] = walk();
  ASSERT_EQ(again_jobs.size(), 3u);
  EXPECT_EQ(again_jobs.at("first"), first_jobs.at("first")) << "copied";
  EXPECT_EQ(again_jobs.at("third"), first_jobs.at("third")) << "copied";
  EXPECT_NE(again_jobs.at("second"), first_jobs.at("second"));
  EXPECT_TRUE(again_jobs.at("second")->priority == domain::model::Priority::urgent);
}

// The walk is answered once the jobs it reads are: the jobs waiting for
// their summary that are no replays, which it has nothing to do with, are
// read after it, a step beside each later walk, and it is told none of
// them. The queue from the same memo lists them at their places, and a job
// that goes back to wait for its summary leaves the walk.
TEST_F(ReadyQueueTest, TheWalkIsAnsweredBeforeTheJobsWaitingForTheirSummaryAreRead) {
  constexpr int kWaiting = 1200;
  for (int i = 0; i < kWaiting; ++i) {
    Job job = make_job("waiting-" + std::to_string(i), "pending_summary");
    job.created_at = 2 * i;
    store(job);
  }
  for (const char* id : {"queued-a", "queued-b"}) {
    Job job = make_job(id);
    job.created_at = id[7] == 'a' ? 1 : 401;
    store(job);
  }
  Job replay = make_job("replay", "pending_summary");
  replay.created_at = 3;
  replay.replay_of = "waiting-0";
  store(replay);
  const auto walked_ids = [](const WalkChanges& walk) {
    std::vector<std::string> out;
    for (const WalkJob& job : walk.jobs) out.push_back(job.job->id);
    return out;
  };
  auto walk = delivery_walk_changes_body(db(), kNow, &memo_, std::nullopt);
  ASSERT_TRUE(walk) << walk.error().message();
  EXPECT_TRUE(walk->whole);
  EXPECT_EQ(walked_ids(*walk), (std::vector<std::string>{"queued-a", "replay", "queued-b"}));
  EXPECT_EQ(memo_.entries().size(), 3u) << "the jobs waiting for their summary were read first";

  auto later = delivery_walk_changes_body(db(), kNow, &memo_, walk->cursor);
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_FALSE(later->whole);
  EXPECT_TRUE(later->jobs.empty());
  EXPECT_TRUE(later->gone.empty());
  EXPECT_GT(memo_.entries().size(), 3u) << "a later walk read none of the others";
  EXPECT_LT(memo_.entries().size(), static_cast<std::size_t>(kWaiting)) << "a later walk read them all at once";

  const std::vector<std::string> listed = queue();
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(kWaiting + 3));
  EXPECT_EQ((std::vector<std::string>(listed.begin(), listed.begin() + 4)),
            (std::vector<std::string>{"waiting-0", "queued-a", "waiting-1", "replay"}));

  exec("UPDATE jobs SET status='pending_summary',data=json_set(data,'$.status','pending_summary') "
       "WHERE id='queued-b'");
  auto changes = delivery_walk_changes_body(db(), kNow, &memo_, later->cursor);
  ASSERT_TRUE(changes) << changes.error().message();
  EXPECT_FALSE(changes->whole);
  EXPECT_TRUE(changes->jobs.empty());
  EXPECT_EQ(changes->gone, (std::vector<std::string>{"queued-b"}));
  EXPECT_EQ(queue().size(), static_cast<std::size_t>(kWaiting + 3));
}

// While a backlog is pending and the caller holds the queued events for it,
// the walk is told its other candidates before it reads more events than a
// step does; the calls after tell the events a step at a time, and the walk
// they end with is the whole read's, job for job. Anything that may let an
// event through, or too few events to be worth it, and the first answer
// waits for all of them.
TEST_F(ReadyQueueTest, APendingBacklogsEventsAreToldAfterTheWalksOtherCandidates) {
  constexpr int kEvents = 1200;
  for (int i = 0; i < kEvents; ++i) {
    Job job = make_job("event-" + std::to_string(i));
    job.kind = "event";
    job.source_id = "src";
    job.created_at = 2 * i;
    store(job);
  }
  for (const auto& [id, created] : {std::pair{"text-early", 1}, std::pair{"text-late", 3001}}) {
    Job job = make_job(id);
    job.created_at = created;
    store(job);
  }
  Job replay = make_job("replay", "pending_summary");
  replay.created_at = 5;
  replay.replay_of = "event-0";
  store(replay);
  const std::vector<std::string> others{"text-early", "replay", "text-late"};
  auto whole = delivery_walk_changes_body(db(), kNow, nullptr, std::nullopt);
  ASSERT_TRUE(whole) << whole.error().message();
  ASSERT_EQ(whole->jobs.size(), static_cast<std::size_t>(kEvents + 3));
  const auto ids_of = [](const WalkChanges& walk) {
    std::vector<std::string> out;
    for (const WalkJob& job : walk.jobs) out.push_back(job.job->id);
    return out;
  };
  // The first answer of a fresh read, taken call by call.
  const auto first_answer = [&](bool events_held) {
    memo_.clear();
    for (int calls = 0; calls < 4 * kEvents; ++calls) {
      auto step = delivery_walk_step_body(db(), kNow, &memo_, std::nullopt, false, events_held);
      EXPECT_TRUE(step) << step.error().message();
      if (!step) break;
      if (*step) return std::move(**step);
    }
    ADD_FAILURE() << "no answer";
    return WalkChanges{};
  };
  const auto backlog = [&](bool pending) {
    exec(pending ? "INSERT OR REPLACE INTO meta(key,value) VALUES('backlog_pending','true')"
                 : "DELETE FROM meta WHERE key='backlog_pending'");
  };

  backlog(true);
  WalkChanges walk = first_answer(true);
  EXPECT_TRUE(walk.whole);
  EXPECT_TRUE(walk.without_events);
  EXPECT_EQ(ids_of(walk), others);
  std::map<std::string, WalkJob> kept;
  for (WalkJob& job : walk.jobs) kept.insert_or_assign(job.job->id, job);
  int calls = 0;
  while (walk.without_events) {
    auto step = delivery_walk_step_body(db(), kNow, &memo_, walk.cursor, false, true);
    ASSERT_TRUE(step && *step) << "a call after the first was not answered";
    walk = std::move(**step);
    EXPECT_FALSE(walk.whole);
    EXPECT_TRUE(walk.gone.empty());
    EXPECT_LT(walk.jobs.size(), static_cast<std::size_t>(kEvents)) << "the events were told at once";
    for (WalkJob& job : walk.jobs) kept.insert_or_assign(job.job->id, job);
    ASSERT_LT(++calls, kEvents);
  }
  EXPECT_GT(calls, 1);
  ASSERT_EQ(kept.size(), whole->jobs.size());
  for (const WalkJob& job : whole->jobs) {
    const auto found = kept.find(job.job->id);
    ASSERT_NE(found, kept.end()) << job.job->id;
    EXPECT_EQ(found->second.place, job.place) << job.job->id;
    if (!found->second.lean) {
      EXPECT_EQ(domain::json::to_text(*found->second.job), domain::json::to_text(*job.job)) << job.job->id;
    }
  }

  struct Case {
    const char* name;
    bool events_held;
    std::function<void()> setup;
    std::function<void()> undo;
  };
  const std::vector<Case> table = {
      {"the caller may let one through", false, [] {}, [] {}},
      {"no backlog is pending", true, [&] { backlog(false); }, [&] { backlog(true); }},
      {"a source lets urgent jobs through quiet hours", true,
       [&] {
         exec("INSERT INTO sources(id,data) VALUES('vip','{\"id\":\"vip\",\"config\":{\"vip_bypass_quiet\":true}}')");
       },
       [&] { exec("DELETE FROM sources WHERE id='vip'"); }},
      {"no more events are left than a step reads", true,
       [&] { exec("UPDATE jobs SET status='completed',data=json_set(data,'$.status','completed') "
                  "WHERE id GLOB 'event-*' AND CAST(substr(id,7) AS INTEGER)>=200"); },
       [] {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    c.setup();
    WalkChanges told = first_answer(c.events_held);
    EXPECT_FALSE(told.without_events);
    auto read = delivery_walk_changes_body(db(), kNow, nullptr, std::nullopt);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(ids_of(told), ids_of(*read));
    c.undo();
  }
}

// A whole read of the memo takes several calls, each reading a few
// candidates, and only one once another job waits; what changes between
// them (a job read, one not read yet, one added, one that leaves, another
// connection's write) is in the walk it ends with, as the walk read whole
// gives it.
TEST_F(ReadyQueueTest, AWholeReadInStepsEndsWithTheChangesMadeBetweenItsSteps) {
  constexpr int kQueued = 1200;
  bool waiting = false;
  db().set_others_waiting([&] { return waiting; });
  for (int i = 0; i < kQueued; ++i) {
    Job job = make_job("q-" + std::to_string(i));
    job.created_at = i;
    store(job);
  }
  const auto ids_of = [](const WalkChanges& walk) {
    std::vector<std::string> out;
    for (const WalkJob& job : walk.jobs) out.push_back(job.job->id);
    return out;
  };
  struct Between {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Between> table = {
      {"a job already read changes", [&] {
         Job job = make_job("q-0");
         job.priority = "urgent";
         store(job);
       }},
      {"a job not read yet is deleted", [&] { exec("DELETE FROM jobs WHERE id='q-1199'"); }},
      {"a job is added before the others", [&] {
         Job job = make_job("early");
         job.created_at = -1;
         store(job);
       }},
      {"a job leaves the queue", [&] {
         exec("UPDATE jobs SET status='synthesizing',data=json_set(data,'$.status','synthesizing') WHERE id='q-30'");
       }},
      {"another connection writes", [&] {
         auto other = sqlite::Connection::open(dir_.path() / "vurn.sqlite", sqlite::kServiceOpenFlags);
         ASSERT_TRUE(other) << other.error().message();
         ASSERT_TRUE(other->execute("UPDATE jobs SET data=json_set(data,'$.priority','urgent') WHERE id='q-40'"));
       }},
  };
  for (const Between& between : table) {
    SCOPED_TRACE(between.name);
    memo_.clear();
    int calls = 0;
    std::optional<WalkChanges> walk;
    waiting = false;
    while (!walk) {
      auto step = delivery_walk_step_body(db(), kNow, &memo_, std::nullopt, false);
      ASSERT_TRUE(step) << step.error().message();
      walk = std::move(*step);
      if (++calls == 1) {
        ASSERT_FALSE(walk) << "read whole in one call";
        EXPECT_GT(memo_.entries().size(), 1u);
        EXPECT_LT(memo_.entries().size(), static_cast<std::size_t>(kQueued));
        between.change();
        waiting = true;
      }
      ASSERT_LT(calls, 4 * kQueued);
    }
    EXPECT_GT(calls, kQueued / 2) << "a step went on while another job waited";
    EXPECT_TRUE(walk->whole);
    auto whole = delivery_walk_changes_body(db(), kNow, nullptr, std::nullopt);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(ids_of(*walk), ids_of(*whole));
    for (std::size_t i = 0; i < walk->jobs.size() && i < whole->jobs.size(); ++i) {
      EXPECT_EQ(domain::json::to_text(*walk->jobs[i].job), domain::json::to_text(*whole->jobs[i].job))
          << whole->jobs[i].job->id;
    }
    // Kept since: nothing changed since it ended.
    auto again = delivery_walk_step_body(db(), kNow, &memo_, walk->cursor, false);
    ASSERT_TRUE(again && *again);
    EXPECT_FALSE((*again)->whole);
    EXPECT_TRUE((*again)->jobs.empty());
    queue();  // the queue from the same memo
  }
  db().set_others_waiting(nullptr);
}

// The memo's first read of the walk keeps its queued events lean, without
// their events or text: each is at the place the whole read gives it, with
// what the hold decision reads of it as the whole read shows it, and read
// whole (delivery_walk_job) it is the job of the whole read. Only those that
// mail keeps out of the walk are told in it; once the memo's read has gone
// on to its end, they are told gone, the others not told again, and the
// walk is the whole read's, job for job.
TEST_F(ReadyQueueTest, TheLeanFirstReadOfTheWalkDecidesAsTheWholeRead) {
  struct Row {
    const char* id;
    std::function<void(Job&)> shape;
  };
  const std::vector<Row> table = {
      {"plain", [](Job&) {}},
      {"urgent", [](Job& j) { j.priority = "urgent"; }},
      {"deleted", [](Job& j) { j.deleted = true; }},
      {"handled", [](Job& j) { j.handled = true; }},
      {"expired", [](Job& j) { j.expires_at = kNow - 1; }},
      {"not yet due", [](Job& j) { j.ready_at = kNow + 60000; }},
      {"caption only", [](Job& j) { j.caption_only = true; }},
      {"other language", [](Job& j) {
         j.output_language = "fr";
         j.summary_mode = "ai";
       }},
      {"member", [](Job&) {}},
      {"waiting", [](Job& j) { j.status = "pending_summary"; }},
      {"replay", [](Job& j) {
         j.status = "pending_summary";
         j.replay_of = "plain";
       }},
      {"reminder", [](Job& j) { j.kind = "reminder"; }},
  };
  std::int64_t created = 10;
  for (const Row& row : table) {
    Job job = make_job(row.id);
    job.kind = "event";
    job.source_id = "src";
    job.created_at = created++;
    job.event_ids = {std::string("ev-") + row.id};
    row.shape(job);
    store(job);
  }
  mail_job("promotion", "queued", "m-promo", created++);
  mail_job("undecided", "queued", "m-undecided", created++);
  mail_job("mail", "queued", "m-plain", created++);
  Job briefing = make_job("briefing", "completed");
  briefing.kind = "briefing";
  store(briefing);
  exec("INSERT INTO live_mail_decisions VALUES('m-undecided','processing',0,0);"
       "INSERT INTO mail_visibility VALUES('m-promo','promotion');"
       "INSERT INTO briefing_members VALUES('briefing','member','ep',0);");

  auto whole = delivery_walk_changes_body(db(), kNow, nullptr, std::nullopt);
  ASSERT_TRUE(whole) << whole.error().message();
  auto first = delivery_walk_changes_body(db(), kNow, &memo_, std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  std::map<std::string, const WalkJob*> shown;
  for (const WalkJob& job : whole->jobs) shown.emplace(job.job->id, &job);
  const auto held_fields = [](const Job& j) {
    return std::make_tuple(j.id, j.source_id, j.kind.text(), j.status.text(), j.priority.text(), j.ready_at,
                           j.expires_at, j.handled, j.deleted, j.replay_of, j.caption_only, j.output_language,
                           j.summary_mode ? j.summary_mode->text() : std::string());
  };
  std::vector<std::string> lean;
  std::vector<std::string> only_lean;
  std::vector<std::string> kept_order;
  for (const WalkJob& job : first->jobs) {
    const std::string& id = job.job->id;
    auto read = delivery_walk_job_body(db(), kNow, id);
    ASSERT_TRUE(read) << read.error().message();
    auto found = shown.find(id);
    if (found == shown.end()) {
      EXPECT_TRUE(job.lean) << id << " is walked only when read lean";
      EXPECT_FALSE(*read) << id;
      only_lean.push_back(id);
      continue;
    }
    kept_order.push_back(id);
    EXPECT_EQ(job.place, found->second->place) << id;
    ASSERT_TRUE(*read) << id;
    EXPECT_EQ(domain::json::to_text(**read), domain::json::to_text(*found->second->job)) << id;
    if (job.lean) {
      lean.push_back(id);
      EXPECT_EQ(held_fields(*job.job), held_fields(*found->second->job)) << id;
      EXPECT_TRUE(job.job->text.empty()) << id << " was read whole";
    } else {
      EXPECT_EQ(domain::json::to_text(*job.job), domain::json::to_text(*found->second->job)) << id;
    }
  }
  std::vector<std::string> whole_order;
  for (const WalkJob& job : whole->jobs) whole_order.push_back(job.job->id);
  EXPECT_EQ(kept_order, whole_order);
  EXPECT_EQ(only_lean, (std::vector<std::string>{"promotion", "undecided"}));
  EXPECT_EQ(lean, (std::vector<std::string>{"plain", "urgent", "deleted", "handled", "expired", "not yet due",
                                            "caption only", "other language", "mail"}));

  queue();  // the memo's read to its end, and the queue it gives
  auto after = delivery_walk_changes_body(db(), kNow, &memo_, first->cursor);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_FALSE(after->whole);
  EXPECT_TRUE(after->jobs.empty()) << after->jobs.front().job->id;
  std::vector<std::string> gone = after->gone;
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, (std::vector<std::string>{"promotion", "undecided"}));
  auto kept = delivery_walk_changes_body(db(), kNow, &memo_, std::nullopt);
  ASSERT_TRUE(kept) << kept.error().message();
  ASSERT_EQ(kept->jobs.size(), whole->jobs.size());
  for (std::size_t i = 0; i < kept->jobs.size(); ++i) {
    EXPECT_FALSE(kept->jobs[i].lean) << kept->jobs[i].job->id;
    EXPECT_EQ(domain::json::to_text(*kept->jobs[i].job), domain::json::to_text(*whole->jobs[i].job));
  }
}

// The memo tells the ids changed since a change number until it cannot: it
// was cleared, or it dropped the forgotten ids it kept.
TEST(ReadyQueueMemoTest, ChangesAreToldSinceANumberWhileTheMemoCanTell) {
  ReadyQueueMemo memo{std::make_shared<JobChangeLog>()};
  const auto place = [](std::int64_t at) { return ReadyQueueMemo::Place{at, "queued", at, at}; };
  const auto since = [&](std::uint64_t number) {
    auto ids = memo.changed_since(number);
    if (ids) std::sort(ids->begin(), ids->end());
    return ids;
  };
  memo.put("a", place(1), {});
  const std::uint64_t after_a = memo.change_number();
  memo.put("b", place(2), {});
  memo.put("a", place(3), {});
  EXPECT_EQ(since(after_a), (std::vector<std::string>{"a", "b"}));
  const std::uint64_t after_both = memo.change_number();
  EXPECT_EQ(since(after_both), std::vector<std::string>{});
  memo.forget("b");
  memo.forget("missing");  // no candidate: nothing changes
  EXPECT_EQ(since(after_both), std::vector<std::string>{"b"});
  // A place taken by another job forgets the job that held it.
  memo.put("c", place(3), {});
  EXPECT_EQ(memo.find("a"), nullptr);
  EXPECT_EQ(since(after_both), (std::vector<std::string>{"a", "b", "c"}));

  const std::uint64_t before_clear = memo.change_number();
  memo.clear();
  EXPECT_FALSE(since(before_clear).has_value());
  EXPECT_EQ(since(memo.change_number()), std::vector<std::string>{});

  memo.put("d", place(4), {});
  const std::uint64_t before_many = memo.change_number();
  for (std::size_t i = 0; i < ReadyQueueMemo::kForgottenLimit; ++i) {
    memo.put("x" + std::to_string(i), place(100 + static_cast<std::int64_t>(i)), {});
    memo.forget("x" + std::to_string(i));
  }
  EXPECT_TRUE(since(before_many).has_value()) << "dropped at the limit";
  memo.put("y", place(99), {});
  memo.forget("y");
  EXPECT_FALSE(since(before_many).has_value()) << "kept past the limit";
  const std::uint64_t after_drop = memo.change_number();
  memo.put("e", place(5), {});
  EXPECT_EQ(since(after_drop), std::vector<std::string>{"e"});
  ASSERT_NE(memo.find("d"), nullptr);
  EXPECT_EQ(memo.find("d")->second.id, "d");
}

TEST_F(ReadyQueueTest, LastSpokenJob) {
  auto completed = [&](const char* id, std::int64_t updated, const char* text) {
    Job job = make_job(id, "completed");
    job.updated_at = updated;
    job.text = text;
    return job;
  };
  store(completed("a", 10, "spoken"));
  store(completed("b", 10, "spoken"));
  store(completed("blank", 50, "  "));
  Job replay = completed("replay", 60, "again");
  replay.replay_of = "a";
  store(replay);
  Job deleted = completed("deleted", 70, "gone");
  deleted.deleted = true;
  store(deleted);
  EXPECT_EQ(last_spoken_job_id_body(db()).value(), "b");
}

TEST_F(ReadyQueueTest, TranslationAndPresenceLists) {
  exec("INSERT INTO sources VALUES('src',NULL,'{\"enabled\":true,\"summary_enabled\":false}');"
       "INSERT INTO sources VALUES('off',NULL,'{\"enabled\":false}')");
  Job retry = make_job("retry", "failed");
  retry.content.translation_state = "retry";
  store(retry);
  Job unknown = make_job("unknown");
  unknown.content.translation_state = "done";
  store(unknown);
  Job speak = make_job("speak", "playing");
  store(speak);
  Job event = make_job("event");
  event.kind = "event";
  store(event);
  Job disabled = make_job("disabled");
  disabled.source_id = "off";
  store(disabled);
  Job orphan = make_job("orphan-replay");
  orphan.replay_of = "missing";
  store(orphan);
  auto ids = [](const Result<std::vector<Job>>& jobs) {
    std::multiset<std::string> out;
    for (const Job& job : jobs.value()) out.insert(job.id);
    return out;
  };
  EXPECT_EQ(ids(translation_jobs_body(db())), std::multiset<std::string>{"retry"});
  EXPECT_EQ(ids(active_source_jobs_body(db())), (std::multiset<std::string>{"unknown", "speak"}));
}

// What is spoken next waits on the delivery walk's read: a job done in steps
// that is running when the read comes ends its step well before its turn
// would run out for an ordinary job.
class DeliveryWalkOnDatabaseTest : public runtime::testing::RuntimeTest {};

TEST_F(DeliveryWalkOnDatabaseTest, AJobDoneInStepsGivesWayToTheWalksReadBeforeItsTurnEnds) {
  namespace asio = boost::asio;
  using namespace std::chrono_literals;
  vurn::testing::TempDir dir;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db.has_value()) << db.error().message();
  std::promise<void> release;
  auto released = std::make_shared<std::shared_future<void>>(release.get_future().share());
  ASSERT_TRUE(db->send([released](sqlite::Connection&) { released->wait(); }));
  // Told to end its step within a few milliseconds, or not; an ordinary
  // waiting job ends a step only after a longer turn.
  auto stepping = [](sqlite::Connection& c) -> Result<bool> {
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
      if (c.others_waiting()) return true;
      if (std::chrono::steady_clock::now() - began > 3ms) return false;
    }
  };
  auto strand = asio::make_strand(runtime_->executor());
  auto step = asio::co_spawn(strand, db->call(stepping), asio::use_future);
  // A job without an answer between them keeps the walk's read behind the
  // step, which it would otherwise pass.
  asio::co_spawn(strand, [&db]() -> asio::awaitable<void> {
    EXPECT_TRUE(db->send([](sqlite::Connection&) {}));
    co_return;
  }, asio::use_future);
  auto walk = asio::co_spawn(strand, delivery_walk_changes(*db, std::nullopt), asio::use_future);
  // All are queued behind the held job, the step first.
  asio::co_spawn(strand, []() -> asio::awaitable<void> { co_return; }, asio::use_future).get();
  release.set_value();
  auto told = step.get();
  ASSERT_TRUE(told.has_value()) << told.error().message();
  EXPECT_TRUE(*told);
  auto read = walk.get();
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_TRUE(read->jobs.empty());
  EXPECT_TRUE(run(Database::shutdown(std::move(*db))).has_value());
}

}  // namespace
}  // namespace vurn::storage::db_jobs
