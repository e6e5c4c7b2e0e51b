/*
 * Follows review runs through planning, starting, saving and the start-up repair, on a test
 * database. Planning writes a run, its member rows and missing ledger rows, or hands back a run of
 * the same scope. Starting gives the run an attempt id, and later saves must carry that id to take
 * effect. Tests steer the state by editing ledger rows and the run's stored JSON directly, then
 * read the result back through the store.
 */
#include "storage/stores/mail_review/runs.h"

#include "domain/json/record.h"
#include "domain/model/mail_account.h"
#include "storage/stores/mail_review/ledger_rows.h"
#include "support/service_db_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::storage::db_mail_review {
namespace {

using domain::model::ReviewRun;

// Two runs from here with the same uids share a scope whatever their id and created_at, which the
// tests use to provoke a hand-back.
ReviewRun planned(std::string id, std::int64_t created_at = 100) {
  ReviewRun run;
  run.id = std::move(id);
  run.source_id = "mail";
  run.source_name = "工作邮箱";
  run.from = "2026-01-01";
  run.through = "2026-01-31";
  run.account = "acct";
  run.mailbox = "INBOX";
  run.uid_validity = 7;
  run.state = "ready";
  run.created_at = created_at;
  run.updated_at = created_at;
  return run;
}

// A done analysis that suits a "zh" run.
constexpr const char* kZhAnalysis =
    R"({"presentation":{"event_id":"","title":"t","sender":"s","body":""},"output_language":"zh","basis":"body","category":"important","summary":"摘要","reason":"","evidence":"e"})";

class ReviewRunsTest : public db_fixture::ServiceDbTest {
 protected:
  // Adds the operation "op", which create() names by default when it links a run to an operation.
  void SetUp() override {
    ServiceDbTest::SetUp();
    exec("INSERT INTO control_operations VALUES('op','p','k','m','f','running',0,0)");
  }
  // Passing std::nullopt as the operation creates a run without links. A failed creation is
  // reported and yields an empty result, so the test goes on and its later checks fail instead of
  // crashing.
  CreatedReview create(const ReviewRun& planned_run, std::vector<std::uint32_t> uids,
                       std::optional<std::string> operation = std::string("op")) {
    auto created = run(create_mail_review(db(), planned_run, std::move(uids), std::move(operation)));
    EXPECT_TRUE(created) << created.error().message();
    return created ? *created : CreatedReview{};
  }
  std::int64_t count(const std::string& table) { return query<std::int64_t>("SELECT COUNT(*) FROM " + table); }
  std::string key(std::uint32_t uid) { return domain::model::mail_ledger_key("acct", "INBOX", 7, uid); }
  // Marks the mail as done; a uid outside the planned runs matches no ledger row and changes
  // nothing.
  void analyse(std::uint32_t uid, const std::string& json = kZhAnalysis) {
    exec("UPDATE mail_ledger SET analysis_state='done',analysis_json='" + json + "' WHERE key='" + key(uid) + "'");
  }
  // Dereferences the result unchecked, so it is only for runs that are known to exist.
  ReviewRun stored(const std::string& id) { return *run(get_mail_review(db(), id)); }
  // Returns an empty string when the run started, otherwise the refusal text.
  std::string start_error(const std::string& id) {
    auto started = run(start_mail_review(db(), id));
    return started ? "" : started.error().message();
  }
};

TEST_F(ReviewRunsTest, PlanningTheSameScopeTwiceHandsBackTheFirstRun) {
  const CreatedReview first = create(planned("r1"), {1, 2, 3});
  EXPECT_FALSE(first.reused);
  EXPECT_EQ(first.run, planned("r1"));
  // Taken before the second planning, to show that handing back a run adds no run, member or
  // ledger row.
  const auto before = std::make_tuple(count("mail_reviews"), count("mail_review_members"), count("mail_ledger"));
  ReviewRun again = planned("r2", 200);
  // INBOX is case-insensitive in IMAP, so the lower-case spelling has to land in the same scope.
  again.mailbox = "inbox";
  const CreatedReview second = create(again, {1, 2, 3});
  EXPECT_EQ(second.run.id, "r1");
  EXPECT_FALSE(second.reused);  // nothing analysed yet
  EXPECT_EQ(std::make_tuple(count("mail_reviews"), count("mail_review_members"), count("mail_ledger")), before);
  // Both calls carried "op", yet the links name only r1, once for each relation; the id r2 leaves
  // no trace.
  EXPECT_EQ(query<std::string>("SELECT group_concat(resource_id||':'||relation,',') FROM (SELECT * FROM "
                               "operation_resources ORDER BY relation)"),
            "r1:created,r1:result");

  // Another scope: one uid more, the other language, another mailbox version.
  ReviewRun english = planned("en", 300);
  english.output_language = "en";
  ReviewRun version = planned("v", 300);
  version.uid_validity = 8;
  const struct {
    ReviewRun run;
    std::vector<std::uint32_t> uids;
  } others[] = {{planned("more", 300), {1, 2, 3, 4}}, {english, {1, 2, 3}}, {version, {1, 2, 3}}};
  for (const auto& other : others) {
    EXPECT_EQ(create(other.run, other.uids, std::nullopt).run.id, other.run.id);
  }
  // r1 and the three runs of other scopes.
  EXPECT_EQ(count("mail_reviews"), 4);
  EXPECT_EQ(count("operation_resources"), 2);  // no operation, no link
}

TEST_F(ReviewRunsTest, TheHandedBackRunPrefersADeliveryThenTheNewest) {
  create(planned("a", 100), {1});
  // Twins of one scope can only come from older stores; write them directly.
  for (const char* id : {"b", "c"}) {
    // c is inserted last but is older than b (200 against 300), so getting b back shows that
    // created_at decides and not the order of insertion.
    ReviewRun twin = planned(id, std::string(id) == "b" ? 300 : 200);
    exec("INSERT INTO mail_reviews VALUES('" + twin.id + "','mail'," + std::to_string(twin.created_at) + ",'" +
         domain::json::to_text(twin) + "');INSERT INTO mail_review_members VALUES('" + twin.id + "','" + key(1) +
         "')");
  }
  EXPECT_EQ(create(planned("x", 900), {1}).run.id, "b");
  // Run a is the oldest of the three; the delivery row alone puts it ahead of b.
  exec("INSERT INTO mail_review_delivery(run_id,job_id) VALUES('a','job')");
  EXPECT_EQ(create(planned("x", 900), {1}).run.id, "a");
}

TEST_F(ReviewRunsTest, ReusedOnlyWhenEveryMemberIsAnalysedInTheLanguageAndTheRunIsIdle) {
  create(planned("r"), {1, 2});
  analyse(1);
  // uid 2 is still pending, so one finished member of two is not enough.
  EXPECT_FALSE(create(planned("x"), {1, 2}).reused);
  analyse(2, R"({"output_language":"en","presentation":{},"summary":"s"})");
  EXPECT_FALSE(create(planned("x"), {1, 2}).reused);  // only in the other language
  // Replaces the English analysis of uid 2 with a Chinese one; now both members suit the run.
  analyse(2);
  EXPECT_TRUE(create(planned("x"), {1, 2}).reused);
  // Both analyses stay complete, so an active state is the only thing that prevents reuse here.
  for (const char* state : {"queued", "running"}) {
    ReviewRun active = stored("r");
    active.state = state;
    exec("UPDATE mail_reviews SET data='" + domain::json::to_text(active) + "'");
    EXPECT_FALSE(create(planned("x"), {1, 2}).reused) << state;
  }
}

TEST_F(ReviewRunsTest, ANewRunKeepsTheLedgerRowsItFinds) {
  // Stores the mail of uid 1 before any run exists, so the creation below meets one ledger row
  // that is there and one that is missing.
  ASSERT_TRUE(run(store_mail_message(db(), "acct", "INBOX", 7, domain::model::MailMessage{1, "s", "f", "d", "b"})));
  analyse(1);
  create(planned("r"), {1, 2});
  // uid 1 keeps its loaded body and done analysis, while uid 2 is added as not_loaded and pending.
  EXPECT_EQ(query<std::string>("SELECT group_concat(uid||body_state||analysis_state,',') FROM (SELECT * FROM "
                               "mail_ledger ORDER BY uid)"),
            "1loadeddone,2not_loadedpending");
  auto progress = run(mail_review_progress(db(), "r"));
  ASSERT_TRUE(progress);
  // One mail counts as completed although no save has written a count to the run: the progress
  // reflects the ledger rows.
  EXPECT_EQ(std::make_tuple(progress->total, progress->completed, progress->failed),
            std::make_tuple(std::uint64_t{2}, std::uint64_t{1}, std::uint64_t{0}));
  auto identity = run(mail_ledger_identity(db(), key(2)));
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->account + "|" + identity->mailbox + "|" + std::to_string(identity->uid_validity) + "|" +
                std::to_string(identity->uid),
            "acct|INBOX|7|2");
  EXPECT_FALSE(run(mail_ledger_identity(db(), "unknown")));
}

TEST_F(ReviewRunsTest, AFailingCreationWritesNothing) {
  // An operation resource id that the operations store refuses.
  ReviewRun bad = planned(std::string("bad\x01id"));
  auto failed = run(create_mail_review(db(), bad, {1, 2}, std::string("op")));
  ASSERT_FALSE(failed);
  // Counts cannot be negative, so a sum of 0 means that each of the three tables is empty,
  // although two members were to be planned.
  EXPECT_EQ(count("mail_reviews") + count("mail_review_members") + count("mail_ledger"), 0);
}

TEST_F(ReviewRunsTest, StartingAndSaving) {
  create(planned("r"), {1, 2});
  // Leaves uid 2 unanalysed on purpose; with nothing left to analyse, the start would be refused.
  analyse(1);
  EXPECT_EQ(start_error("r"), "");
  const ReviewRun first = stored("r");
  EXPECT_EQ(first.state, "queued");
  EXPECT_EQ(first.attempt.size(), 36u);
  // A queued run refuses a second start, and the next check shows that the refusal leaves its
  // attempt id alone.
  EXPECT_EQ(start_error("r"), kReviewRunningText);
  EXPECT_EQ(stored("r"), first);
  const std::int64_t started_at = query<std::int64_t>("SELECT started_at FROM mail_review_started");
  EXPECT_EQ(count("mail_review_result_pending"), 1);
  EXPECT_TRUE(*run(mail_review_analysis_started(db(), "r")));

  // A save carrying the current attempt is written.
  ReviewRun progress = first;
  progress.state = "running";
  progress.completed = 1;
  ASSERT_TRUE(run(save_mail_review(db(), progress)));
  EXPECT_EQ(stored("r").state, "running");

  // Interrupted and started again: a new attempt, the first start time; the old attempt's save is dropped.
  exec("UPDATE mail_reviews SET data=json_set(data,'$.state','interrupted')");
  EXPECT_EQ(start_error("r"), "");
  const ReviewRun second = stored("r");
  EXPECT_NE(second.attempt, first.attempt);
  EXPECT_EQ(query<std::int64_t>("SELECT started_at FROM mail_review_started"), started_at);
  EXPECT_EQ(count("mail_review_result_pending"), 1);
  progress.state = "failed";
  // The save of the old attempt reports success but changes nothing, so a caller cannot tell from
  // the result that it was dropped.
  ASSERT_TRUE(run(save_mail_review(db(), progress)));
  EXPECT_EQ(stored("r"), second);

  // A cancelled run stays cancelled through later saves, which still write their counts.
  ReviewRun cancel = second;
  cancel.state = "cancelled";
  ASSERT_TRUE(run(save_mail_review(db(), cancel)));
  // Carries the current attempt id, so the save is accepted: failed = 1 is stored, but "running"
  // does not replace "cancelled".
  ReviewRun late = second;
  late.state = "running";
  late.failed = 1;
  ASSERT_TRUE(run(save_mail_review(db(), late)));
  EXPECT_EQ(stored("r").state, "cancelled");
  EXPECT_EQ(stored("r").failed, 1u);

  // With uid 2 done as well, no mail is left to analyse and another start is refused.
  analyse(2);
  EXPECT_EQ(start_error("r"), kNothingNewText);
  EXPECT_FALSE(run(get_mail_review(db(), "unknown")));
}

// A run without mails has nothing to analyse. The refusal must leave no start mark, no pending
// result and no change of state.
TEST_F(ReviewRunsTest, ARunWithoutMembersCannotStart) {
  create(planned("empty"), {});
  EXPECT_EQ(start_error("empty"), kNothingNewText);
  EXPECT_EQ(count("mail_review_started") + count("mail_review_result_pending"), 0);
  EXPECT_EQ(stored("empty").state, "ready");
  EXPECT_FALSE(*run(mail_review_analysis_started(db(), "empty")));
}

TEST_F(ReviewRunsTest, AnalysisStartedRule) {
  create(planned("r"), {1});
  // Each setup adds a single sign to an otherwise untouched ready run, so every sign is shown to
  // be enough by itself.
  const struct {
    const char* name;
    const char* setup;
    bool started;
  } cases[] = {
      {"ready", "", false},
      {"completed", "UPDATE mail_reviews SET data=json_set(data,'$.state','completed')", true},
      {"attempt", "UPDATE mail_reviews SET data=json_set(data,'$.attempt','a')", true},
      {"interrupted", "UPDATE mail_reviews SET data=json_set(data,'$.state','interrupted')", true},
      {"start mark", "INSERT INTO mail_review_started VALUES('r',1)", true},
      {"owned mail", "UPDATE mail_ledger SET summary_owner='r'", true},
      {"claimed mail", "UPDATE mail_ledger SET claimed_run='r'", true},
      {"delivery", "INSERT INTO mail_review_delivery(run_id,job_id) VALUES('r','job')", true},
      {"alias", "INSERT INTO mail_review_delivery_alias VALUES('r','job')", true},
  };
  const std::string original = domain::json::to_text(stored("r"));
  for (const auto& c : cases) {
    // Clears the signs of the previous case first and appends the new setup last; in the other
    // order the reset would wipe it out.
    exec("UPDATE mail_reviews SET data='" + original + "';DELETE FROM mail_review_started;DELETE FROM "
         "mail_review_delivery;DELETE FROM mail_review_delivery_alias;UPDATE mail_ledger SET summary_owner=NULL,"
         "claimed_run=NULL;" + c.setup);
    EXPECT_EQ(*run(mail_review_analysis_started(db(), "r")), c.started) << c.name;
  }
}

TEST_F(ReviewRunsTest, StartUpRepairFailsWorkingRowsAndInterruptsActiveRuns) {
  const char* states[] = {"ready", "queued", "running", "completed", "partial", "failed", "cancelled", "interrupted"};
  std::vector<std::uint32_t> uid{1};
  for (const char* state : states) {
    // The state name doubles as the run id.
    ReviewRun r = planned(state);
    r.state = state;
    r.attempt = "attempt";
    r.updated_at = 555;
    // Each run gets its own uid, 1 to 8. With the same mail they would share a scope, and planning
    // would hand back the first run instead of creating the next.
    create(r, {uid[0]++}, std::nullopt);
  }
  // Row 1 is stuck in the middle of an analysis and row 2 is finished; the repair may touch only
  // the first. The old error 'x' is there to be overwritten.
  exec("UPDATE mail_ledger SET analysis_state='working',claimed_run='queued',error='x' WHERE uid=1;"
       "UPDATE mail_ledger SET analysis_state='done',claimed_run=NULL WHERE uid=2");
  std::vector<std::string> before;
  for (const char* state : states) before.push_back(domain::json::to_text(stored(state)));

  ASSERT_TRUE(run(recover_mail_reviews(db())));
  for (std::size_t i = 0; i < std::size(states); ++i) {
    ReviewRun after = stored(states[i]);
    const bool active = std::string(states[i]) == "queued" || std::string(states[i]) == "running";
    if (!active) {
      EXPECT_EQ(domain::json::to_text(after), before[i]) << states[i];
      continue;
    }
    EXPECT_EQ(after.state, "interrupted");
    EXPECT_EQ(after.error, std::optional<std::string>(kReviewInterruptedText));
    // Undoes the two expected changes, so that comparing the whole JSON shows that nothing else
    // moved, including updated_at = 555.
    after.state = states[i];
    after.error.reset();
    EXPECT_EQ(domain::json::to_text(after), before[i]) << "updated_at and attempt stay";
  }
  // In SQL, joining text with NULL gives NULL, and group_concat skips such rows; COALESCE keeps
  // them visible as "-". The "-" at the end of row 1 shows that its claim was released.
  EXPECT_EQ(query<std::string>("SELECT group_concat(uid||analysis_state||COALESCE(error,'-')||COALESCE(claimed_run,"
                               "'-'),',') FROM (SELECT * FROM mail_ledger ORDER BY uid LIMIT 2)"),
            "1failed上次分析中断，可重试-,2done--");
}

}  // namespace
}  // namespace vurn::storage::db_mail_review
