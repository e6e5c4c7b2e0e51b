/*
 * Tests how finishing a mail review turns the states of its members into the run's end state and,
 * when there is something to report, into a spoken summary job. The fixture plans a run "r" that
 * owes a result, sets the ledger rows of its members, then calls finish_mail_review() and reads
 * back the run, the job and the delivery tables. The run, its pending mark and its deliveries are
 * expected to change together or not at all. The last test takes the finished job further and
 * checks what is shown once some of its mails become hidden.
 */
#include "storage/stores/mail_review/finish.h"

#include "domain/json/record.h"
#include "domain/model/analysis.h"
#include "domain/model/job.h"
#include "domain/model/mail_account.h"
#include "domain/model/mail_message.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/mail_review/runs.h"
#include "support/service_db_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::storage::db_mail_review {
namespace {

using domain::model::Analysis;
using domain::model::ReviewRun;

// An analysis that belongs in the summary. The text ends up in an SQL literal through analyse(),
// so it must not contain a single quote.
Analysis ordinary(std::string summary = "请周五前回复") {
  Analysis a;
  a.presentation = domain::model::MailPresentation{"", "标题", "Alice", ""};
  a.basis = "body";
  a.category = "action";
  a.summary = std::move(summary);
  a.evidence = "周五前";
  return a;
}

// Analysed, but left out of the summary because of its purpose.
Analysis promotional() {
  Analysis a = ordinary("限时优惠");
  a.category = "low";
  a.purpose = domain::model::Purpose{"promotion", "限时优惠", false};
  return a;
}

// Keeps the category "action" from ordinary(), so what leaves it out of the summary is the purpose
// and not the category.
Analysis code() {
  Analysis a = ordinary("验证码");
  a.purpose = domain::model::Purpose{"verification_code", "验证码", false};
  return a;
}

class FinishMailReviewTest : public db_fixture::ServiceDbTest {
 protected:
  // Creates the run with uids 1 to members and marks its result as owed. The error "earlier" is
  // planted so that tests can tell whether finishing keeps an existing error or replaces it.
  void plan(std::uint32_t members) {
    ReviewRun review;
    review.id = "r";
    review.source_id = "mail";
    review.source_name = "工作邮箱";
    review.account = "acct";
    review.mailbox = "INBOX";
    review.uid_validity = 7;
    review.from = "2025-01-10";
    review.through = "2025-01-12";
    review.state = "running";
    review.attempt = "a1";
    review.error = "earlier";
    std::vector<std::uint32_t> uids;
    for (std::uint32_t uid = 1; uid <= members; ++uid) uids.push_back(uid);
    ASSERT_TRUE(run(create_mail_review(db(), review, uids, std::nullopt)));
    ASSERT_TRUE(run(mark_review_result_pending(db(), "r")));
  }
  // Must use the same account, mailbox and validity as plan(); otherwise set() would match no row
  // and silently change nothing.
  std::string key(std::uint32_t uid) { return domain::model::mail_ledger_key("acct", "INBOX", 7, uid); }
  void set(std::uint32_t uid, const std::string& assignments) {
    exec("UPDATE mail_ledger SET " + assignments + " WHERE key='" + key(uid) + "'");
  }
  // Marks a member as done with both its analysis and its message, since the summary is built from
  // the two. Calling it again replaces the earlier analysis, which is how tests change a run's
  // results.
  void analyse(std::uint32_t uid, const Analysis& a) {
    const domain::model::MailMessage message{uid, "主题" + std::to_string(uid), "Alice <a@example.com>",
                                             "Fri, 10 Jan 2025 09:00:00 +0800", "正文"};
    set(uid, "analysis_state='done',analysis_json='" + domain::json::to_text(a) + "',message_json='" +
                 domain::json::to_text(message) + "'");
  }
  ReviewRun stored(const std::string& id = "r") {
    auto got = run(get_mail_review(db(), id));
    EXPECT_TRUE(got) << got.error().message();
    return got.value_or(ReviewRun{});
  }
  // Finishes with a freshly read copy, so the attempt matches the stored one. Tests that need
  // another attempt or a changed state call finish_mail_review() themselves.
  void finish(const std::string& id = "r") {
    auto done = run(finish_mail_review(db(), stored(id), "private"));
    ASSERT_TRUE(done) << done.error().message();
  }
  std::int64_t count(const std::string& table) { return query<std::int64_t>("SELECT COUNT(*) FROM " + table); }
  bool owed() { return query<std::int64_t>("SELECT COUNT(*) FROM mail_review_result_pending WHERE run_id='r'") != 0; }
  // Finds the job through the scope row, so it also proves that the row exists and names a stored
  // job.
  domain::model::Job summary_job() {
    const std::string id = query<std::string>("SELECT job_id FROM mail_review_scope_delivery");
    auto job = on_db([id](sqlite::Connection& c) { return db_jobs::load_job(c, id); });
    EXPECT_TRUE(job) << job.error().message();
    return job.value_or(domain::model::Job{});
  }
};

TEST_F(FinishMailReviewTest, PartialRunDeliversOneSummaryJob) {
  plan(10);
  analyse(1, ordinary());
  // Even uids 2, 4 and 6 become codes and odd uids 3, 5 and 7 promotions, which leaves uid 1 as
  // the one mail to report.
  for (std::uint32_t uid = 2; uid <= 7; ++uid) analyse(uid, uid % 2 ? promotional() : code());
  set(8, "analysis_state='expired'");
  set(9, "analysis_state='failed',error='e'");
  set(10, "analysis_state='failed',error='e'");
  finish();
  const ReviewRun run = stored();
  EXPECT_EQ(run.state, "partial");
  EXPECT_EQ(run.total, 10u);
  // The seven analysed mails and the expired one count as completed, 7 + 1 = 8; with the 2 failed
  // ones that accounts for all 10.
  EXPECT_EQ(run.completed, 8u);
  EXPECT_EQ(run.failed, 2u);
  // A partial run keeps the error it already had.
  EXPECT_EQ(run.error, "earlier");
  EXPECT_FALSE(owed());
  EXPECT_EQ(count("jobs"), 1);
  EXPECT_EQ(query<std::int64_t>("SELECT revision FROM mail_review_delivery WHERE run_id='r'"), 1);
  EXPECT_EQ(count("mail_review_scope_delivery"), 1);
  // The version has the length of a SHA-256 digest in hex.
  EXPECT_EQ(query<std::int64_t>("SELECT length(result_version) FROM mail_review_scope_delivery"), 64);
  const domain::model::Job job = summary_job();
  EXPECT_EQ(job.kind, "mail_review");
  EXPECT_EQ(job.title, "本次邮件回顾");
  EXPECT_EQ(job.status, "queued");
  EXPECT_EQ(job.priority, "normal");
  EXPECT_EQ(job.source_id, "local-ui");
  EXPECT_EQ(job.summary_mode, "ai");
  EXPECT_EQ(job.sensitivity, "private");
  // rfind() with position 0 can match only at the start, so this tests a prefix. The spoken text
  // counts the 1 reportable mail, while the detail below counts all 7 analysed ones; the expired
  // mail is in neither number.
  EXPECT_EQ(job.text.rfind("回顾了2025-01-10至2025-01-12的1封邮件。其中另有2封暂未能分析。", 0), 0u) << job.text;
  EXPECT_EQ(job.original_text.rfind("本次邮件回顾：工作邮箱，2025-01-10至2025-01-12。已分析7封，失败2封。", 0), 0u);
  EXPECT_EQ(query<std::string>("SELECT summary_text FROM mail_review_scope_delivery"), job.text);
  EXPECT_EQ(query<std::string>("SELECT detail_text FROM mail_review_scope_delivery"), job.original_text);

  // Again with the same results: the same job, the same revision and version.
  const std::string version = query<std::string>("SELECT result_version FROM mail_review_scope_delivery");
  finish();
  EXPECT_EQ(count("jobs"), 1);
  EXPECT_EQ(query<std::int64_t>("SELECT revision FROM mail_review_delivery WHERE run_id='r'"), 1);
  EXPECT_EQ(query<std::string>("SELECT result_version FROM mail_review_scope_delivery"), version);
  EXPECT_EQ(summary_job().original_text, job.original_text);
}

TEST_F(FinishMailReviewTest, EndStatesWithoutASummary) {
  // In setup, null stands for the mixed case built by hand, "promos" is a marker, and other values
  // are SQL assignments for every member. Only the unfinished run stays owed; the others end for
  // good without a job.
  const struct {
    const char* name;
    const char* setup;  // applied to every member
    bool cancelled;
    const char* state;
    std::optional<std::string> error;
    bool owed;
  } cases[] = {
      {"one still working", nullptr, false, "interrupted", kReviewUnfinishedText, true},
      {"all failed", "analysis_state='failed',error='e'", false, "failed", kNoAnalysisText, false},
      {"only promotions and codes", "promos", false, "failed", kNothingToReportText, false},
      {"only expired", "analysis_state='expired'", false, "failed", kNothingToReportText, false},
      {"cancelled in the store", "analysis_state='failed',error='e'", true, "cancelled", "earlier", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case plans the run "r" again, so the rows of the previous case have to go first. The
    // job and delivery tables are not cleared, because no case may write to them.
    exec("DELETE FROM mail_review_result_pending; DELETE FROM mail_review_members; DELETE FROM mail_reviews; "
         "DELETE FROM mail_ledger;");
    plan(3);
    if (c.setup == nullptr) {
      analyse(1, ordinary());
      set(2, "analysis_state='working',claimed_run='r'");
      set(3, "analysis_state='failed',error='e'");
    } else if (std::string(c.setup) == "promos") {
      analyse(1, promotional());
      analyse(2, code());
      analyse(3, code());
    } else {
      for (std::uint32_t uid = 1; uid <= 3; ++uid) set(uid, c.setup);
    }
    // All members failed, which alone would give "failed". The cancelled state set here has to
    // survive, along with the earlier error.
    if (c.cancelled) exec("UPDATE mail_reviews SET data=json_set(data,'$.state','cancelled')");
    finish();
    const ReviewRun run = stored();
    EXPECT_EQ(run.state, c.state);
    EXPECT_EQ(run.error, c.error);
    EXPECT_EQ(run.total, 3u);
    EXPECT_EQ(owed(), c.owed);
    EXPECT_EQ(count("jobs"), 0);
    EXPECT_EQ(count("mail_review_delivery") + count("mail_review_scope_delivery"), 0);
  }
}

// A member whose stored state names no state (here in another case) counts
// as neither analysed nor failed, so the run stays unfinished.
TEST_F(FinishMailReviewTest, AMemberInAnUnknownStateCountsAsNeither) {
  plan(3);
  analyse(1, ordinary());
  set(2, "analysis_state='Done'");
  set(3, "analysis_state='failed',error='e'");
  finish();
  const ReviewRun run = stored();
  EXPECT_EQ(run.state, "interrupted");
  EXPECT_EQ(run.error, kReviewUnfinishedText);
  // One completed and one failed leave one of the three members unaccounted for, which is what
  // keeps the run open.
  EXPECT_EQ(run.completed, 1u);
  EXPECT_EQ(run.failed, 1u);
  EXPECT_TRUE(owed());
}

TEST_F(FinishMailReviewTest, AStoppedRunKeepsItsEndAndReasonInTheSameWrite) {
  plan(3);
  analyse(1, ordinary());
  // Changes a copy in memory; the stored run is still running until the call below writes it.
  ReviewRun stopped = stored();
  stopped.state = "failed";
  stopped.error = "stop reason";
  // Judged by its members alone it would be "interrupted"; kept, it is stored
  // failed with its own reason at once, not in a second write after it.
  ASSERT_TRUE(run(finish_mail_review(db(), stopped, "normal", true)));
  EXPECT_EQ(stored().state, "failed");
  EXPECT_EQ(stored().error, "stop reason");
  EXPECT_EQ(stored().completed, 1u);
  // Without keeping, as every other caller finishes: judged by its members.
  ASSERT_TRUE(run(finish_mail_review(db(), stopped, "normal")));
  EXPECT_EQ(stored().state, "interrupted");
}

// An attempt that no longer matches the stored one is not an error: the call succeeds but leaves
// the run, the pending mark and the jobs as they were.
TEST_F(FinishMailReviewTest, AnOlderAttemptWritesNothing) {
  plan(2);
  analyse(1, ordinary());
  analyse(2, ordinary());
  const std::string before = query<std::string>("SELECT data FROM mail_reviews");
  ReviewRun old = stored();
  old.attempt = "a0";
  ASSERT_TRUE(run(finish_mail_review(db(), old, "normal")));
  EXPECT_EQ(query<std::string>("SELECT data FROM mail_reviews"), before);
  EXPECT_TRUE(owed());
  EXPECT_EQ(count("jobs"), 0);
}

TEST_F(FinishMailReviewTest, ALaterRunOfTheScopeRevisesTheSpokenJob) {
  plan(2);
  analyse(1, ordinary());
  analyse(2, ordinary());
  finish();
  const domain::model::Job first = summary_job();
  // Marks the job as already spoken, so its text may no longer change and new results can go only
  // into the detail.
  exec("UPDATE jobs SET data=json_set(data,'$.status','completed')");
  // A second run of the same scope, stored beside the first.
  exec("INSERT INTO mail_reviews(id,source_id,created_at,data) SELECT 'r2',source_id,created_at+1,"
       "json_set(data,'$.id','r2') FROM mail_reviews WHERE id='r';"
       "INSERT INTO mail_review_members(run_id,key) SELECT 'r2',key FROM mail_review_members WHERE run_id='r';");
  // Both runs share the ledger rows, so this changes the result of the scope that r2 is about to
  // deliver.
  analyse(2, ordinary("请下周一前提交报告"));
  finish("r2");
  EXPECT_EQ(count("jobs"), 1);
  const domain::model::Job revised = summary_job();
  EXPECT_EQ(revised.id, first.id);
  EXPECT_EQ(revised.text, first.text);
  const std::string detail = query<std::string>("SELECT detail_text FROM mail_review_scope_delivery");
  EXPECT_NE(detail, first.original_text);
  // The job gets the prefix in front of the new detail, while the scope row keeps the detail
  // without it.
  EXPECT_EQ(revised.original_text, std::string(kRevisedSummaryPrefix) + detail);
  EXPECT_EQ(revised.original_text.rfind("本条语音保留首次汇总版本，不会自动重复播报。以下为最新回顾结果：\n\n", 0), 0u);
  // The second run gets no delivery of its own but an alias to the first run's job, and the first
  // run's revision stays at 1.
  EXPECT_EQ(query<std::string>("SELECT job_id FROM mail_review_delivery_alias WHERE run_id='r2'"), first.id);
  EXPECT_EQ(query<std::int64_t>("SELECT revision FROM mail_review_delivery WHERE run_id='r'"), 1);
}

TEST_F(FinishMailReviewTest, WaitingJobsAndLostRows) {
  plan(2);
  analyse(1, ordinary());
  analyse(2, ordinary());
  finish();
  const domain::model::Job first = summary_job();
  // A waiting job with an empty text takes the summary and is queued.
  exec("UPDATE jobs SET data=json_set(data,'$.status','pending_summary','$.text','','$.wait_reason','w',"
       "'$.error','e')");
  // New content is needed here: with unchanged results the revision would stay at 1, as the first
  // test shows, instead of reaching 2.
  analyse(2, ordinary("新的内容"));
  finish();
  domain::model::Job waiting = summary_job();
  EXPECT_EQ(waiting.status, "queued");
  EXPECT_EQ(waiting.text, query<std::string>("SELECT summary_text FROM mail_review_scope_delivery"));
  EXPECT_FALSE(waiting.wait_reason);
  EXPECT_FALSE(waiting.error);
  EXPECT_EQ(query<std::int64_t>("SELECT revision FROM mail_review_delivery WHERE run_id='r'"), 2);
  // A queued job with an acceptable text keeps it.
  exec("UPDATE jobs SET data=json_set(data,'$.text','已有文本')");
  analyse(1, ordinary("再次更新"));
  finish();
  EXPECT_EQ(summary_job().text, "已有文本");
  // The scope row lost: delivered through the run's own job, the row made anew.
  exec("DELETE FROM mail_review_scope_delivery");
  finish();
  // summary_job() reads the id from the scope row, so equal ids show both that the row is back and
  // that it points to the old job.
  EXPECT_EQ(summary_job().id, first.id);
  EXPECT_EQ(count("jobs"), 1);
  // The job gone: still a success, the scope row updated, no new job.
  exec("DELETE FROM jobs; UPDATE mail_review_scope_delivery SET result_version='old'");
  analyse(1, ordinary("第三次"));
  finish();
  EXPECT_EQ(count("jobs"), 0);
  EXPECT_EQ(stored().state, "completed");
  // The planted version "old" is gone, so the scope row was updated even though there was no job
  // left to revise.
  EXPECT_NE(query<std::string>("SELECT result_version FROM mail_review_scope_delivery"), "old");
}

// Member 2 counts as done but its message is not valid JSON, so building the summary fails. The
// run must then keep its old data and stay owed, so that it can be finished later.
TEST_F(FinishMailReviewTest, AFailureRollsEverythingBack) {
  plan(2);
  analyse(1, ordinary());
  set(2, "analysis_state='done',message_json='{broken',analysis_json='" + domain::json::to_text(ordinary()) + "'");
  const std::string before = query<std::string>("SELECT data FROM mail_reviews");
  ReviewRun run_copy = stored();
  EXPECT_FALSE(run(finish_mail_review(db(), run_copy, "normal")));
  EXPECT_EQ(query<std::string>("SELECT data FROM mail_reviews"), before);
  EXPECT_TRUE(owed());
  // Counts cannot be negative, so a sum of zero means that all three tables are empty.
  EXPECT_EQ(count("jobs") + count("mail_review_delivery") + count("mail_review_scope_delivery"), 0);
}

TEST_F(FinishMailReviewTest, PendingResultsListTheOwedRuns) {
  plan(0);
  // plan() has already marked the run, so this is a second mark. It must succeed and still leave
  // the run listed once. The run has no members, which does not keep it off the list.
  ASSERT_TRUE(run(mark_review_result_pending(db(), "r")));
  auto owed_runs = run(pending_review_results(db()));
  ASSERT_TRUE(owed_runs);
  EXPECT_EQ(*owed_runs, std::vector<std::string>{"r"});
}

TEST_F(FinishMailReviewTest, TheSummaryJobIsShownWithoutItsHiddenMails) {
  plan(3);
  for (std::uint32_t uid = 1; uid <= 3; ++uid) analyse(uid, ordinary());
  finish();
  const domain::model::Job job = summary_job();
  // Filters the same stored job against the ledger as it is at the time of the call, so each
  // change below shows up without finishing again. An error would also give nullopt, but the
  // EXPECT_TRUE reports it first.
  auto shown = [&] {
    auto got = on_db([job](sqlite::Connection& c) { return db_mail::apply_mail_visibility(c, job, 0); });
    EXPECT_TRUE(got) << got.error().message();
    return got.value_or(std::nullopt);
  };
  EXPECT_EQ(shown(), job);  // nothing hidden

  // Turning mail 3 into a promotion hides it, and the summary is rebuilt for the remaining 2 of 3
  // mails.
  analyse(3, promotional());
  auto filtered = shown();
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->summary_mode, "filtered");
  EXPECT_EQ(filtered->text.rfind("回顾了2025-01-10至2025-01-12的2封邮件。", 0), 0u) << filtered->text;

  // Mails 1 and 2 are not hidden but have no analysis left to summarise, so a general notice takes
  // the place of the text.
  exec("UPDATE mail_ledger SET analysis_state='pending',analysis_json=NULL WHERE uid IN (1,2)");
  filtered = shown();
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->text, "部分旧邮件已按类型隐藏，请查看仍保留的邮件记录。");
  // In the other language the analyses do not count; the recorded kind hides.
  exec("INSERT INTO mail_visibility(key,kind) VALUES('" + key(3) + "','promotion');"
       "UPDATE mail_reviews SET data=json_set(data,'$.output_language','en')");
  filtered = shown();
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->text, "Some historical emails were hidden. See the retained records.");
  exec("UPDATE mail_reviews SET data=json_set(data,'$.output_language','zh')");

  // Back in Chinese the analyses count again: two codes and the promotion from before leave no
  // mail to show.
  for (std::uint32_t uid = 1; uid <= 2; ++uid) analyse(uid, code());
  EXPECT_EQ(shown(), std::nullopt);  // every mail hidden

  // The delivery row is what links the job to its run. Without it the hidden mails cannot be
  // worked out, and the job comes back unchanged.
  exec("DELETE FROM mail_review_delivery");
  EXPECT_EQ(shown(), job);  // no run found: shown as stored
}

}  // namespace
}  // namespace vurn::storage::db_mail_review
