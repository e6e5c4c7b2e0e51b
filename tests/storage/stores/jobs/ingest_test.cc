/*
 * Checks the path from an incoming message to a stored job, with the rows written beside it. An
 * item is tested against its source, its key and its length, then filtered, merged, batched or
 * queued, and its event, receipt, search entry and rule dispatches are stored along with it. Most
 * tests call ingest_event_at on a plain connection with a fixed time, so times can be compared
 * exactly. The last group goes through the database thread to check what is committed or rolled
 * back together.
 */
#include "storage/stores/jobs/ingest.h"

#include "domain/json/record.h"
#include "storage/stores/history/pruning.h"
#include "storage/stores/history/retention.h"
#include "support/service_connection_fixture.h"
#include "support/service_db_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Incoming;
using domain::model::Job;
using domain::model::Source;
namespace json = domain::json;

constexpr std::int64_t kNow = 1781524800000;

// Summaries are on and the source is enabled unless a test changes it. The config must be valid
// JSON, since value() throws on a failed parse.
Source make_source(std::string id, std::string kind, std::string config = "{}") {
  Source source;
  source.id = std::move(id);
  source.name = "Source " + source.id;
  source.kind = std::move(kind);
  source.enabled = true;
  source.sensitivity = "normal";
  source.summary_enabled = true;
  source.config = json::from_text<json::Value>(config).value();
  return source;
}

// Only the text is set, so title, body, key and priority take their fallbacks.
Incoming item(std::string text) {
  Incoming in;
  in.text = std::move(text);
  return in;
}

class IngestTest : public db_fixture::ServiceConnectionTest {
 protected:
  // The same source is stored and returned, so a test passes in what the table holds unless it
  // alters a copy.
  Source add_source(Source source) {
    auto done = db().execute("INSERT INTO sources(id,data) VALUES(?1,?2)", source.id, json::to_text(source));
    EXPECT_TRUE(done.has_value()) << done.error().message();
    return source;
  }
  // The window comes last here but before the time in ingest_event_at, so the two must not be
  // swapped when passing them on.
  Result<IngestOutcome> ingest(const Source& source, Incoming in, std::string_view kind = "event",
                               std::optional<std::string> key = std::nullopt, std::int64_t now = kNow,
                               std::uint64_t window = 0) {
    return ingest_event_at(db(), source, std::move(in), kind, key, window, std::nullopt, now);
  }
  // For items that must be accepted. A refusal is recorded as a failure and gives an empty
  // outcome, so the test can go on.
  IngestOutcome ingested(const Source& source, Incoming in, std::string_view kind = "event",
                         std::optional<std::string> key = std::nullopt, std::int64_t now = kNow,
                         std::uint64_t window = 0) {
    auto out = ingest(source, std::move(in), kind, std::move(key), now, window);
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? *out : IngestOutcome{};
  }
  // A failed query gives -1, which no expected count equals.
  std::int64_t count(const std::string& table) {
    return db().query_row<std::int64_t>("SELECT COUNT(*) FROM " + table).value_or(-1);
  }
};

TEST_F(IngestTest, SameKeyGivesTheFirstJobAndOtherContentConflicts) {
  // Debouncing is off so that an item becomes a job at once instead of joining a batch.
  const Source hook = add_source(make_source("hook", "webhook", R"({"debounce_enabled":false})"));
  const IngestOutcome first = ingested(hook, item("hello"), "event", "k1");
  ASSERT_TRUE(first.created);
  struct Case {
    const char* name;
    Incoming in;
    std::optional<std::string> key;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"same key, same content", item("hello"), "k1", std::nullopt},
      {"same key, other text", item("hello!"), "k1", "IDEMPOTENCY_CONFLICT: 相同幂等键对应不同内容"},
  };
  for (const Case& c : cases) {
    auto again = ingest(hook, c.in, "event", c.key);
    if (c.error) {
      ASSERT_FALSE(again.has_value()) << c.name;
      EXPECT_EQ(again.error().message(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(again.has_value()) << c.name << ": " << again.error().message();
      EXPECT_FALSE(again->created) << c.name;
      // The whole job is compared, not just its id, so a repeat must give back the stored job
      // unchanged.
      EXPECT_EQ(again->job, first.job) << c.name;
    }
  }
  // Neither the repeat nor the conflict may add a row to any of the three tables.
  EXPECT_EQ(count("events"), 1);
  EXPECT_EQ(count("jobs"), 1);
  EXPECT_EQ(count("receipts"), 1);
  // Without a key the event_id is the key; without either no receipt is written.
  Incoming by_event_id = item("hello");
  by_event_id.event_id = "e1";
  const IngestOutcome keyed = ingested(hook, by_event_id);
  EXPECT_EQ(ingested(hook, by_event_id).job, keyed.job);
  EXPECT_EQ(texts("SELECT key FROM receipts"), (std::multiset<std::string>{"e1", "k1"}));
  ingested(hook, item("no key"));
  // The keyless item left the count at two, the receipts of "k1" and "e1".
  EXPECT_EQ(count("receipts"), 2);
}

TEST_F(IngestTest, ContentLengthAndChoice) {
  const Source local = add_source(make_source("local", "local"));
  // The limit counts characters and not bytes: the wide string has the same 10,000 characters but
  // takes 10,002 bytes in UTF-8.
  const std::string limit(10000, 'a');
  const std::string wide = std::string(9999, 'a') + "界";  // 10,000 characters, more bytes
  struct Case {
    const char* name;
    Incoming in;
    std::optional<std::string> content;  // none: refused
  };
  // A body of spaces counts as absent, so the text is chosen although the body is set.
  Incoming body_blank = item("from text");
  body_blank.body = "   ";
  Incoming title_only;
  title_only.title = "only title";
  Incoming blank;
  blank.text = " ";
  blank.body = "\t";
  // The ideographic space U+3000 counts as blank like the ASCII space and tab.
  blank.title = "\u3000";
  const Case cases[] = {
      {"10,000 characters", item(limit), limit},
      {"10,000 characters, multibyte", item(wide), wide},
      {"10,001 characters", item(limit + "a"), std::nullopt},
      {"blank body takes the text", body_blank, "from text"},
      {"the title last", title_only, "only title"},
      {"all blank", blank, std::nullopt},
      {"empty", Incoming{}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto out = ingest(local, c.in);
    if (!c.content) {
      ASSERT_FALSE(out.has_value()) << c.name;
      EXPECT_EQ(out.error().message(), "VALIDATION: 文本须为 1 至 10000 字符") << c.name;
      continue;
    }
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().message();
    EXPECT_EQ(out->job.original_text, *c.content) << c.name;
  }
}

TEST_F(IngestTest, TitlePriorityAndSilencingRules) {
  // The urgent list holds a padded word, a number and an empty string. " FIRE " still matches
  // "Fire", while the other two entries must not make ordinary messages urgent.
  const Source hook = add_source(make_source(
      "hook", "webhook",
      R"({"debounce_enabled":false,"urgent_keywords":[" FIRE ",1,""],"vip_senders":["boss"],)"
      R"("muted_senders":["boss","spam"],"include_keywords":["deploy"]})"));
  // The include list is the same as the webhook's, so the different result for "hello" comes from
  // the source kind.
  const Source sms = add_source(make_source("sms", "sms", R"({"include_keywords":["deploy"]})"));
  struct Case {
    const char* name;
    // The sources are held by reference and must outlive the table of cases.
    const Source& source;
    Incoming in;
    std::string title;
    std::string priority;
    std::string status;
    std::optional<std::string> wait_reason;
  };
  Incoming long_title = item("deploy done");
  long_title.title = std::string(301, 't');
  Incoming vip;
  // The sender stands in the first line of the text. "boss" is on both the VIP and the muted list,
  // so this one message shows that urgency does not prevent silencing.
  vip.text = "发件人：Boss <b@x>\ndeploy plan";
  // The text contains "deploy" and so passes the include list, which leaves the muted sender in
  // the title as the reason for the skip.
  Incoming muted = item("deploy by spammer");
  muted.title = "Spam alert";
  const std::string keyword_rule = "已按来源关键词规则过滤，原文保留";
  const Case cases[] = {
      {"title cut to 300", hook, long_title, std::string(300, 't'), "normal", "pending_summary", std::nullopt},
      {"blank title: first 44 characters", hook, item("deploy " + std::string(50, 'x')),
       "deploy " + std::string(37, 'x'), "normal", "pending_summary", std::nullopt},
      {"urgent keyword, any case", hook, item("deploy: Fire in the hall"), "deploy: Fire in the hall", "urgent",
       "pending_summary", std::nullopt},
      {"a muted VIP is urgent and skipped", hook, vip, "发件人：Boss <b@x>\ndeploy plan", "urgent", "skipped",
       "已按来源静音发送方规则过滤，原文保留"},
      {"muted sender in the title", hook, muted, "Spam alert", "normal", "skipped",
       "已按来源静音发送方规则过滤，原文保留"},
      {"include list not met", hook, item("hello"), "hello", "normal", "skipped", keyword_rule},
      {"sms is never filtered", sms, item("hello"), "hello", "normal", "pending_summary", std::nullopt},
  };
  for (const Case& c : cases) {
    const IngestOutcome out = ingested(c.source, c.in);
    // A blank title takes the first 44 characters of the text: "deploy " is 7 and 37 of the 50 x's
    // follow. The VIP text is shorter than that and is used whole, line break included.
    EXPECT_EQ(out.job.title, c.title) << c.name;
    EXPECT_EQ(out.job.priority, c.priority) << c.name;
    EXPECT_EQ(out.job.status, c.status) << c.name;
    EXPECT_EQ(out.job.wait_reason, c.wait_reason) << c.name;
    // A skipped message gets no summary, so its own text is what the job shows.
    if (c.status == "skipped") {
      EXPECT_EQ(out.job.text, out.job.original_text) << c.name;
    }
  }
}

TEST_F(IngestTest, TimeToLiveIsCappedAtAWeek) {
  const Source local = add_source(make_source("local", "local"));
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::int64_t> expires_in;
  };
  // 2,000,000 seconds are cut to 604,800, which is 604,800,000 ms or seven days. A missing field
  // means one day, while an explicit null means no expiry at all.
  const Case cases[] = {
      {"capped", R"({"text":"a","ttl_seconds":2000000})", 604800000},
      {"absent", R"({"text":"b"})", 86400000},
      {"null", R"({"text":"c","ttl_seconds":null})", std::nullopt},
  };
  for (const Case& c : cases) {
    // The item is parsed from JSON because a missing field and a null must stay distinct, and they
    // give different expiry times.
    const IngestOutcome out = ingested(local, json::from_text<Incoming>(c.body).value(), "speak");
    EXPECT_EQ(out.job.expires_at, c.expires_in ? std::optional(kNow + *c.expires_in) : std::nullopt) << c.name;
    EXPECT_EQ(out.job.status, "queued") << c.name;
  }
}

TEST_F(IngestTest, NotificationsOfOneConversationMerge) {
  const Source chat = add_source(make_source("chat", "notification", R"({"debounce_seconds":10})"));
  Incoming first = item("first");
  // The conversation id is itself JSON text, and the sender inside it becomes the job's title.
  first.conversation_id = R"({"notification_sender":"Ann"})";
  Incoming second = item("second");
  second.conversation_id = first.conversation_id;
  const IngestOutcome a = ingested(chat, first, "event", std::nullopt, kNow);
  EXPECT_EQ(a.job.title, "Ann");
  EXPECT_EQ(a.job.ready_at, kNow + 10000);
  // The second message comes 4 s later, inside the 10 s wait. The wait starts again from it, so
  // the job is ready at 4,000 + 10,000 = 14,000 ms after kNow.
  const IngestOutcome b = ingested(chat, second, "event", std::nullopt, kNow + 4000);
  EXPECT_EQ(b.job.id, a.job.id);
  // created is true although no new job was made: the message was new and not a repeated delivery.
  EXPECT_TRUE(b.created);
  EXPECT_EQ(b.job.event_ids.size(), 2u);
  EXPECT_EQ(b.job.original_text, "first\n\nsecond");
  EXPECT_EQ(b.job.ready_at, kNow + 14000);
  EXPECT_EQ(b.job.merge_until, kNow + 14000);
  EXPECT_EQ(count("jobs"), 1);
  EXPECT_EQ(count("events"), 2);

  // An urgent notification never merges.
  Incoming urgent = item("urgent");
  urgent.conversation_id = first.conversation_id;
  urgent.priority = "urgent";
  // At 5 s the merge is still open until 14 s, so the separate job is due to the priority and not
  // to the time.
  EXPECT_NE(ingested(chat, urgent, "event", std::nullopt, kNow + 5000).job.id, a.job.id);

  // A merge target whose events are incomplete is not merged into.
  exec("DELETE FROM events WHERE id='" + b.job.event_ids[1] + "'");
  // The job still lists two event ids but one row is gone. The third message is refused outright;
  // it neither joins the job nor starts another.
  Incoming third = item("third");
  third.conversation_id = first.conversation_id;
  auto refused = ingest(chat, third, "event", std::nullopt, kNow + 6000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "通知原始记录不完整，暂不合并");
}

TEST_F(IngestTest, MergeTargetLimits) {
  const Source local = add_source(make_source("local", "local"));
  // The source has no debounce setting, so the merge window of 30 s is passed with each call.
  Incoming first = item(std::string(9990, 'a'));
  first.conversation_id = "c";
  const IngestOutcome a = ingested(local, first, "event", std::nullopt, kNow, 30);
  Incoming fits = item("12345678");  // 9,998 characters together
  // The joined text is 9,990 + 2 for the blank line between + 8 = 10,000 characters, which is
  // exactly the limit for one message.
  fits.conversation_id = "c";
  EXPECT_EQ(ingested(local, fits, "event", std::nullopt, kNow + 1, 30).job.id, a.job.id);
  Incoming over = item("x");
  over.conversation_id = "c";
  // Even one character more goes past the limit, and the message then gets a job of its own
  // instead of being refused.
  EXPECT_NE(ingested(local, over, "event", std::nullopt, kNow + 2, 30).job.id, a.job.id);
  Incoming other = item("y");
  other.conversation_id = "d";
  // The job holding just "x" has ample room and an open window, so the other conversation id is
  // what keeps "y" apart.
  EXPECT_EQ(ingested(local, other, "event", std::nullopt, kNow + 3, 30).job.event_ids.size(), 1u);
}

TEST_F(IngestTest, DebouncingWebhookAnswersWithTheBatch) {
  const Source hook = add_source(make_source("hook", "webhook", R"({"debounce_enabled":true})"));
  const IngestOutcome out = ingested(hook, item("burst"), "event", "key-1");
  // The answer has the form of a job but stands for the batch. Receipt and batch share its id, and
  // no row is written to jobs yet.
  EXPECT_TRUE(out.created);
  EXPECT_EQ(out.job.kind, "webhook_batch");
  EXPECT_EQ(out.job.status, "buffered");
  EXPECT_EQ(texts("SELECT job_id FROM receipts WHERE key='key-1'"), std::multiset<std::string>{out.job.id});
  EXPECT_EQ(texts("SELECT id FROM external_batches"), std::multiset<std::string>{out.job.id});
  EXPECT_EQ(count("jobs"), 0);
}

TEST_F(IngestTest, RuleOnMessageReceivedDispatchesOncePerEvent) {
  // The include list is there to get "dropped" skipped, which gives a message that must not be
  // dispatched.
  const Source hook = add_source(make_source("hook", "webhook", R"({"debounce_enabled":false,)"
                                                                R"("include_keywords":["keep"]})"));
  exec(R"(INSERT INTO automations VALUES('r1','{"revision":1,"id":"r1","name":"n","trigger":"message.received",)"
       R"("enabled":true,"executable":"/bin/true","args":[],"timeout_seconds":5}'),)"
       R"(('r2','{"revision":1,"id":"r2","name":"n","trigger":"Message.Received",)"
       R"("enabled":true,"executable":"/bin/true","args":[],"timeout_seconds":5}'))");
  const IngestOutcome kept = ingested(hook, item("keep this"));
  ingested(hook, item("dropped"));  // skipped: no dispatch
  const IngestOutcome speak = ingested(hook, item("keep speaking"), "speak");
  // Two messages pass and two rules exist, yet there are two dispatches and not four: the trigger
  // name must match in letter case, so "r2" is never started. The dispatch key is the trigger name
  // followed by the message's event id.
  EXPECT_EQ(texts("SELECT event_id FROM automation_dispatches"),
            (std::multiset<std::string>{"message.received:" + kept.job.event_ids[0],
                                        "message.received:" + speak.job.event_ids[0]}));
  // The first dispatch by rowid belongs to the first message kept, and its payload carries that
  // job's id and text.
  EXPECT_EQ(texts("SELECT json_extract(payload_json,'$.data.job_id')||'|'||json_extract(payload_json,'$.event')||"
                  "'|'||json_extract(payload_json,'$.data.text') FROM automation_dispatches WHERE rule_id='r1' "
                  "ORDER BY rowid LIMIT 1"),
            std::multiset<std::string>{kept.job.id + "|message.received|keep this"});
  // Each dispatch comes with one accepted operation and one run.
  EXPECT_EQ(texts("SELECT state FROM control_operations"), (std::multiset<std::string>{"accepted", "accepted"}));
  EXPECT_EQ(count("automation_runs"), 2);
}

TEST_F(IngestTest, RepeatedDeliveryFallsBackOnlyForAMissingJob) {
  const Source local = add_source(make_source("local", "local"));
  const IngestOutcome first = ingested(local, item("gone soon"), "speak", "k");
  exec("DELETE FROM jobs");
  // With the job gone its receipt has no target, and this call turns it into a tombstone. The
  // repeat below is answered from that.
  ASSERT_TRUE(tombstone_orphan_receipts(db()).has_value());
  const IngestOutcome again = ingested(local, item("gone soon"), "speak", "k");
  EXPECT_FALSE(again.created);
  // The tombstone still knows the job's id, so the sender gets the same id back, now with kind
  // "receipt" and status "expired".
  EXPECT_EQ(again.job.id, first.job.id);
  EXPECT_EQ(again.job.kind, "receipt");
  EXPECT_EQ(again.job.status, "expired");

  // A row that does not read as a job is that failure, not the tombstone.
  exec("INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('" + first.job.id +
       "','local','queued',0,0,'[]')");
  // The row now exists under the right id but holds a JSON array. The tombstone could answer here,
  // so a fallback on every error would hide the damaged row.
  auto unreadable = ingest(local, item("gone soon"), "speak", "k");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_NE(unreadable.error().message().find("expected struct Job"), std::string::npos);
  exec("DROP TABLE jobs");
  auto broken = ingest(local, item("gone soon"), "speak", "k");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "no such table: jobs");
}

TEST_F(IngestTest, SourceChecksAndSearch) {
  Source off = make_source("off", "local");
  off.enabled = false;
  add_source(off);
  // The source object passed in is enabled and looks complete; it is refused because the table has
  // no row for it.
  EXPECT_EQ(ingest(make_source("none", "local"), item("x")).error().message(), "来源已删除");
  EXPECT_EQ(ingest(off, item("x")).error().message(), "来源已停用");

  const Source local = add_source(make_source("local", "local"));
  const IngestOutcome out = ingested(local, item("the Zorblax quarterly"));
  // The query finds "orb" inside "Zorblax", so the search index matches parts of words and not
  // just whole ones.
  EXPECT_EQ(texts("SELECT job_id FROM jobs_fts WHERE jobs_fts MATCH '\"orb\"'"),
            std::multiset<std::string>{out.job.id});
}

TEST_F(IngestTest, KindsAndServiceFieldsShapeTheJob) {
  Source quiet = make_source("quiet", "local");
  // Summaries are off, which decides what happens to the ordinary event further down.
  quiet.summary_enabled = false;
  add_source(quiet);
  exec(R"(INSERT INTO automations VALUES('r','{"revision":1,"id":"r","name":"n","trigger":"message.received",)"
       R"("enabled":true,"executable":"/bin/true","args":[],"timeout_seconds":5}'))");
  Incoming notice = item("raw mail");
  // The notice text turns an "event" into a mail_notice that is queued at once and speaks the
  // notice instead of the mail. The given ready time is taken as it stands.
  notice.notice_text = "You have mail";
  notice.output_language = "en";
  notice.ready_at = kNow + 99;
  const IngestOutcome n = ingested(quiet, notice);
  EXPECT_EQ(n.job.kind, "mail_notice");
  EXPECT_EQ(n.job.status, "queued");
  EXPECT_EQ(n.job.text, "You have mail");
  EXPECT_EQ(n.job.summary_mode, "notice");
  EXPECT_EQ(n.job.output_language, "en");
  EXPECT_EQ(n.job.ready_at, kNow + 99);

  // Without summaries the event still waits as pending_summary, with empty text and a reason that
  // says so, and the window of 30 s moves its ready time by 30,000 ms.
  const IngestOutcome e = ingested(quiet, item("plain"), "event", std::nullopt, kNow, 30);
  EXPECT_EQ(e.job.status, "pending_summary");
  EXPECT_EQ(e.job.text, "");
  EXPECT_EQ(e.job.ready_at, kNow + 30000);
  EXPECT_EQ(e.job.wait_reason, "未启用 AI 整理；消息已保留，不自动播报原文");

  // A caption test is queued for now and, unlike the notice and the event, is not dispatched to
  // the rule, as the list of dispatches below shows.
  const IngestOutcome caption = ingested(quiet, item("caption"), "caption_test");
  EXPECT_EQ(caption.job.status, "queued");
  EXPECT_EQ(caption.job.ready_at, kNow);
  EXPECT_EQ(texts("SELECT json_extract(payload_json,'$.data.job_id') FROM automation_dispatches"),
            (std::multiset<std::string>{n.job.id, e.job.id}));
}

TEST_F(IngestTest, SenderOnlyNotificationsDispatchTheSenderText) {
  const Source chat = add_source(make_source("chat", "notification", R"({"sender_only":true})"));
  exec(R"(INSERT INTO automations VALUES('r','{"revision":1,"id":"r","name":"n","trigger":"message.received",)"
       R"("enabled":true,"executable":"/bin/true","args":[],"timeout_seconds":5}'))");
  Incoming shown = item("secret body");
  shown.conversation_id = R"({"notification_sender":"Ann"})";
  // The time of the occurrence, 500 ms before the ingest, is what the event keeps as its creation
  // time.
  shown.occurred_at = kNow - 500;
  const IngestOutcome out = ingested(chat, shown);
  EXPECT_EQ(out.job.title, "Ann");
  // The difference is joined with an empty string to turn the number into text, which is the form
  // the expected set holds.
  EXPECT_EQ(texts("SELECT (json_extract(data,'$.created_at')-" + std::to_string(kNow) + ")||'' FROM events"),
            std::multiset<std::string>{"-500"});
  // The payload carries a sentence built from the source's name and the sender, so "secret body"
  // does not reach the rule.
  EXPECT_EQ(texts("SELECT json_extract(payload_json,'$.data.title')||'|'||json_extract(payload_json,'$.data.text') "
                  "FROM automation_dispatches"),
            std::multiset<std::string>{"Ann|Source chat收到来自Ann的1条新消息。"});
}

TEST_F(IngestTest, MailSourcesCheckTheConnectionAndAnnounceAMailOnce) {
  const std::string config = R"({"host":"IMAP.example.com","port":993,"username":"u","mailbox":"INBOX"})";
  const Source mail = add_source(make_source("mail", "mail", config));
  exec("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES('ledger-1','a','INBOX',1,1)");

  // The mail connection in the source passed in is compared with the stored one, so a result
  // fetched under old settings is refused after a change of host.
  Source moved = mail;
  moved.config = json::from_text<json::Value>(R"({"host":"other.example.com","port":993,"username":"u"})").value();
  EXPECT_EQ(ingest(moved, item("x")).error().message(), "邮箱配置已改变，忽略旧连接结果");
  Source same = mail;  // the host's letter case does not count
  same.config = json::from_text<json::Value>(R"({"host":"imap.example.com","port":993,"username":"u"})").value();

  Incoming first;
  first.title = std::string(301, 't');
  first.body = "the mail";
  first.mail_identity = "ledger-1";
  const IngestOutcome a = ingested(same, first);
  // A mail title keeps all 301 characters, while the webhook title above was cut to 300.
  EXPECT_EQ(a.job.title, std::string(301, 't'));
  // The ledger row is bound to the job, and this binding is what recognises the mail the next
  // time.
  EXPECT_EQ(texts("SELECT notification_job FROM mail_ledger"), std::multiset<std::string>{a.job.id});

  // The body differs under the same mail identity. This gives back the first job and no conflict,
  // unlike a repeated key with other content.
  Incoming changed = first;
  changed.body = "the mail, fetched again";
  const IngestOutcome b = ingested(mail, changed);
  EXPECT_FALSE(b.created);
  EXPECT_EQ(b.job, a.job);
  exec("DELETE FROM jobs");  // the snapshot bound with the ledger row answers
  EXPECT_EQ(ingested(mail, changed).job, a.job);
  // Three deliveries of the mail leave one event, even after the job row was deleted.
  EXPECT_EQ(count("events"), 1);
}

// These tests go through the database as the service does, so the transaction around the whole
// ingest takes part.
class IngestTransactionTest : public db_fixture::ServiceDbTest {};

TEST_F(IngestTransactionTest, FailureAfterTheEventLeavesNothing) {
  exec(R"(INSERT INTO sources(id,data) VALUES('local','{"id":"local","name":"L","kind":"local","enabled":true,)"
       R"("sensitivity":"normal","summary_enabled":true,"config":{},"created_at":0}');)"
       "INSERT INTO automations VALUES('bad','not a rule');");
  // Just the id is set here; the settings that the ingest needs are in the stored row.
  Source source;
  source.id = "local";
  auto out = run(ingest_event(db(), source, item("hello"), "event", std::string("k"), 0, std::nullopt));
  ASSERT_FALSE(out.has_value());
  // The unreadable rule makes the ingest fail late, and everything written before it must be gone,
  // the search entry included.
  for (const char* table : {"events", "jobs", "receipts", "jobs_fts"}) {
    EXPECT_EQ(query<std::int64_t>(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  exec("DELETE FROM automations");
  // The same key works once the rule is removed, so the failed attempt did not use it up.
  auto stored = run(ingest_event(db(), source, item("hello"), "event", std::string("k"), 0, std::nullopt));
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  auto repeated = run(ingest_event(db(), source, item("hello"), "event", std::string("k"), 0, std::nullopt));
  ASSERT_TRUE(repeated.has_value());
  EXPECT_FALSE(repeated->created);
  EXPECT_EQ(repeated->job, stored->job);
}

TEST_F(IngestTransactionTest, AnAlongsideWriteSharesTheCommitAndItsFailureIsRolledBackAlone) {
  exec(R"(INSERT INTO sources(id,data) VALUES('local','{"id":"local","name":"L","kind":"local","enabled":true,)"
       R"("sensitivity":"normal","summary_enabled":true,"config":{},"created_at":0}');)");
  Source source;
  source.id = "local";
  // Writes a row, then fails: the row goes, the ingest stays.
  AlongsideWrite failing = [](sqlite::Connection& c) -> Result<void> {
    // The insert has to succeed before the failure, otherwise there would be no row whose rollback
    // could be seen.
    if (auto ok = c.execute("INSERT INTO meta(key,value) VALUES('half','1')"); !ok) return std::unexpected(ok.error());
    return fail("refused");
  };
  // The ingest reports success although the write beside it failed; the job and its receipt are
  // kept and the "half" row is not.
  auto kept = run(ingest_event(db(), source, item("kept"), "speak", std::string("k1"), 0, std::nullopt, failing));
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_TRUE(kept->created);
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM jobs WHERE id='" + kept->job.id + "'"), 1);
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM receipts WHERE key='k1'"), 1);
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM meta WHERE key='half'"), 0);

  // Written with a new job and with a repeat; never with a refused item.
  AlongsideWrite counting = [](sqlite::Connection& c) -> Result<void> {
    // The value counts the calls: the first insert stores 1 and each later call adds one.
    auto ok = c.execute(
        "INSERT INTO meta(key,value) VALUES('noted','1') ON CONFLICT(key) DO UPDATE SET value=value+1");
    if (!ok) return std::unexpected(ok.error());
    return {};
  };
  ASSERT_TRUE(run(ingest_event(db(), source, item("new"), "speak", std::string("k2"), 0, std::nullopt, counting)));
  ASSERT_TRUE(run(ingest_event(db(), source, item("new"), "speak", std::string("k2"), 0, std::nullopt, counting)));
  EXPECT_FALSE(run(ingest_event(db(), source, item(" "), "speak", std::nullopt, 0, std::nullopt, counting)));
  EXPECT_FALSE(run(ingest_event(db(), source, item("other"), "speak", std::string("k2"), 0, std::nullopt, counting)));
  // Four ingests were tried and two counted, the new job and its repeat. The blank text and the
  // conflicting content were refused before the write could take effect.
  EXPECT_EQ(query<std::int64_t>("SELECT CAST(value AS INTEGER) FROM meta WHERE key='noted'"), 2);
}

TEST_F(IngestTransactionTest, PurgesOfAFreshDatabaseFindTheJobStoreTables) {
  for (bool full : {false, true}) {
    // The purge may succeed or fail here. What is checked is that no failure comes from one of the
    // listed tables being absent.
    auto purged = full ? run(purge_all_history(db())) : run(purge_expired_history(db(), 1000, 2000));
    // A successful purge leaves the message empty, and then none of the searches below finds
    // anything.
    const std::string message = purged ? std::string() : purged.error().message();
    for (const char* table : {"mail_ledger", "receipt_tombstones", "jobs_fts", "jobs_fts_indexed",
                              "mail_language_cache", "external_batches"}) {
      EXPECT_EQ(message.find(std::string("no such table: ") + table), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace vurn::storage::db_jobs
