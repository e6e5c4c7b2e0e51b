/*
 * Checks how the events behind a job are gathered as evidence and then corrected from what the
 * mail tables hold. Loading by event ids drops hidden and missing events, orders the rest by time
 * and fills in a blank source kind. The mail step then puts a stored message in place of an
 * event's content and takes missing dates from the ledger. The last test runs both through
 * summary_sources on the database thread, with a job as its input.
 */
#include "storage/stores/jobs/evidence.h"

#include "domain/json/record.h"
#include "domain/model/mail_message.h"
#include "storage/stores/jobs/job_fixture.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/mail/summary_inputs.h"
#include "support/service_db_fixture.h"

#include <string>
#include <vector>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::EventRecord;
using domain::model::Job;

// The event has no mail_identity, so it is tied to no mail of its own until a test sets one. Title
// and body hold the id to show which event a result came from.
EventRecord event(std::string id, std::int64_t created_at) {
  EventRecord e;
  e.id = std::move(id);
  e.source_id = "src";
  e.source_kind = "mail";
  e.title = "subject " + e.id;
  e.body = "body " + e.id;
  e.priority = "normal";
  e.sensitivity = "normal";
  e.created_at = created_at;
  return e;
}

std::string message_json(std::string from) {
  domain::model::MailMessage message;
  message.uid = 7;
  message.subject = "重读主题";
  message.from = std::move(from);
  message.date = "Mon, 1 Jun 2026 09:00:00 +0800";
  message.body = "重读正文";
  return domain::json::to_text(message);
}

class EvidenceTest : public job_testing::JobStoreTest {
 protected:
  // The creation time is written both to its column and inside the JSON, so the two agree
  // whichever one a read uses.
  void add(const EventRecord& e) {
    ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,?2,?3,?4)", e.id,
                             e.source_id, e.created_at, domain::json::to_text(e))
                    .has_value());
  }
  // A failed load gives an empty list besides the recorded failure, so a test that expects no ids
  // still fails.
  std::vector<std::string> ids(const std::vector<std::string>& event_ids) {
    auto evidence = load_event_evidence_body(db(), event_ids);
    EXPECT_TRUE(evidence.has_value()) << (evidence ? "" : evidence.error().message());
    std::vector<std::string> out;
    for (const EventRecord& e : evidence.value_or(std::vector<EventRecord>{})) out.push_back(e.id);
    return out;
  }
};

TEST_F(EvidenceTest, EvidenceKeepsTheShownEventsEarliestFirst) {
  add(event("late", 30));
  add(event("b", 10));
  // "a" and "b" share the time 10, which leaves their order to something other than time.
  add(event("a", 10));
  EventRecord hidden = event("hidden", 5);
  hidden.mail_identity = "m-promo";
  add(hidden);
  exec("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES('m-promo','a','INBOX',1,1);"
       "INSERT INTO mail_visibility VALUES('m-promo','promotion')");
  EXPECT_TRUE(ids({}).empty());
  // "gone" has no row and "hidden" is hidden, so both drop out. The events at 10 come in the order
  // asked for, b, a, b, with the repeat kept, and "late" at 30 follows although it was named
  // first.
  EXPECT_EQ(ids({"late", "gone", "b", "hidden", "a", "b"}), (std::vector<std::string>{"b", "a", "b", "late"}));
}

TEST_F(EvidenceTest, SourceKindIsFilledFromTheSourceAndPartlyHiddenMailIsMarked) {
  EventRecord plain = event("plain", 1);
  plain.source_kind.clear();
  plain.source_id = "webhook-1";
  add(plain);
  EventRecord orphan = event("orphan", 2);
  orphan.source_kind.clear();
  orphan.source_id = "gone";
  add(orphan);
  exec("INSERT INTO sources(id,data) VALUES('webhook-1','{\"kind\":\"webhook\"}')");
  auto evidence = load_event_evidence_body(db(), {"plain", "orphan"}).value();
  ASSERT_EQ(evidence.size(), 2u);
  EXPECT_EQ(evidence[0].source_kind, "webhook");
  // No source row exists for "gone", so the kind stays empty and the event is still returned.
  EXPECT_EQ(evidence[1].source_kind, "");

  // An event that stands for the mails of its job, one of them hidden.
  EventRecord mixed = event("mixed", 3);
  add(mixed);
  Job job = job_testing::make_job("j");
  job.event_ids = {"mixed"};
  store(job);
  // The event names no mail itself. It is tied to m1 and m2 through job "j", which lists it in
  // event_ids and is the notification_job of both ledger rows; only m1 is hidden.
  exec("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,notification_job) VALUES"
       "('m1','a','INBOX',1,1,'j'),('m2','a','INBOX',1,2,'j');"
       "INSERT INTO mail_visibility VALUES('m1','promotion')");
  auto marked = load_event_evidence_body(db(), {"mixed"}).value();
  ASSERT_EQ(marked.size(), 1u);
  // Both title and body are replaced, since the original text may hold content of the hidden mail.
  EXPECT_EQ(marked[0].title, "需要核对的历史邮件");
  EXPECT_EQ(marked[0].body, "部分原始成员已按邮件类型隐藏，请查看原文核对其余事项。");
}

TEST_F(EvidenceTest, StoredReadsReplaceTheMailAndTheLedgerFillsMissingDates) {
  Job job = job_testing::make_job("j");
  store(job);
  EventRecord reread = event("reread", 1);
  EventRecord dated = event("dated", 2);
  dated.mail_identity = "m-dated";
  dated.mail_date = "kept";
  EventRecord undated = event("undated", 3);
  undated.mail_identity = "m-undated";
  EventRecord no_date = event("no-date", 4);
  no_date.mail_identity = "m-none";
  for (const EventRecord& e : {reread, dated, undated, no_date}) add(e);
  // The message has an empty sender, which leaves the label with nothing after it in the body
  // below.
  ASSERT_TRUE(db().execute("INSERT INTO mail_summary_inputs VALUES('j','reread',?1,5)", message_json("")).has_value());
  exec("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,header_json) VALUES"
       "('m-dated','a','INBOX',1,1,'{\"date\":\"ledger\"}'),('m-undated','a','INBOX',1,2,'{\"date\":\"ledger\"}'),"
       "('m-none','a','INBOX',1,3,'{}')");

  auto applied = db_mail::apply_mail_summary_inputs_body(db(), "j", {reread, dated, undated, no_date});
  ASSERT_TRUE(applied.has_value()) << applied.error().message();
  const auto& [events, replaced] = *applied;
  // One replaced event out of four is enough to set the flag.
  EXPECT_TRUE(replaced);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].title, "重读主题");
  EXPECT_EQ(events[0].body, "发件人：\n重读正文");
  EXPECT_EQ(events[0].mail_date, "Mon, 1 Jun 2026 09:00:00 +0800");
  // The event's own date wins over the ledger's; the ledger's is used for "undated", which had
  // none.
  EXPECT_EQ(events[1].mail_date, "kept");
  EXPECT_EQ(events[2].mail_date, "ledger");
  EXPECT_EQ(events[2].title, "subject undated");
  // The ledger row exists but its header has no date, so the date stays unset and the call still
  // succeeds.
  EXPECT_FALSE(events[3].mail_date);

  auto none = db_mail::apply_mail_summary_inputs_body(db(), "j", {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->first.empty());
  EXPECT_FALSE(none->second);

  // Broken JSON in a stored message fails the call instead of quietly keeping the event's old
  // content.
  exec("UPDATE mail_summary_inputs SET message_json='{'");
  EXPECT_FALSE(db_mail::apply_mail_summary_inputs_body(db(), "j", {reread}).has_value());
}

class SummarySourcesTest : public db_fixture::ServiceDbTest {};

TEST_F(SummarySourcesTest, TwoJobsThroughTheDatabaseThread) {
  EventRecord e = event("e", 1);
  Job job = job_testing::make_job("j");
  job.event_ids = {"e"};
  // The three rows are written in one body, and the first error ends it, so a failed setup is
  // reported before the reads begin.
  auto body = [e, job](sqlite::Connection& c) -> Result<void> {
    if (auto added = c.execute("INSERT INTO events(id,source_id,created_at,data) VALUES('e','src',1,?1)",
                               domain::json::to_text(e));
        !added) {
      return std::unexpected(added.error());
    }
    if (auto saved = save_job(c, job); !saved) return saved;
    auto stored = c.execute("INSERT INTO mail_summary_inputs VALUES('j','e',?1,5)", message_json("Bob"));
    if (!stored) return std::unexpected(stored.error());
    return {};
  };
  ASSERT_TRUE(on_db(std::move(body)).has_value());

  auto sources = run(summary_sources(db(), job));
  ASSERT_TRUE(sources.has_value()) << sources.error().message();
  ASSERT_EQ(sources->first.size(), 1u);
  EXPECT_EQ(sources->first[0].body, "发件人：Bob\n重读正文");
  EXPECT_TRUE(sources->second);

  // The stored job still lists "e". The empty result shows that the ids come from the job passed
  // in and not from its row.
  job.event_ids.clear();
  auto empty = run(summary_sources(db(), job));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->first.empty());
  EXPECT_FALSE(empty->second);
}

}  // namespace
}  // namespace vurn::storage::db_jobs
