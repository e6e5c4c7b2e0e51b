/*
 * Checks how jobs that piled up during a marked backlog are gathered into briefings, both in one
 * call and in many short transactions. A build starts from the marker rows in meta, walks the
 * waiting jobs into groups, saves each briefing with links to its members, marks the members' own
 * rows, and clears the markers at the end. BacklogBuild carries the progress from step to step,
 * which lets the stepped tests change rows in between and see what the build makes of them.
 * Several of them compare the resulting rows with those of a whole build on a copy of the
 * database.
 */
#include "storage/stores/briefings/backlog.h"

#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "storage/database/startup.h"
#include "storage/stores/briefings/members.h"
#include "storage/stores/briefings/validation.h"
#include "storage/stores/history/retention.h"
#include "storage/stores/jobs/job_fixture.h"
#include "storage/stores/jobs/summary_queue.h"
#include "storage/stores/jobs/update.h"
#include "storage/stores/meta/service_markers.h"

#include <functional>
#include <optional>

#include <string>
#include <vector>

namespace vurn::storage::db_briefings {
namespace {

using domain::model::Job;
namespace json = domain::json;

constexpr std::int64_t kNow = 1781524800000;

class BacklogBriefingTest : public db_jobs::job_testing::JobStoreTest {
 protected:
  void SetUp() override {
    // The base class has to go first: the insert below needs the database that it sets up.
    JobStoreTest::SetUp();
    exec(R"(INSERT INTO sources(id,data) VALUES('src','{"id":"src","name":"S","kind":"local","enabled":true,)"
         R"("sensitivity":"normal","summary_enabled":true,"config":{},"created_at":0}'))");
  }
  // Both rows are needed: the first asks for a build, and the second names the episode, which
  // comes back in the member rows as "ep" or "timeline:ep".
  void mark() { exec("INSERT INTO meta VALUES('backlog_pending','true'),('backlog_episode','ep')"); }
  // A waiting event job with `events` event ids "<id>-0" ...
  Job backlog_job(const std::string& id, std::size_t events, std::int64_t created, const char* status = "pending_summary") {
    Job job = db_jobs::job_testing::make_job(id, status);
    job.kind = "event";
    job.source_name = "S";
    job.original_text = "text " + id;
    job.created_at = created;
    // Only the ids are listed here. A test that expects a timeline briefing must also add the
    // event rows, since such a briefing takes its order and its text from them.
    for (std::size_t i = 0; i < events; ++i) job.event_ids.push_back(id + "-" + std::to_string(i));
    return job;
  }
  Result<std::vector<Job>> build() { return build_return_briefings(db(), "zh", kNow); }
  // A build to run in steps, as build() runs one whole.
  BacklogBuild fresh() {
    BacklogBuild build;
    build.language = "zh";
    build.now_ms = kNow;
    return build;
  }
  // An event of source "src".
  void add_event(const std::string& id, std::int64_t at, const std::string& body) {
    domain::model::EventRecord event;
    event.id = id;
    event.source_id = "src";
    event.body = body;
    event.created_at = at;
    ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'src',?2,?3)", id, at,
                             json::to_text(event)));
  }
  std::vector<std::string> members(const std::string& briefing) {
    // texts() hands back a sorted multiset, so the rows come in text order and not by ordinal:
    // "a:timeline:ep:1" stands before "b:timeline:ep:0".
    std::vector<std::string> out;
    for (const std::string& row : texts("SELECT original_job_id||':'||episode_id||':'||ordinal FROM "
                                        "briefing_members WHERE briefing_job_id='" + briefing + "'")) {
      out.push_back(row);
    }
    return out;
  }
  // A marked backlog of one event each that makes a timeline briefing: "a"
  // (queued), "p" (parked until the summary service serves again) and "w".
  void store_parked_timeline() {
    mark();
    for (auto [id, at] : {std::pair{"a-0", 1}, std::pair{"p-0", 2}, std::pair{"w-0", 3}}) add_event(id, at, id);
    // The queued job is what turns the whole group into a timeline briefing; with pending jobs
    // alone it would be an ordinary one.
    store(backlog_job("a", 1, 1, "queued"));
    Job parked = backlog_job("p", 1, 2);
    parked.ready_at = db_jobs::kParkedReadyAt;
    parked.wait_reason = "Summary model is required";
    store(parked);
    store(backlog_job("w", 1, 3));
  }
  // Also counts the backlog_build row that a build keeps while under way, so 0 means that the
  // markers and the progress record are both gone.
  std::size_t marker_rows() { return texts("SELECT key FROM meta WHERE key LIKE 'backlog_%'").size(); }
};

TEST_F(BacklogBriefingTest, WithoutTheExactMarkerNothingChanges) {
  store(backlog_job("a", 1, 1));
  const std::string before = data("a");
  // Only the exact text true starts a build. Comparing the job's whole record shows that not even
  // a timestamp was touched.
  for (const char* value : {"True", " true", "1"}) {
    SCOPED_TRACE(value);
    exec(std::string("INSERT OR REPLACE INTO meta VALUES('backlog_pending','") + value + "')");
    auto built = build();
    ASSERT_TRUE(built.has_value()) << built.error().message();
    EXPECT_TRUE(built->empty());
    EXPECT_EQ(data("a"), before);
  }
}

TEST_F(BacklogBriefingTest, MessagesAreGroupedByFiftyAndTheMarkerCleared) {
  mark();
  // The limit is fifty events to a briefing, filled in order of creation. 30 + 25 would be 55, so
  // "a" stands alone; 25 + 20 = 45 puts "b" and "c" together; "full" takes up a briefing by
  // itself.
  store(backlog_job("a", 30, 1));
  Job urgent = backlog_job("b", 25, 2);
  urgent.priority = "urgent";
  store(urgent);
  store(backlog_job("c", 20, 3));
  store(backlog_job("full", 50, 4));
  // No events at all, or 51 in one job, cannot make a valid briefing. Both jobs are failed with a
  // note instead of holding up the rest.
  store(backlog_job("none", 0, 5));
  store(backlog_job("big", 51, 6));
  Job expired = backlog_job("old", 1, 7);
  // An expiry equal to the build's time already counts as expired.
  expired.expires_at = kNow;
  expired.wait_reason = "w";
  store(expired);
  Job tried = backlog_job("tried", 1, 8);
  // A job whose summary has already failed is passed over and keeps its status.
  tried.summary_retry.failure_kind = "timeout";
  store(tried);
  Job orphan = backlog_job("orphan", 1, 9);
  orphan.source_id = "gone";
  store(orphan);
  const std::string orphan_before = data("orphan");

  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error().message();
  ASSERT_EQ(built->size(), 3u);
  const Job& first = (*built)[0];
  EXPECT_EQ(first.title, "返回简报 · 30 条消息");
  EXPECT_EQ(first.priority, "normal");
  EXPECT_EQ(first.created_at, kNow);
  EXPECT_EQ(first.original_text, "S：text a");
  EXPECT_EQ(first.status, "pending_summary");
  EXPECT_EQ(first.wait_reason, "等待整理积累的消息");
  EXPECT_EQ(members(first.id), (std::vector<std::string>{"a:ep:0"}));
  const Job& second = (*built)[1];
  EXPECT_EQ(second.title, "返回简报 · 45 条消息");
  // One urgent member is enough to make the whole briefing urgent, although "c" is normal.
  EXPECT_EQ(second.priority, "urgent");
  // Each further briefing is dated one millisecond later, so ordering by created_at gives the
  // order in which they were made.
  EXPECT_EQ(second.created_at, kNow + 1);
  EXPECT_EQ(second.original_text, "S：text b\n\nS：text c");
  EXPECT_EQ(second.event_ids.size(), 45u);
  EXPECT_EQ(members(second.id), (std::vector<std::string>{"b:ep:0", "c:ep:1"}));
  EXPECT_EQ(members((*built)[2].id), (std::vector<std::string>{"full:ep:0"}));
  EXPECT_EQ(stored(first.id).title, first.title);

  EXPECT_EQ(stored("a").status, "briefing_member");
  EXPECT_EQ(stored("a").wait_reason, "已纳入返回简报");
  EXPECT_EQ(stored("a").updated_at, kNow);
  for (const char* id : {"none", "big"}) {
    EXPECT_EQ(stored(id).status, "failed") << id;
    EXPECT_EQ(stored(id).error, "原消息批次大小无效，无法生成简报；原文已保留") << id;
  }
  EXPECT_EQ(stored("old").status, "expired");
  EXPECT_EQ(stored("old").wait_reason, std::nullopt);
  EXPECT_EQ(stored("tried").status, "pending_summary");
  // A job whose source no longer exists is left exactly as it was, neither joined nor failed.
  EXPECT_EQ(data("orphan"), orphan_before);
  // The markers go even though "tried" and "orphan" still wait; otherwise each later call would
  // walk them again.
  EXPECT_EQ(marker_rows(), 0u);

  // The next episode finds nothing to do until the backlog is marked again.
  built = build();
  ASSERT_TRUE(built.has_value());
  EXPECT_TRUE(built->empty());
}

// An empty backlog must still use up its marker, or the next job to wait would be drawn into an
// episode that is long over.
TEST_F(BacklogBriefingTest, AMarkerWithoutJobsIsCleared) {
  mark();
  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error().message();
  EXPECT_TRUE(built->empty());
  EXPECT_EQ(marker_rows(), 0u);
}

TEST_F(BacklogBriefingTest, SummarisedJobsAreToldInTheOrderTheirEventsArrived) {
  mark();
  // Job "a" was made first, but the event of "b" arrived first.
  add_event("a-0", 20, "later");
  add_event("b-0", 10, "earlier");
  Job a = backlog_job("a", 1, 1, "queued");
  a.summary_retry.attempts = 1;
  store(a);
  store(backlog_job("b", 1, 2, "queued"));

  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error().message();
  ASSERT_EQ(built->size(), 1u);
  const Job& briefing = built->front();
  EXPECT_EQ(briefing.summary_mode, "timeline");
  // A timeline briefing is not dated by the build: 2 is the created_at of job "b", where an
  // ordinary briefing would have kNow.
  EXPECT_EQ(briefing.created_at, 2);
  EXPECT_EQ(briefing.event_ids, (std::vector<std::string>{"b-0", "a-0"}));
  EXPECT_EQ(briefing.original_text, "earlier\n\nlater");
  EXPECT_EQ(members(briefing.id), (std::vector<std::string>{"a:timeline:ep:1", "b:timeline:ep:0"}));
  // Members of a timeline briefing keep their status, so a queued job stays queued; in an ordinary
  // briefing it would become briefing_member.
  EXPECT_EQ(stored("b").status, "queued");
  EXPECT_EQ(stored("b").ready_at, kNow);
  EXPECT_EQ(stored("a").ready_at, 200);  // a summary was tried: its time stays
  EXPECT_EQ(stored("a").merge_until, kNow);
  EXPECT_EQ(stored("a").wait_reason, "已纳入返回简报");
}

// A member parked until the summary service serves again keeps its time and
// its reason; the others are due at once.
TEST_F(BacklogBriefingTest, AParkedTimelineMemberStaysParked) {
  store_parked_timeline();

  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error().message();
  ASSERT_EQ(built->size(), 1u);
  EXPECT_EQ(built->front().summary_mode, "timeline");
  EXPECT_EQ(members(built->front().id).size(), 3u);
  // Moving this time to now would bring the job up while it still has no summary service. Only
  // merge_until is set as for the other members.
  EXPECT_EQ(stored("p").ready_at, db_jobs::kParkedReadyAt);
  EXPECT_EQ(stored("p").wait_reason, "Summary model is required");
  EXPECT_EQ(stored("p").merge_until, kNow);
  for (const char* id : {"a", "w"}) {
    EXPECT_EQ(stored(id).ready_at, kNow) << id;
    EXPECT_EQ(stored(id).wait_reason, "已纳入返回简报") << id;
  }
}

// A later build lists neither the members an earlier one left waiting nor
// the other members, only the jobs that may join and the briefing itself.
TEST_F(BacklogBriefingTest, ALaterBuildListsNoneOfTheJobsBriefingsHold) {
  store_parked_timeline();
  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error().message();
  ASSERT_EQ(built->size(), 1u);
  // The parked member still looks like any waiting job by its status, so the later build has to
  // tell by its link that a briefing already holds it.
  ASSERT_EQ(stored("p").status, "pending_summary");

  mark();
  add_event("n-0", 9, "n-0");
  store(backlog_job("n", 1, 9));
  BacklogBuild later = fresh();
  // The limit of ten steps makes a build that does not begin fail at the check below instead of
  // looping for good.
  for (int steps = 0; !later.begun && steps < 10; ++steps) {
    auto stepped = build_return_briefings_step(db(), later, false);
    ASSERT_TRUE(stepped) << stepped.error().message();
  }
  ASSERT_TRUE(later.begun);
  EXPECT_EQ(later.listed, (std::vector<std::string>{built->front().id, "n"}));
}

// The rows a build leaves, briefing ids aside: every other job's record, the
// briefings in order with their members, and the backlog's meta rows.
std::vector<std::string> outcome(sqlite::Connection& connection) {
  std::vector<std::string> out;
  // The reading sits in a lambda that returns nothing because ASSERT_TRUE leaves its function with
  // a plain return, which outcome() with its vector result does not allow.
  const auto read = [&](const std::string& sql) {
    auto statement = connection.prepare(sql);
    ASSERT_TRUE(statement) << statement.error().message();
    for (;;) {
      auto row = statement->step();
      ASSERT_TRUE(row) << row.error().message();
      if (!*row) break;
      out.push_back(statement->get<std::string>(0).value_or("<null>"));
    }
  };
  read("SELECT id||data FROM jobs WHERE job_kind<>'briefing' ORDER BY id");
  // The id is taken out and the rows go by created_at because two builds of the same backlog give
  // their briefings different ids; with them in, equal outcomes would compare as different.
  read("SELECT json_remove(j.data,'$.id')||(SELECT group_concat(original_job_id||':'||episode_id||':'||ordinal) "
       "FROM briefing_members WHERE briefing_job_id=j.id) FROM jobs j WHERE job_kind='briefing' ORDER BY created_at");
  read("SELECT key||'='||value FROM meta WHERE key LIKE 'backlog_%' ORDER BY key");
  return out;
}

class SteppedBacklogTest : public BacklogBriefingTest {
 protected:
  // 120 backlog jobs of two events each (25 to a briefing), events arriving
  // in another order than the jobs; one expired, one without events, and in
  // timeline mode every third one already summarised.
  void seed(bool timeline) {
    // Tests seed several times in a loop, so the rows of the round before must go first, down to
    // leftover markers.
    exec("DELETE FROM jobs; DELETE FROM events; DELETE FROM briefing_members; "
         "DELETE FROM meta WHERE key LIKE 'backlog_%'");
    mark();
    for (int i = 0; i < 120; ++i) {
      // Counting from 1000 keeps the ids at four digits, j1000 to j1119, so that their text order
      // is also the order of creation.
      const std::string id = "j" + std::to_string(1000 + i);
      const bool queued = timeline && i % 3 == 0;
      // Job 7 has no events and job 11 below is expired, so 118 of the 120 jobs can join a
      // briefing.
      Job job = backlog_job(id, i == 7 ? 0 : 2, i + 1, queued ? "queued" : "pending_summary");
      if (i == 11) job.expires_at = kNow;
      // 37 and 120 have no common factor, so each job gets a time of its own in a mixed order: job
      // 1 at 37, job 4 at 148 % 120 = 28.
      for (const std::string& event_id : job.event_ids) add_event(event_id, (i * 37) % 120);
      store(job);
    }
  }
  // Hides the three-argument add_event of the base class. The body is made from the id, so each
  // event has its own text and a wrong order shows up in the comparison.
  void add_event(const std::string& id, std::int64_t at) {
    domain::model::EventRecord event;
    event.id = id;
    event.source_id = "src";
    event.body = "body " + id;
    event.created_at = at;
    ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'src',?2,?3)", id, at,
                             json::to_text(event)));
  }
  // What a whole build makes of the rows as they are now, on a copy.
  std::vector<std::string> whole_build_outcome() {
    const auto copy = dir_.path() / "copy.sqlite";
    // VACUUM INTO refuses a target that already has content, so the copy of the round before is
    // removed. VACUUM also cannot run inside a transaction; call this before the steps begin.
    std::filesystem::remove(copy);
    exec("VACUUM INTO '" + copy.string() + "'");
    auto other = open_service_database(StartupContext{copy, true, {}, {}});
    EXPECT_TRUE(other) << other.error().message();
    if (!other) return {};
    auto built = build_return_briefings(*other, "zh", kNow);
    EXPECT_TRUE(built) << built.error().message();
    return outcome(*other);
  }
  using When = std::function<bool(const BacklogBuild&)>;
  // Steps `build` with other jobs waiting, each step in its own transaction;
  // `between` runs once, after the step after which `when` holds (by
  // default: the first briefing made, the next group has three members).
  // The steps taken.
  int step(BacklogBuild& build, const std::function<void(const BacklogBuild&)>& between = {},
           bool stop_after_between = false, const When& when = {}, bool others_wait = true) {
    // With the callback answering true a step ends as early as it can. It is taken away again
    // after the loop, so builds run by a test's checks are not cut up.
    db().set_others_waiting([others_wait] { return others_wait; });
    int steps = 0;
    bool ran = false;
    const When due = when ? when : [](const BacklogBuild& b) { return !b.briefings.empty() && b.open.members.size() == 3; };
    for (bool done = false; !done && steps < 1000; ++steps) {
      auto tx = sqlite::Transaction::begin(db());
      EXPECT_TRUE(tx);
      auto stepped = build_return_briefings_step(db(), build, false);
      EXPECT_TRUE(stepped) << stepped.error().message();
      // The commit comes before `between` is called, so the change meets the rows as another job
      // would find them and is not part of the step's own transaction.
      EXPECT_TRUE(tx->commit());
      // A failed step ends the loop too, as going on with the same build would only repeat the
      // error.
      done = !stepped || *stepped;
      if (!ran && between && due(build)) {
        between(build);
        ran = true;
        if (stop_after_between) break;
      }
    }
    db().set_others_waiting(nullptr);
    return steps;
  }
};

// A step ends once another job waits or, with nobody waiting, once a walk
// step has gone on for its time: a job sent during a step waits for the
// unit in hand and the commit of what the step wrote, never for a long walk.
TEST_F(SteppedBacklogTest, ABuildInStepsMakesWhatAWholeBuildMakes) {
  struct Ending {
    const char* name;
    bool others_wait;
    std::chrono::steady_clock::duration walk_step_time;
  };
  // The first ending keeps the default time, leaving the waiting job to end the step. The second
  // has nobody waiting and a time of zero, so the walk is up as soon as it is checked.
  const Ending endings[] = {{"another job waits", true, BacklogBuild{}.walk_step_time},
                            {"nobody waits, the walk step's time is up", false, {}}};
  for (const Ending& ending : endings) {
    for (const bool timeline : {false, true}) {
      SCOPED_TRACE(std::string(ending.name) + (timeline ? ", timeline" : ", ordinary"));
      seed(timeline);
      // Has to be taken before the first step, since it copies the rows as they stand and the
      // steps change them.
      const auto whole = whole_build_outcome();
      BacklogBuild build = fresh();
      build.walk_step_time = ending.walk_step_time;
      const int steps = step(build, {}, false, {}, ending.others_wait);
      EXPECT_EQ(outcome(db()), whole);
      // The 118 jobs that can join, 25 to a briefing, fill four briefings and leave 18 for the
      // fifth.
      ASSERT_EQ(build.briefings.size(), timeline ? 3u : 5u);
      EXPECT_EQ(build.briefings.front().summary_mode == "timeline", timeline);
      // The count guards the test itself: steps that ran on to the end would give the same rows
      // and pass the comparison above.
      EXPECT_GT(steps, 100) << "a step went on past its end";
      EXPECT_EQ(marker_rows(), 0u);
    }
  }
}

TEST_F(SteppedBacklogTest, ChangesBetweenStepsAreHonoured) {
  std::string open_member;
  const auto member_rows = [this](const std::string& id) {
    return texts("SELECT ordinal FROM briefing_members WHERE original_job_id='" + id + "'").size();
  };
  struct Case {
    const char* name;
    std::function<void(const BacklogBuild&)> change;
    std::function<void()> check;
    bool cut_short = false;  // the build stops after the change; a new build takes it up
  };
  // Each change comes when the first briefing is made and the next group holds three members. Job
  // j1119, the last of the backlog, has not been reached by then.
  const Case cases[] = {
      {"a job not walked yet is handled",
       [&](const BacklogBuild&) { exec("UPDATE jobs SET data=json_set(data,'$.handled',json('true')) WHERE id='j1119'"); },
       [&] {
         EXPECT_EQ(member_rows("j1119"), 0u);
         EXPECT_EQ(stored("j1119").status, "pending_summary");
         EXPECT_EQ(member_rows("j1118"), 1u);
         EXPECT_EQ(marker_rows(), 0u);
       }},
      {"a member of the open group is handled",
       [&](const BacklogBuild& build) {
         // This job is already gathered in memory but not yet linked, so the build must look at
         // its row again before it saves the briefing.
         open_member = build.open.members[1].id;
         exec("UPDATE jobs SET data=json_set(data,'$.handled',json('true')) WHERE id='" + open_member + "'");
       },
       [&] {
         EXPECT_EQ(member_rows(open_member), 0u);
         EXPECT_EQ(stored(open_member).status, "pending_summary");
         // 118 jobs could join, less the one handled in between.
         EXPECT_EQ(texts("SELECT original_job_id FROM briefing_members").size(), 117u);
       }},
      {"a job joins the backlog", [&](const BacklogBuild&) { store(backlog_job("late", 1, 500)); },
       [&] {
         // The build works through the jobs it listed when it began. One stored later stays out,
         // and its presence does not keep the markers from being cleared.
         EXPECT_EQ(member_rows("late"), 0u);
         EXPECT_EQ(marker_rows(), 0u);
       }},
      {"the backlog is marked again", [&](const BacklogBuild&) { ASSERT_TRUE(db::mark_backlog_pending(db())); },
       [&] {
         // The running build still finishes its own episode, down to the last job, but it must not
         // clear the new marker: that belongs to the next episode. Only its progress record goes.
         EXPECT_EQ(member_rows("j1119"), 1u);
         EXPECT_EQ(texts("SELECT value FROM meta WHERE key='backlog_pending'"), std::multiset<std::string>{"true"});
         const auto episode = texts("SELECT value FROM meta WHERE key='backlog_episode'");
         ASSERT_EQ(episode.size(), 1u);
         EXPECT_NE(*episode.begin(), "ep");
         EXPECT_EQ(texts("SELECT key FROM meta WHERE key='backlog_build'").size(), 0u);
       }},
      {"the history is cleared", [&](const BacklogBuild&) { ASSERT_TRUE(clear_all_history(db())); },
       [&] {
         // The steps after the clearing must end without an error and must not bring back a
         // briefing or a member from what the build still holds in memory.
         EXPECT_EQ(texts("SELECT id FROM jobs").size(), 0u);
         EXPECT_EQ(marker_rows(), 0u);
       }},
      {"the build is cut short and taken up again", [](const BacklogBuild&) {},
       [&] {
         // build() starts with no progress in memory, so it has to go by what the first build
         // committed. The same episode and the dates kNow to kNow + 4, each once, show that it
         // went on from there and did not start over.
         auto built = build();
         ASSERT_TRUE(built) << built.error().message();
         EXPECT_EQ(texts("SELECT original_job_id FROM briefing_members").size(), 118u);
         EXPECT_EQ(texts("SELECT DISTINCT episode_id FROM briefing_members"), std::multiset<std::string>{"ep"});
         std::multiset<std::string> created;
         for (int g = 0; g < 5; ++g) created.insert(std::to_string(kNow + g));
         EXPECT_EQ(texts("SELECT CAST(created_at AS TEXT) FROM jobs WHERE job_kind='briefing'"), created);
         EXPECT_EQ(marker_rows(), 0u);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed(false);
    BacklogBuild build = fresh();
    step(build, c.change, c.cut_short);
    c.check();
    // Holds for each of the changes: no job may end up in two briefings.
    EXPECT_EQ(texts("SELECT original_job_id FROM briefing_members GROUP BY original_job_id HAVING count(*)>1").size(),
              0u);
  }
}

// A briefing is saved with all its members linked at once; while others
// wait, each later step marks one member's own row as joined, and between
// steps the briefing checks as current: its members not marked yet count as
// joined while the build's record names it.
TEST_F(SteppedBacklogTest, MembersAreMarkedOneAStepWhileOthersWait) {
  for (const bool timeline : {false, true}) {
    SCOPED_TRACE(timeline ? "timeline" : "ordinary");
    seed(timeline);
    const auto marked = [this] {
      // Counts by the wait reason because both kinds of briefing set it; the status changes only
      // for members of an ordinary one.
      return texts("SELECT id FROM jobs WHERE json_extract(data,'$.wait_reason')='已纳入返回简报'").size();
    };
    // Briefings whose events are not all their linked members' events.
    const auto partly_linked = [this] {
      // Compares the number of events named in the briefing with the sum over its linked members.
      // A briefing saved ahead of some of its links would differ after that step.
      return texts("SELECT id FROM jobs j WHERE job_kind='briefing' AND json_array_length(data,'$.event_ids')<>"
                   "(SELECT COALESCE(sum(json_array_length(o.data,'$.event_ids')),0) FROM briefing_members bm JOIN "
                   "jobs o ON o.id=bm.original_job_id WHERE bm.briefing_job_id=j.id)").size();
    };
    BacklogBuild build = fresh();
    db().set_others_waiting([] { return true; });
    std::size_t before = 0;
    bool linked_unmarked = false;
    for (int steps = 0; steps < 1000; ++steps) {
      auto tx = sqlite::Transaction::begin(db());
      ASSERT_TRUE(tx);
      auto stepped = build_return_briefings_step(db(), build, false);
      ASSERT_TRUE(stepped) << stepped.error().message();
      ASSERT_TRUE(tx->commit());
      const std::size_t now = marked();
      EXPECT_LE(now, before + 1) << "a step marked more than one member while another job waited";
      EXPECT_EQ(partly_linked(), 0u);
      // More links than marks means that this step ended between the save and the last mark, the
      // stretch in which the briefing has to check as current.
      if (texts("SELECT original_job_id FROM briefing_members").size() > now) {
        linked_unmarked = true;
        for (const Job& briefing : build.briefings) {
          auto current = validate_briefing_members_at(db(), briefing.id, kNow);
          ASSERT_TRUE(current) << current.error().message();
          EXPECT_TRUE(*current) << "a briefing whose members are being marked checked as stale";
        }
      }
      // Set before the loop may end, so that after the last step it holds the final count for the
      // comparison with the links.
      before = now;
      if (*stepped) break;
    }
    db().set_others_waiting(nullptr);
    // Without this the test could pass although the state it is about did not once occur.
    EXPECT_TRUE(linked_unmarked) << "no step ended between a briefing's save and its members' marks";
    EXPECT_EQ(before, texts("SELECT original_job_id FROM briefing_members").size());
    if (!timeline) {
      EXPECT_EQ(before, texts("SELECT id FROM jobs WHERE status='briefing_member'").size());
    }
    EXPECT_EQ(marker_rows(), 0u);
  }
}

TEST_F(SteppedBacklogTest, ChangesWhileMembersAreMarkedAreHonoured) {
  // Filled in by a case's change and read by its check, both of which hold them by reference; each
  // case that uses them sets them afresh.
  std::string member;
  std::string briefing;
  std::optional<std::string> reason;
  const auto member_rows = [this](const std::string& id) {
    return texts("SELECT ordinal FROM briefing_members WHERE original_job_id='" + id + "'").size();
  };
  struct Case {
    const char* name;
    std::function<void(const BacklogBuild&)> change;
    std::function<void(const std::vector<std::string>& whole, bool timeline)> check;
    bool cut_short = false;
  };
  const Case cases[] = {
      {"a member not marked yet is handled",
       [&](const BacklogBuild& build) {
         // Three members are marked at this point. The one at `next` is the next to be marked, so
         // this takes the one after it, which is linked but still untouched.
         member = build.joining.members[build.joining.next + 1].id;
         briefing = build.joining.briefing_id;
         exec("UPDATE jobs SET data=json_set(data,'$.handled',json('true')) WHERE id='" + member + "'");
       },
       [&](const std::vector<std::string>&, bool timeline) {
         EXPECT_TRUE(stored(member).handled);
         // The link stays in both modes, because it was saved together with the briefing before
         // the change.
         EXPECT_EQ(member_rows(member), 1u);
         if (timeline) {
           EXPECT_EQ(stored(member).wait_reason, "已纳入返回简报");
         } else {
           // An ordinary one keeps what became of it, and the briefing no longer checks.
           EXPECT_EQ(stored(member).status, "pending_summary");
           auto current = validate_briefing_members_at(db(), briefing, kNow);
           ASSERT_TRUE(current) << current.error().message();
           EXPECT_FALSE(*current);
         }
       }},
      {"the briefing is reset",
       [&](const BacklogBuild& build) {
         member = build.joining.members[build.joining.next].id;
         briefing = build.joining.briefing_id;
         // Kept to show that later steps leave the freed member alone: its reason must still be
         // the one it had before the reset.
         reason = stored(member).wait_reason;
         ASSERT_TRUE(reset_briefing(db(), briefing, "changed", kNow));
       },
       [&](const std::vector<std::string>&, bool) {
         EXPECT_EQ(member_rows(member), 0u);
         EXPECT_EQ(stored(member).wait_reason, reason);
         EXPECT_EQ(stored(briefing).status, "cancelled");
       }},
      {"the briefing is skipped",
       [&](const BacklogBuild& build) {
         member = build.joining.members[build.joining.next].id;
         briefing = build.joining.briefing_id;
         auto skipped = db_jobs::update_job_body(db(), briefing, [](Job& job, std::int64_t) -> Result<bool> {
           job.status = domain::model::JobStatus::skipped;
           return true;
         }, kNow);
         ASSERT_TRUE(skipped) << skipped.error().message();
       },
       [&](const std::vector<std::string>&, bool) {
         // Those not marked yet follow it as the marked ones do, and stay so.
         EXPECT_EQ(stored(member).status, "skipped");
         // Looks for any linked member that is not skipped, so it covers those marked before the
         // change as well as those after it.
         EXPECT_EQ(texts("SELECT bm.original_job_id FROM briefing_members bm JOIN jobs j ON "
                         "j.id=bm.original_job_id WHERE bm.briefing_job_id='" + briefing + "' AND j.status<>'skipped'")
                       .size(),
                   0u);
       }},
      {"the build is cut short and taken up again", [](const BacklogBuild&) {},
       [&](const std::vector<std::string>& whole, bool) {
         auto built = build();
         ASSERT_TRUE(built) << built.error().message();
         // The interrupted build and the one that takes it up must together leave exactly the rows
         // of a build that was not interrupted.
         EXPECT_EQ(outcome(db()), whole);
       },
       true},
  };
  for (const bool timeline : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (timeline ? ", timeline" : ", ordinary"));
      seed(timeline);
      const auto whole = whole_build_outcome();
      BacklogBuild build = fresh();
      // Stops when three members of the briefing in hand are marked, so there are marked and
      // unmarked members for each change to meet.
      step(build, c.change, c.cut_short, [](const BacklogBuild& b) { return b.joining.next == 3; });
      c.check(whole, timeline);
    }
  }
}

// Joining a briefing changes no searched text: the member keeps its search
// rows and is found as before; a later change of its text is indexed.
TEST_F(BacklogBriefingTest, MembersKeepTheirSearchRows) {
  mark();
  store(backlog_job("a", 1, 1));
  store(backlog_job("b", 1, 2));
  // The rowid is part of each entry, so a search row that was deleted and written anew would show
  // up even with the same text.
  const auto rows = [this] { return texts("SELECT job_id||':'||rowid FROM jobs_fts ORDER BY job_id"); };
  const auto found = [this](const std::string& word) {
    // The word is put in double quotes so that it is taken as text and not as query syntax. Naming
    // the two jobs keeps the briefing's own row out of the result.
    return texts("SELECT job_id FROM jobs_fts WHERE jobs_fts MATCH '\"" + word + "\"' AND job_id IN ('a','b')");
  };
  const auto before = rows();
  auto built = build();
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_EQ(built->size(), 1u);
  EXPECT_EQ(stored("a").status, "briefing_member");
  EXPECT_EQ(rows().size(), before.size() + 1);  // the briefing's own
  for (const std::string& row : before) EXPECT_EQ(rows().count(row), 1u) << row;
  EXPECT_EQ(found("hello"), (std::multiset<std::string>{"a", "b"}));

  // A reset empties the members' texts: their rows follow.
  ASSERT_TRUE(reset_briefing(db(), built->front().id, "changed", kNow + 1));
  EXPECT_EQ(stored("a").text, "");
  EXPECT_TRUE(found("hello").empty());
  // The original texts, "text a" and "text b", are still searchable after the reset; only the
  // emptied text has left the index.
  EXPECT_EQ(found("text"), (std::multiset<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace vurn::storage::db_briefings
