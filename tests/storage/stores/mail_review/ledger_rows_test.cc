/*
 * Checks the writes to single ledger rows during a review: storing messages, recording bodies and
 * headers, claiming a mail, finishing or failing its analysis, and caching a localized one. A
 * claim ties a row to one run, and finishing takes effect while that claim holds and then releases
 * it. Most tests put rows into a state with SQL, make one call and compare the row as one joined
 * string, so a column changed by accident shows up as well. Refused or failing calls must leave
 * the rows as they were.
 */
#include "storage/stores/mail_review/ledger_rows.h"

#include "domain/json/record.h"
#include "domain/model/mail_account.h"
#include "support/service_db_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::storage::db_mail_review {
namespace {

using domain::model::Analysis;
using domain::model::MailMessage;

MailMessage mail(std::uint32_t uid, std::string body = "正文") {
  return MailMessage{uid, "主题" + std::to_string(uid), "a@example.com", "2026-01-02", std::move(body)};
}

Analysis analysis(std::string summary = "摘要") {
  Analysis a;
  a.category = "important";
  a.summary = std::move(summary);
  a.evidence = "正文";
  return a;
}

class LedgerRowsTest : public db_fixture::ServiceDbTest {
 protected:
  static constexpr const char* kAccount = "acct";

  // Mailbox case is left to the key function: the tests rely on "inbox" and "INBOX" giving the
  // same key.
  std::string key(std::uint32_t uid, std::string_view mailbox = "INBOX") {
    return domain::model::mail_ledger_key(kAccount, mailbox, 7, uid);
  }
  // Goes through the store under test and returns its key, or an empty string after recording the
  // failure.
  std::string store(const MailMessage& message, std::string mailbox = "INBOX") {
    auto stored = run(store_mail_message(db(), kAccount, std::move(mailbox), 7, message));
    EXPECT_TRUE(stored) << stored.error().message();
    return stored ? *stored : std::string();
  }
  // A run "r" (and "other") with the identity-only rows of these uids as members of "r".
  void members(const std::vector<std::uint32_t>& uids) {
    // Both runs are inserted with OR IGNORE, so a repeated call does not fail on them. "other"
    // exists without members, which lets tests tell a known run from a member's run.
    exec("INSERT OR IGNORE INTO mail_reviews VALUES('r','s',1,'{}'),('other','s',2,'{}')");
    for (std::uint32_t uid : uids) {
      exec("INSERT OR IGNORE INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES('" + key(uid) +
           "','acct','INBOX',7," + std::to_string(uid) + ");INSERT INTO mail_review_members VALUES('r','" +
           key(uid) + "')");
    }
  }
  // Joins eight fields: body state, body error, body, subject, analysis state, analysis error,
  // claiming run and summary owner. NULL shows as "-"; without COALESCE a single NULL would turn
  // the whole string into NULL. Body and subject come from different columns, so the string tells
  // whether the message, the header or both were written.
  std::string row(const std::string& k) {
    return query<std::string>(
        "SELECT body_state||'|'||COALESCE(body_error,'-')||'|'||COALESCE(json_extract(message_json,'$.body'),'-')"
        "||'|'||COALESCE(json_extract(header_json,'$.subject'),'-')||'|'||analysis_state||'|'||COALESCE(error,'-')"
        "||'|'||COALESCE(claimed_run,'-')||'|'||COALESCE(summary_owner,'-') FROM mail_ledger WHERE key='" +
        k + "'");
  }
};

TEST(BodyStatePlaceholder, ComparesThePlaceholderPrefixesOnly) {
  const std::string no_text(domain::model::kNoReadableBody);
  const std::string undecodable(domain::model::kUndecodableBody);
  // The prefixes are 23 and 32 characters long, full stop included. Cutting the constants to 22
  // and 31 drops that full stop, and the text then counts as an ordinary body, as does a
  // placeholder that follows other text.
  const struct {
    std::string body;
    std::string_view state;
  } cases[] = {
      {no_text, "no_text"},
      {"[No readable text body.", "no_text"},
      {"[No readable text body.!", "no_text"},
      {no_text.substr(0, 22), "loaded"},
      {undecodable, "unreadable"},
      {"[Text body could not be decoded.", "unreadable"},
      {undecodable.substr(0, 31), "loaded"},
      {"正文 " + no_text, "loaded"},
      {"", "loaded"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_state_placeholder(c.body), c.state) << c.body;
}

TEST_F(LedgerRowsTest, StoringTwiceReplacesTheContentAndKeepsTheAnalysis) {
  const std::string k = store(mail(1), "inbox");
  EXPECT_EQ(k, key(1));
  // Each analysis column gets a recognisable value, so that the second store shows which columns
  // it touches. body_error and synced_at are set to stale values that it must replace.
  exec("UPDATE mail_ledger SET analysis_state='done',analysis_json='{}',error='e',claimed_run='c',"
       "summary_owner='live',notification_job='job',body_error='old',synced_at=0 WHERE key='" + k + "'");
  EXPECT_EQ(store(mail(1, std::string(domain::model::kNoReadableBody)), "Inbox"), k);
  // The row keeps its first mailbox spelling, "inbox", although the second call said "Inbox".
  // "done{}eclivejob" is the six planted analysis values joined, all untouched, while the body
  // state, its error, the sync time and the header are new. The header copy has its body emptied.
  EXPECT_EQ(query<std::string>("SELECT mailbox||'|'||body_state||'|'||COALESCE(body_error,'-')||'|'||"
                               "analysis_state||analysis_json||error||claimed_run||summary_owner||notification_job"
                               "||'|'||(synced_at>0)||'|'||header_json FROM mail_ledger"),
            R"(inbox|no_text|-|done{}eclivejob|1|{"uid":1,"subject":"主题1","from":"a@example.com","date":"2026-01-02","body":""})");
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM mail_ledger"), 1);
  // A subfolder enters the key as written.
  EXPECT_NE(store(mail(1), "inbox/sub"), store(mail(1), "INBOX/Sub"));
}

TEST_F(LedgerRowsTest, BodyOutcomesOfMembers) {
  members({1, 2});
  const std::string with_message = key(1), without = key(2);
  store(mail(1));
  // A failed read is noted just where no message is stored, so a good copy is not marked as
  // failed. A missing mail is marked in both rows, yet the stored message stays. A loaded body
  // replaces the content and takes its state from the placeholder check.
  const struct {
    const char* name;
    ReviewBodyOutcome outcome;
    std::string with_message_row;
    std::string without_row;
  } cases[] = {
      {"failed", BodyFailed{"读取失败"}, "loaded|-|正文|主题1|pending|-|-|-", "failed|读取失败|-|-|pending|-|-|-"},
      {"missing", BodyMissing{}, "missing|邮件已从服务器移除|正文|主题1|pending|-|-|-",
       "missing|邮件已从服务器移除|-|-|pending|-|-|-"},
      {"loaded", BodyLoaded{mail(9, std::string(domain::model::kUndecodableBody))},
       "unreadable|-|" + std::string(domain::model::kUndecodableBody) + "|主题9|pending|-|-|-",
       "unreadable|-|" + std::string(domain::model::kUndecodableBody) + "|主题9|pending|-|-|-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rows are set back before each case, because the outcome of one case would otherwise
    // decide the next: whether a message is stored changes the result.
    exec("UPDATE mail_ledger SET body_state='loaded',body_error=NULL,message_json=json_object('body','正文'),"
         "header_json=json_object('subject','主题1') WHERE key='" + with_message + "';"
         "UPDATE mail_ledger SET body_state='not_loaded',body_error=NULL,message_json=NULL,header_json=NULL "
         "WHERE key='" + without + "'");
    // The loaded case passes a message with uid 9 for both rows: the row is found by key, and the
    // content is stored as given.
    ASSERT_TRUE(run(record_review_body(db(), "r", with_message, c.outcome)));
    ASSERT_TRUE(run(record_review_body(db(), "r", without, c.outcome)));
    EXPECT_EQ(row(with_message), c.with_message_row);
    EXPECT_EQ(row(without), c.without_row);
  }
}

TEST_F(LedgerRowsTest, BodyOutcomeForANonMemberIsRefusedAndWritesNothing) {
  members({1});
  const std::string before = row(key(1));
  // "other" is a stored run that lacks this mail, "gone" is no run at all; both get the same
  // refusal.
  for (const char* run_id : {"other", "gone"}) {
    auto refused = run(record_review_body(db(), run_id, key(1), ReviewBodyOutcome{BodyMissing{}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kNotMemberText);
  }
  EXPECT_EQ(row(key(1)), before);
  // Each fallback is the opposite of the expected value, so a failed query cannot pass for the
  // right answer.
  EXPECT_EQ(run(is_review_member(db(), "r", key(1))).value_or(false), true);
  EXPECT_EQ(run(is_review_member(db(), "other", key(1))).value_or(true), false);
}

TEST_F(LedgerRowsTest, HeaderBatch) {
  members({1, 2, 3, 4, 5});
  // Row 3 is the one member with a stored message, which changes how the batch treats its state.
  store(mail(3));
  // Rows 1 and 3 carry an error that starts as a failed header read, row 2 an unrelated one. Row 6
  // is in the ledger but belongs to no run.
  exec("UPDATE mail_ledger SET body_state='failed',body_error='标题读取失败：超时' WHERE key IN ('" + key(1) +
       "','" + key(3) + "');UPDATE mail_ledger SET body_state='failed',body_error='别的错误' WHERE key='" + key(2) +
       "';INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES('" + key(6) +
       "','acct','INBOX',7,6)");
  MailMessage header = mail(1, "");
  header.subject = "新标题";
  const std::vector<MailMessage> headers{header, mail(2, ""), mail(3, ""), mail(6, ""), mail(99, "")};
  // 4 and 5 do not come; 6 is not a member; 99 was not asked for.
  ASSERT_TRUE(run(record_review_headers(db(), "r", kAccount, "inbox", 7, {1, 2, 3, 4, 6, 5, 5}, headers)));
  // The header arrived, so the old header error is cleared and the state returns to not_loaded,
  // leaving the body still to be fetched.
  EXPECT_EQ(row(key(1)), "not_loaded|-|-|新标题|pending|-|-|-");
  // An error that is not about headers survives, with its state, although the new subject is
  // written.
  EXPECT_EQ(row(key(2)), "failed|别的错误|-|主题2|pending|-|-|-");
  EXPECT_EQ(row(key(3)), "failed|-|正文|主题3|pending|-|-|-");  // the error goes, the state stays
  EXPECT_EQ(row(key(4)), "missing|邮件已从服务器移除|-|-|pending|-|-|-");
  // Asked for twice and not delivered: the repeat does no harm.
  EXPECT_EQ(row(key(5)), "missing|邮件已从服务器移除|-|-|pending|-|-|-");
  // Asked for and delivered, but not a member, so not even the subject is written.
  EXPECT_EQ(row(key(6)), "not_loaded|-|-|-|pending|-|-|-");

  // An empty list marks every member without a message missing; one with a message keeps its state.
  ASSERT_TRUE(run(record_review_headers(db(), "r", kAccount, "INBOX", 7, {1, 3}, {})));
  // Marking the mail missing keeps the subject saved by the batch before.
  EXPECT_EQ(row(key(1)), "missing|邮件已从服务器移除|-|新标题|pending|-|-|-");
  EXPECT_EQ(row(key(3)), "failed|-|正文|主题3|pending|-|-|-");
}

TEST_F(LedgerRowsTest, HeaderBatchFailingPartWayChangesNoRow) {
  members({1, 2});
  // A trigger makes the second row's update fail.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON mail_ledger WHEN NEW.key='" + key(2) +
       "' BEGIN SELECT RAISE(ABORT,'refused'); END");
  auto failed = run(record_review_headers(db(), "r", kAccount, "INBOX", 7, {1, 2}, {mail(1, ""), mail(2, "")}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "refused");
  // ABORT undoes just the statement that failed, so an update of row 1 made by a statement of its
  // own would remain unless the whole batch is one transaction. The subject must therefore still
  // be "-".
  EXPECT_EQ(row(key(1)), "not_loaded|-|-|-|pending|-|-|-");
}

TEST_F(LedgerRowsTest, ClaimsTakeOnlyClaimableRows) {
  members({1, 2, 3, 4, 5, 6, 7});
  // Each row gets a header, then row 1 loses it again. A header without a message is enough for a
  // claim. The empty object has no subject, which is why the rows below still show "-" in that
  // field.
  exec("UPDATE mail_ledger SET header_json='{}';UPDATE mail_ledger SET header_json=NULL WHERE key='" + key(1) +
       "';UPDATE mail_ledger SET analysis_state='failed',error='e' WHERE key='" + key(3) +
       "';UPDATE mail_ledger SET analysis_state='working',claimed_run='r' WHERE key='" + key(4) +
       "';UPDATE mail_ledger SET analysis_state='done' WHERE key='" + key(5) +
       "';UPDATE mail_ledger SET analysis_state='expired' WHERE key='" + key(6) + "'");
  const struct {
    std::uint32_t uid;
    const char* run_id;
    bool claimed;
    const char* after;
  } cases[] = {
      {1, "r", false, "not_loaded|-|-|-|pending|-|-|-"},          // neither message nor header
      {2, "other", true, "not_loaded|-|-|-|working|-|other|-"},   // any run may claim
      {3, "r", true, "not_loaded|-|-|-|working|-|r|-"},           // a failed row, error cleared
      {4, "r", false, "not_loaded|-|-|-|working|-|r|-"},          // working, also for its own run
      {5, "r", false, "not_loaded|-|-|-|done|-|-|-"},
      {6, "r", false, "not_loaded|-|-|-|expired|-|-|-"},
  };
  for (const auto& c : cases) {
    auto claimed = run(claim_mail_analysis(db(), key(c.uid), c.run_id));
    // This checks that the call worked; whether the row was claimed is the bool inside. A refused
    // claim is a normal result, not an error.
    ASSERT_TRUE(claimed);
    EXPECT_EQ(*claimed, c.claimed) << c.uid;
    EXPECT_EQ(row(key(c.uid)), c.after) << c.uid;
  }
  // An unknown key counts as not claimed rather than as an error.
  EXPECT_EQ(*run(claim_mail_analysis(db(), "unknown", "r")), false);
}

TEST_F(LedgerRowsTest, FinishingAndFailingAnalyses) {
  members({1, 2, 3});
  store(mail(1));
  store(mail(2));
  store(mail(3));
  ASSERT_TRUE(*run(claim_mail_analysis(db(), key(1), "r")));
  ASSERT_TRUE(*run(claim_mail_analysis(db(), key(2), "r")));
  // Row 2 gets an owner before it is finished, row 1 has none, to compare both cases.
  exec("UPDATE mail_ledger SET summary_owner='live' WHERE key='" + key(2) + "'");

  // Another run's result changes nothing and is no error.
  ASSERT_TRUE(run(finish_mail_analysis(db(), key(1), "other", AnalysisOutcome{analysis()})));
  EXPECT_EQ(row(key(1)), "loaded|-|正文|主题1|working|-|r|-");

  ASSERT_TRUE(run(finish_mail_analysis(db(), key(1), "r", AnalysisOutcome{analysis()})));
  // Finishing releases the claim and, as no owner was set, records the run as summary owner.
  EXPECT_EQ(row(key(1)), "loaded|-|正文|主题1|done|-|-|r");
  EXPECT_EQ(*run(load_mail_analysis(db(), key(1))), analysis());
  ASSERT_TRUE(run(finish_mail_analysis(db(), key(2), "r", AnalysisOutcome{analysis()})));
  // An owner that is already there stays: "live" is not replaced by "r".
  EXPECT_EQ(row(key(2)), "loaded|-|正文|主题2|done|-|-|live");

  // A failed result clears an earlier analysis; a repeated result of a released claim changes nothing.
  exec("UPDATE mail_ledger SET analysis_state='working',claimed_run='r' WHERE key='" + key(2) + "'");
  // The row was put back to working with SQL because a claim refuses rows that are done. The
  // string alternative of the outcome carries the failure text.
  ASSERT_TRUE(run(finish_mail_analysis(db(), key(2), "r", AnalysisOutcome{std::string("分析失败")})));
  EXPECT_EQ(row(key(2)), "loaded|-|正文|主题2|failed|分析失败|-|live");
  // The load itself succeeds and holds no analysis, so the earlier result was removed rather than
  // kept beside the error.
  EXPECT_FALSE(run(load_mail_analysis(db(), key(2)))->has_value());
  // The claim was released by the failure, so this late success no longer matches and must not
  // turn the row back to done.
  ASSERT_TRUE(run(finish_mail_analysis(db(), key(2), "r", AnalysisOutcome{analysis()})));
  EXPECT_EQ(row(key(2)), "loaded|-|正文|主题2|failed|分析失败|-|live");

  // fail_mail_analysis: pending and failed rows only.
  ASSERT_TRUE(*run(claim_mail_analysis(db(), key(3), "r")));
  // The three rows are done, failed and working at this point. Just the failed one takes the new
  // text; the working one keeps its claim, so its run can still deliver.
  for (const std::string& k : {key(1), key(2), key(3)}) ASSERT_TRUE(run(fail_mail_analysis(db(), k, "已移除")));
  EXPECT_EQ(row(key(1)), "loaded|-|正文|主题1|done|-|-|r");
  EXPECT_EQ(row(key(2)), "loaded|-|正文|主题2|failed|已移除|-|live");
  EXPECT_EQ(row(key(3)), "loaded|-|正文|主题3|working|-|r|-");
}

TEST_F(LedgerRowsTest, FinishingAPromotionRecordsItsVisibility) {
  members({1});
  store(mail(1));
  ASSERT_TRUE(*run(claim_mail_analysis(db(), key(1), "r")));
  Analysis promotion = analysis();
  promotion.category = "low";
  promotion.purpose = domain::model::Purpose{"promotion", "正文", false};
  ASSERT_TRUE(run(finish_mail_analysis(db(), key(1), "r", AnalysisOutcome{promotion})));
  // The test inserts no visibility row itself, so the one found was written by finishing the
  // analysis.
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM mail_visibility WHERE key='" + key(1) + "'"), 1);
}

TEST_F(LedgerRowsTest, LoadingAnalyses) {
  members({1});
  EXPECT_FALSE(run(load_mail_analysis(db(), key(1)))->has_value());
  // An unknown key is an error, whereas a row not yet analysed gives success without a value.
  EXPECT_FALSE(run(load_mail_analysis(db(), "unknown")));
  exec("UPDATE mail_ledger SET analysis_json='{\"summary\":' WHERE key='" + key(1) + "'");
  auto damaged = run(load_mail_analysis(db(), key(1)));
  ASSERT_FALSE(damaged);
  // The message must point into the text, so the parse error is handed on and not replaced by a
  // general one.
  EXPECT_NE(damaged.error().message().find("line"), std::string::npos) << damaged.error().message();
}

TEST_F(LedgerRowsTest, LocalizedAnalysisIsCachedOnlyWhileTheRowIsUnchanged) {
  members({1, 2});
  const std::string k = store(mail(1));
  const std::string base = domain::json::to_text(analysis());
  // Without a WHERE both rows get the analysis. Row 2 has no message or header and is used below
  // to show that an analysis alone is not enough.
  exec("UPDATE mail_ledger SET analysis_state='done',analysis_json='" + base + "'");
  const std::string message = query<std::string>("SELECT message_json FROM mail_ledger WHERE key='" + k + "'");
  Analysis english = analysis("summary");
  english.output_language = "en";

  EXPECT_FALSE(*run(store_localized_analysis(db(), k, english, base, "other message")));
  // One added space is enough to refuse: the base is compared as text, so JSON of equal meaning
  // does not pass. Callers must hand back exactly the text they read.
  EXPECT_FALSE(*run(store_localized_analysis(db(), k, english, base + " ", message)));
  // A row with an analysis but neither message nor header.
  EXPECT_FALSE(*run(store_localized_analysis(db(), key(2), english, base, message)));
  // The three refusals must not have left anything in the cache.
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM mail_language_cache"), 0);

  EXPECT_TRUE(*run(store_localized_analysis(db(), k, english, base, message)));
  english.summary = "second";
  EXPECT_TRUE(*run(store_localized_analysis(db(), k, english, base, message)));
  // The second store replaces the first entry for the same mail and language, hence one row with
  // "second". The entry also keeps the message text it was based on, equal to the ledger's.
  EXPECT_EQ(query<std::string>("SELECT language||'|'||json_extract(analysis_json,'$.summary')||'|'||(base_message="
                               "(SELECT message_json FROM mail_ledger WHERE key='" + k +
                               "'))||'|'||COUNT(*) FROM mail_language_cache"),
            "en|second|1|1");
  exec("UPDATE mail_ledger SET analysis_json='nonsense' WHERE key='" + k + "'");
  // Stored text that is not JSON makes the call fail, unlike a changed row, which gives false.
  EXPECT_FALSE(run(store_localized_analysis(db(), k, english, base, message)));
}

}  // namespace
}  // namespace vurn::storage::db_mail_review
