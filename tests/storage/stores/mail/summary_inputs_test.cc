/*
 * Exercises the reload of a mail body for a job whose summary needs it. Begin checks job "j1",
 * marks it with a reload id and hands out a ticket; the caller then reads the mail and finishes
 * with complete or fail. Complete compares the ticket with the job as it is by then, stores the
 * mail in mail_summary_inputs and queues the job for a new summary, while fail records why the
 * read did not work. The job row carries the mark between these calls, so tests edit that row to
 * act as changes made in the meantime. Two further tests cover small readers of the ledger and the
 * visibility table.
 */
#include "storage/stores/mail/summary_inputs.h"

#include "domain/json/record.h"
#include "domain/model/mail_account.h"
#include "domain/model/mail_config.h"
#include "domain/model/source.h"
#include "domain/model/mail_message.h"
#include "storage/stores/jobs/job_fixture.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/mail/ledger.h"
#include "storage/stores/mail/visibility.h"

#include <functional>
#include <string>
#include <vector>

namespace vurn::storage::db_mail {
namespace {

using domain::model::Job;
using domain::model::MailMessage;
using domain::model::SpeechPart;

// A fixed clock lets the tests place expiry and attempt age exactly one millisecond to either side
// of a limit.
constexpr std::int64_t kNow = 1'000'000;
// SetUp writes this validity and the uid below as the literals 7 and 3 in its SQL, so they must be
// changed together.
constexpr std::uint32_t kValidity = 7;
constexpr std::uint32_t kUid = 3;

// Built from the same host, port and user name that source() stores, so that the ledger row
// belongs to the configured account.
const std::string& account() {
  static const std::string digest = domain::model::mail_account_identity("imap.example.com", 993, "alice");
  return digest;
}
std::string key_for(std::string_view mailbox) {
  return domain::model::mail_ledger_key(account(), mailbox, kValidity, kUid);
}

// Stands for the mail as read again from the server. Its uid equals that of the ledger row; a test
// that changes it expects a refusal.
MailMessage reread(std::string body = "周会改到周四下午三点。") {
  return MailMessage{kUid, "周会改期", "Carol <carol@example.com>", "Sat, 26 Dec 2026 09:30:00 +0800",
                     std::move(body)};
}

class MailReloadTest : public db_jobs::job_testing::JobStoreTest {
 protected:
  void SetUp() override {
    JobStoreTest::SetUp();
    // One source covers two folders. Tests later narrow this list to take INBOX out of its scope.
    source("Work, INBOX");
    exec("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES('" + key_for("INBOX") + "','" +
         account() + "','INBOX',7,3)");
    // Both events name the same mail, but the base job lists only "ev1". "old" has no mail key and
    // so no place to reload from.
    event("ev1", key_for("INBOX"));
    event("ev2", key_for("INBOX"));
    event("old", std::nullopt);
    store(base_job());
  }
  // A failed event job of two events whose welcome greeting alone was played.
  static Job base_job() {
    Job job = db_jobs::job_testing::make_job("j1", "failed");
    job.kind = "event";
    job.text = "旧摘要";
    job.event_ids = {"ev1", "old"};
    // Archived, the attempt count and the failure kind are set to values other than the defaults,
    // so that tests can see which of them begin clears, which it keeps and which complete resets.
    job.archived = true;
    job.summary_retry.attempts = 2;
    job.summary_retry.failure_kind = "timeout";
    // The true flag marks the greeting. With next at 1 only part 0 has been played; at 2 the
    // summary itself has been heard and a reload comes too late.
    job.speech.parts = {SpeechPart{"欢迎回来", "", true}, SpeechPart{"旧摘要", "", false}};
    job.speech.next = 1;
    return job;
  }
  void source(const std::string& mailbox, const std::string& kind = "mail") {
    domain::model::MailConfig config;
    config.id = "src";
    config.host = "imap.example.com";
    config.port = 993;
    config.username = "alice";
    config.mailbox = mailbox;
    domain::model::Source s;
    s.id = "src";
    s.name = "邮箱";
    s.kind = kind;
    s.enabled = true;
    s.sensitivity = "normal";
    s.config = domain::json::to_value(config);
    // Replacing the row lets a test call this again to change the source under a running reload.
    ASSERT_TRUE(db().execute("INSERT OR REPLACE INTO sources(id,data) VALUES('src',?1)", domain::json::to_text(s))
                    .has_value());
  }
  // Passing no key makes an event that cannot be traced to a mail. The row is plainly inserted, so
  // each id can be used once per test.
  void event(const std::string& id, std::optional<std::string> key) {
    domain::model::EventRecord e;
    e.id = id;
    e.source_id = "src";
    e.source_kind = "mail";
    e.mail_identity = std::move(key);
    e.priority = "normal";
    e.sensitivity = "normal";
    ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'src',0,?2)", id,
                             domain::json::to_text(e))
                    .has_value());
  }
  // Edits the job as stored rather than a fresh one, so a reload mark written by begin survives
  // the edit.
  void change(const std::function<void(Job&)>& edit) {
    Job job = stored("j1");
    edit(job);
    store(job);
  }
  // An empty text means success, and then the job has been marked: a second call meets a running
  // reload.
  std::string begin_error(std::int64_t now = kNow) {
    auto ticket = begin_mail_reload_body(db(), "j1", "ev1", now);
    return ticket ? "" : ticket.error().message();
  }
  MailReloadTicket begin() {
    auto ticket = begin_mail_reload_body(db(), "j1", "ev1", kNow);
    EXPECT_TRUE(ticket.has_value()) << (ticket ? "" : ticket.error().message());
    return ticket.value_or(MailReloadTicket{});
  }
  // Each entry reads "job|event|body|time of the reload"; an empty set shows that no mail was
  // stored.
  std::multiset<std::string> inputs() {
    return texts("SELECT job_id||'|'||event_id||'|'||json_extract(message_json,'$.body')||'|'||refreshed_at FROM "
                 "mail_summary_inputs");
  }
};

TEST_F(MailReloadTest, BeginRefusesJobsThatNeedNoReloadAndChangesNothing) {
  struct Case {
    std::string name;
    std::function<void(Job&)> edit;
    std::string error;
    std::int64_t now = kNow;
  };
  // Expiry is inclusive: a job that expires at exactly kNow is already refused. A speech position
  // past the last part is refused too, not taken as nothing played.
  const Case cases[] = {
      {"handled", [](Job& j) { j.handled = true; }, kReloadNotNeededText},
      {"deleted", [](Job& j) { j.deleted = true; }, kReloadNotNeededText},
      {"expires now", [](Job& j) { j.expires_at = kNow; }, kReloadNotNeededText},
      {"interrupted", [](Job& j) { j.status = "interrupted"; }, kReloadNotNeededText},
      {"completed", [](Job& j) { j.status = "completed"; }, kReloadNotNeededText},
      {"a message part played", [](Job& j) { j.speech.next = 2; }, kReloadNotNeededText},
      {"next past the parts", [](Job& j) { j.speech.next = 9; }, kReloadNotNeededText},
      {"kind speak", [](Job& j) { j.kind = "speak"; }, kReloadNotNeededText},
      {"reload running", [](Job& j) { j.summary_retry.mail_reload_id = "r0"; }, kReloadRunningText},
      {"attempt 89 999 ms old",
       [](Job& j) {
         j.summary_retry.attempt_id = "a";
         // An attempt counts as running for 90,000 ms, so at 89,999 ms the summary is still busy;
         // the next test shows the same attempt accepted one millisecond later.
         j.summary_retry.started_at = kNow - 89'999;
       },
       kReloadSummaryBusyText},
      {"event of another job", [](Job& j) { j.event_ids = {"ev2"}; }, kReloadEventNotInJobText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    change(c.edit);
    // The stored text is compared as a whole, so even an updated timestamp would show that a
    // refused call had written.
    const std::string before = data("j1");
    EXPECT_EQ(begin_error(c.now), c.error);
    EXPECT_EQ(data("j1"), before);
    // Undoes the edit, since change() builds on what is stored and would carry it into the next
    // case.
    store(base_job());
  }
  // This event is in the job's list, so the refusal comes from its missing mail key and not from
  // membership.
  auto old = begin_mail_reload_body(db(), "j1", "old", kNow);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().message(), kReloadNoLocationText);
  auto missing = begin_mail_reload_body(db(), "nope", "ev1", kNow);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), db_jobs::kJobNotFoundText);
}

TEST_F(MailReloadTest, BeginAcceptsTheEdgesItMustAccept) {
  struct Case {
    std::string name;
    std::function<void(Job&)> edit;
  };
  const Case cases[] = {
      {"welcome part played only", [](Job&) {}},
      {"expires a millisecond later", [](Job& j) { j.expires_at = kNow + 1; }},
      {"queued", [](Job& j) { j.status = "queued"; }},
      {"briefing", [](Job& j) { j.kind = "briefing"; }},
      {"attempt 90 000 ms old",
       [](Job& j) {
         j.summary_retry.attempt_id = "a";
         j.summary_retry.started_at = kNow - 90'000;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left the job marked by its successful begin; without a fresh job this one
    // would be refused as already running.
    store(base_job());
    change(c.edit);
    EXPECT_EQ(begin_error(), "");
    const Job job = stored("j1");
    EXPECT_EQ(job.status, "pending_summary");
    // Begin drops the abandoned attempt, so its id no longer sits on the job beside the reload.
    EXPECT_FALSE(job.summary_retry.attempt_id || job.summary_retry.started_at);
  }
}

TEST_F(MailReloadTest, BeginMarksTheJobAndHandsOutItsTicket) {
  const MailReloadTicket ticket = begin();
  EXPECT_EQ(ticket.job_id, "j1");
  EXPECT_EQ(ticket.event_id, "ev1");
  EXPECT_EQ(ticket.reload_id.size(), 36u);
  // The ticket copies the event list and the text as they are now. Complete later compares them
  // with the job to notice a change.
  EXPECT_EQ(ticket.event_ids, (std::vector<std::string>{"ev1", "old"}));
  EXPECT_EQ(ticket.mail_key, key_for("INBOX"));
  EXPECT_EQ(ticket.text, "旧摘要");
  const Job job = stored("j1");
  EXPECT_EQ(job.status, "pending_summary");
  EXPECT_EQ(job.wait_reason, std::optional<std::string>(kReloadInProgressReason));
  EXPECT_FALSE(job.archived);
  EXPECT_EQ(job.updated_at, kNow);
  EXPECT_EQ(job.text, "旧摘要");
  EXPECT_EQ(job.summary_retry.mail_reload_id, ticket.reload_id);
  EXPECT_EQ(job.summary_retry.mail_reload_started_at, kNow);
  // Begin leaves the retry history alone; only a completed reload clears it.
  EXPECT_EQ(job.summary_retry.attempts, 2u);
  EXPECT_EQ(job.summary_retry.failure_kind, std::optional<std::string>("timeout"));
  EXPECT_EQ(begin_error(), kReloadRunningText);
}

TEST_F(MailReloadTest, CompleteStoresTheMailAndQueuesTheJobWithItsSummaryCleared) {
  const MailReloadTicket first = begin();
  auto queued = complete_mail_reload_body(db(), first, reread("第一次"), kNow + 5);
  ASSERT_TRUE(queued.has_value()) << queued.error().message();
  // True means queued. A job that changed in the meantime gives false, and an unusable mail gives
  // an error.
  EXPECT_TRUE(*queued);
  const Job job = stored("j1");
  EXPECT_EQ(job.status, "pending_summary");
  EXPECT_EQ(job.wait_reason, std::optional<std::string>(kReloadQueuedReason));
  // Equal to a default value, so the reload mark is gone together with the attempts and the
  // failure kind, which lets the same job be reloaded again below.
  EXPECT_EQ(job.summary_retry, domain::model::SummaryRetry{});
  // The old summary and its speech parts must go, or they could be played in place of the one made
  // from the new body.
  EXPECT_EQ(job.text, "");
  EXPECT_TRUE(job.speech.parts.empty());
  EXPECT_EQ(job.ready_at, kNow + 5);
  EXPECT_EQ(job.event_ids, (std::vector<std::string>{"ev1", "old"}));

  const MailReloadTicket second = begin();
  ASSERT_TRUE(complete_mail_reload_body(db(), second, reread("第二次"), kNow + 9).value_or(false));
  // The second reload replaced the first one's row for the same job and event: one entry remains,
  // with time 1,000,000 + 9 = 1000009.
  EXPECT_EQ(inputs(), std::multiset<std::string>{"j1|ev1|第二次|1000009"});
}

TEST_F(MailReloadTest, CompleteOfAChangedJobAnswersNoAndStoresNothing) {
  struct Case {
    std::string name;
    std::function<void(Job&)> edit;
  };
  // Each edit happens after the ticket was handed out. In "events changed" the reloaded event is
  // still listed, yet the list no longer equals the ticket's, and that is enough to decline.
  const Case cases[] = {
      {"text changed", [](Job& j) { j.text = "新摘要"; }},
      {"events changed", [](Job& j) { j.event_ids = {"ev1"}; }},
      {"another reload", [](Job& j) { j.summary_retry.mail_reload_id = "other"; }},
      {"handled", [](Job& j) { j.handled = true; }},
      {"completed", [](Job& j) { j.status = "completed"; }},
      {"played", [](Job& j) { j.speech.next = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(base_job());
    const MailReloadTicket ticket = begin();
    change(c.edit);
    const std::string before = data("j1");
    auto queued = complete_mail_reload_body(db(), ticket, reread(), kNow + 1);
    // A job that has moved on is a normal outcome: the call succeeds with false and leaves the
    // newer state as it is.
    ASSERT_TRUE(queued.has_value()) << queued.error().message();
    EXPECT_FALSE(*queued);
    EXPECT_EQ(data("j1"), before);
    EXPECT_TRUE(inputs().empty());
  }
}

TEST_F(MailReloadTest, CompleteRefusesAChangedScopeOrAnUnusableMailAndKeepsTheMark) {
  struct Case {
    std::string name;
    std::string mailbox;
    std::string kind;
    MailMessage mail;
    std::string error;
  };
  MailMessage other_uid = reread();
  other_uid.uid = 4;
  // The first two cases change the source, the rest return a mail that is of no use: another uid,
  // or a body that holds only the truncation marker or a placeholder and so nothing to summarize.
  const Case cases[] = {
      {"folder left the source", "Work", "mail", reread(), kReloadScopeChangedText},
      {"no longer a mail source", "INBOX", "webhook", reread(), kReloadScopeChangedText},
      {"another uid", "INBOX", "mail", other_uid, kReloadUnusableText},
      {"only the truncation marker", "INBOX", "mail", reread(" [Body excerpt truncated.] "), kReloadUnusableText},
      {"no readable body", "INBOX", "mail", reread(std::string(domain::model::kNoReadableBody)), kReloadUnusableText},
      {"undecodable body", "INBOX", "mail", reread(std::string(domain::model::kUndecodableBody)),
       kReloadUnusableText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(base_job());
    const MailReloadTicket ticket = begin();
    // Changed only after begin, which still saw INBOX in scope; the check under test is the one
    // complete makes by itself.
    source(c.mailbox, c.kind);
    const std::string before = data("j1");
    auto queued = complete_mail_reload_body(db(), ticket, c.mail, kNow + 1);
    ASSERT_FALSE(queued.has_value());
    EXPECT_EQ(queued.error().message(), c.error);
    EXPECT_EQ(data("j1"), before);
    // The error does not end the reload. The id must stay on the job, because fail records a
    // reason only for a reload the job still carries.
    EXPECT_EQ(stored("j1").summary_retry.mail_reload_id, ticket.reload_id);
    EXPECT_TRUE(inputs().empty());
    // Puts the scope back, so that the next case can begin.
    source("Work, INBOX");
  }
}

TEST_F(MailReloadTest, FailRecordsTheReadFailureOnlyOnTheJobThatStillCarriesTheReload) {
  const MailReloadTicket ticket = begin();
  // An id the job does not carry is ignored without an error, so a late failure of an earlier
  // reload cannot end the current one.
  ASSERT_TRUE(fail_mail_reload_body(db(), "j1", "other", "x", kNow + 1).has_value());
  EXPECT_EQ(stored("j1").summary_retry.mail_reload_id, ticket.reload_id);
  // The id matches here but the status does not, and that alone makes the call leave the job
  // untouched.
  change([](Job& j) { j.status = "queued"; });
  const std::string queued = data("j1");
  ASSERT_TRUE(fail_mail_reload_body(db(), "j1", ticket.reload_id, "x", kNow + 1).has_value());
  EXPECT_EQ(data("j1"), queued);
  change([](Job& j) { j.status = "pending_summary"; });

  ASSERT_TRUE(fail_mail_reload_body(db(), "j1", ticket.reload_id, "邮件已从服务器移除，无法加载正文", kNow + 2)
                  .has_value());
  const Job job = stored("j1");
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.error, std::optional<std::string>(kReloadFailedErrorText));
  EXPECT_EQ(job.wait_reason, std::optional<std::string>(kReloadNeedsAttentionReason));
  EXPECT_EQ(job.updated_at, kNow + 2);
  EXPECT_FALSE(job.summary_retry.mail_reload_id || job.summary_retry.mail_reload_started_at);
  // The caller's reason is kept apart from job.error, which holds a fixed text.
  EXPECT_EQ(job.summary_retry.mail_reload_error, std::optional<std::string>("邮件已从服务器移除，无法加载正文"));
  EXPECT_EQ(job.summary_retry.failure_kind, std::optional<std::string>("mail_read"));
  // A failed mail read is not counted as another summary attempt: the count stays at the base
  // job's 2.
  EXPECT_EQ(job.summary_retry.attempts, 2u);
  EXPECT_EQ(begin_error(), "");  // the user may try again
}

TEST_F(MailReloadTest, IdentityRowsAreReadAsUnsigned32BitNumbers) {
  // 4294967295 is the largest unsigned 32-bit number. "max" holds it as its validity and must be
  // read; the uid of "big" is one more and the validity of "neg" is below zero, so both must fail
  // rather than wrap around.
  exec("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES('big','a','INBOX',4294967295,"
       "4294967296),('max','a','INBOX',4294967295,0),('neg','a','INBOX',-1,1)");
  // Prepared once and used for every key below, including after a failed read, so each call must
  // leave it ready for the next. The columns come in the order of MailIdentityRow.
  auto statement = db().prepare("SELECT account,uid_validity,uid FROM mail_ledger WHERE key=?1");
  ASSERT_TRUE(statement.has_value());
  auto max = mail_identity_row(*statement, "max");
  ASSERT_TRUE(max.has_value()) << max.error().message();
  EXPECT_EQ(*max, (MailIdentityRow{"a", 4294967295u, 0u}));
  EXPECT_FALSE(mail_identity_row(*statement, "big"));
  EXPECT_FALSE(mail_identity_row(*statement, "neg"));
  auto none = mail_identity_row(*statement, "none");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), sqlite::kNoRowsText);
  // Takes a second parameter for which the reader is given no value. The read must fail even for
  // "max", which was read without trouble above.
  auto two = db().prepare("SELECT account,uid_validity,uid FROM mail_ledger WHERE key=?1 AND ?2");
  ASSERT_TRUE(two.has_value());
  EXPECT_FALSE(mail_identity_row(*two, "max"));
}

TEST_F(MailReloadTest, TheNamedReadersOfTheLedgerAndTheVisibility) {
  exec("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,notification_job,notification_snapshot) "
       "VALUES('bound','a','INBOX',1,1,'j9','{}'),('free','a','INBOX',1,2,NULL,NULL);"
       "INSERT INTO mail_visibility VALUES('bound','promotion'),('free','verification')");
  auto bound = mail_notification_job(db(), "bound");
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(*bound, (MailNotificationBinding{"j9", "{}"}));
  // A mail without a bound job and a key without a row give the same error, so a caller cannot
  // tell them apart by it.
  for (const char* key : {"free", "unknown"}) {
    auto unbound = mail_notification_job(db(), key);
    ASSERT_FALSE(unbound);
    EXPECT_EQ(unbound.error().message(), sqlite::kNoRowsText);
  }
  EXPECT_EQ(is_mail_promotion_hidden(db(), "bound"), Result<bool>(true));
  // Only the kind 'promotion' hides a mail as promotion. Another kind gives false, and so does a
  // key with no visibility row, which is not an error.
  EXPECT_EQ(is_mail_promotion_hidden(db(), "free"), Result<bool>(false));
  EXPECT_EQ(is_mail_promotion_hidden(db(), "unknown"), Result<bool>(false));
}

}  // namespace
}  // namespace vurn::storage::db_mail
