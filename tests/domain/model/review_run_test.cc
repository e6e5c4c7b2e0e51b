/*
 * Pins the JSON forms of ReviewRun and ReviewItem, the grouping of run states, and the keys and
 * labels derived from a mail account. The run tests share one JSON text that holds just the
 * required keys and vary it by string edits. Reading and writing are checked against each other:
 * text is parsed into a record, written back, and compared as literal text or by equality. The
 * account tests compare digests with fixed hex strings or with a hash of the spelled-out JSON
 * array.
 */
#include "domain/model/review_run.h"

#include <gtest/gtest.h>

#include "domain/model/mail_account.h"
#include "domain/operation/fingerprint.h"
#include "domain/read_error.h"
#include "domain/model/review_item.h"

namespace vurn::domain::model {
namespace {

using json::from_text;
using json::to_text;
using json::to_value;
using testing::text_error;

// Holds 14 of the 19 fields; the other five (output_language, attempt, model, account_label,
// error) may be absent. Tests below search it for `ready`, `"total":3` and `"uid_validity":7` and
// replace a fixed number of characters, so a new spelling here must be matched there.
constexpr std::string_view kRequired =
    R"({"id":"r1","source_id":"s1","source_name":"Work","from":"2026-01-01",)"
    R"("through":"2026-01-31","account":"acc","mailbox":"INBOX","uid_validity":7,)"
    R"("state":"ready","total":3,"completed":0,"failed":0,"created_at":1,"updated_at":2})";

TEST(ReviewRunTest, ReadsDefaultsAndSkipsUnknownKeys) {
  // Cutting off the closing brace lets the appended raw text continue the same object with an
  // unknown key, whose nested value has to be skipped whole.
  auto run = from_text<ReviewRun>(std::string(kRequired.substr(0, kRequired.size() - 1)) +
                                  R"(,"later":{"x":[1,2]}})");
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->output_language, "zh");
  EXPECT_EQ(run->attempt, "");
  EXPECT_EQ(run->model, "");
  EXPECT_EQ(run->account_label, "");
  EXPECT_FALSE(run->error);
  // Written directly, a run keeps its field order instead of sorting its keys, spells out the
  // defaulted fields and writes the unset error as null.
  EXPECT_EQ(to_text(*run),
            R"({"output_language":"zh","attempt":"","model":"","id":"r1","source_id":"s1",)"
            R"("source_name":"Work","account_label":"","from":"2026-01-01","through":"2026-01-31",)"
            R"("account":"acc","mailbox":"INBOX","uid_validity":7,"state":"ready","total":3,)"
            R"("completed":0,"failed":0,"error":null,"created_at":1,"updated_at":2})");
  // The route through a json::Value must lose nothing either, whatever key order it produces.
  EXPECT_EQ(from_text<ReviewRun>(to_text(to_value(*run))).value(), *run);
}

// Only queued and running runs are active and only the four outcomes are
// ended; a stored text outside the table is neither and is written back as
// it was.
TEST(ReviewRunTest, StatesActiveOrEndedAndUnknownTextsKept) {
  struct Case {
    std::string_view text;
    bool active;
    bool ended;
  };
  // Not active does not imply ended: "ready" and "interrupted" are neither. "Running" differs from
  // a known state just in case and so counts as unknown.
  const Case cases[] = {
      {"ready", false, false},      {"queued", true, false},    {"running", true, false},
      {"interrupted", false, false}, {"cancelled", false, true}, {"completed", false, true},
      {"partial", false, true},     {"failed", false, true},    {"Running", false, false},
  };
  for (const Case& c : cases) {
    std::string stored(kRequired);
    // The 5 is the length of "ready", so exactly the state value is swapped.
    stored.replace(stored.find("ready"), 5, c.text);
    auto run = from_text<ReviewRun>(stored);
    ASSERT_TRUE(run) << c.text << ": " << run.error().message();
    EXPECT_EQ(review_active(run->state), c.active) << c.text;
    EXPECT_EQ(review_ended(run->state), c.ended) << c.text;
    EXPECT_NE(to_text(*run).find("\"state\":\"" + std::string(c.text) + "\""), std::string::npos) << c.text;
  }
}

TEST(ReviewRunTest, ReaderErrors) {
  // The lengths 9 and 16 cover `"total":3` and `"uid_validity":7` exactly. 4294967296 is one above
  // the u32 maximum. The six-element array reports length 7 because position 6 takes its default
  // and position 7, `from`, is the first required one missing.
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {R"({"id":"r1","source_id":"s1","source_name":"W","from":"a","through":"b","account":"c",)"
       R"("mailbox":"m","uid_validity":7,"total":0,"completed":0,"failed":0,"created_at":1,"updated_at":2})",
       "missing field `state`"},
      {std::string(kRequired).replace(kRequired.find(R"("total":3)"), 9, R"("total":-1)"),
       "invalid value: integer `-1`, expected usize"},
      {std::string(kRequired).replace(kRequired.find(R"("uid_validity":7)"), 16,
                                      R"("uid_validity":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      // Positions 0, 1, 2 and 6 are defaulted: a short array fails at the next required one.
      {R"(["zh","","","r1","s1","W"])", "invalid length 7, expected struct ReviewRun with 19 elements"},
      {R"(["zh","","","r1","s1","W","","a","b","c","m",7,"ready",0,0,0,null,1])",
       "invalid length 18, expected struct ReviewRun with 19 elements"},
  };
  for (const auto& c : cases) {
    // Just the message and the line are compared; the column may differ from case to case.
    EXPECT_TRUE(text_error<ReviewRun>(c.text).starts_with(std::string(c.error) + " at line 1"))
        << c.text << " -> " << text_error<ReviewRun>(c.text);
  }
  // One more element than the failing 18 completes the record; text_error answers "<ok>" when the
  // text reads.
  EXPECT_EQ(text_error<ReviewRun>(R"(["zh","","","r1","s1","W","","a","b","c","m",7,"ready",0,0,0,null,1,2])"),
            "<ok>");
}

TEST(ReviewRunTest, KeysGoIntoAnEnclosingAnswer) {
  ReviewRun run = from_text<ReviewRun>(kRequired).value();
  run.error = "上次回顾中断，点击重试继续；已完成项不会重复分析";
  json::Object answer;
  answer.emplace("analysis_started", json::Value(true));
  answer.emplace("reused", json::Value(false));
  // The 19 run fields join the two keys already there, which makes 21. The run can still be read
  // from the merged object because the two foreign keys are skipped as unknown.
  json::insert_members(answer, run);
  EXPECT_EQ(answer.size(), 21u);
  EXPECT_EQ(*json::Value(answer).find("error"), json::Value(*run.error));
  EXPECT_EQ(*json::Value(answer).find("analysis_started"), json::Value(true));
  EXPECT_EQ(json::from_value<ReviewRun>(json::Value(answer)).value(), run);
}

TEST(ReviewItemTest, WrittenAsValueWithNulls) {
  ReviewItem pending;
  pending.key = mail_ledger_key("acc", "inbox", 7, 42);
  pending.uid = 42;
  pending.state = "pending";
  pending.header = MailMessage{42, "主题", "a@example.com", "Mon, 1 Jan 2026 08:00:00 +0800", ""};
  pending.body_state = "not_loaded";
  ReviewItem done = pending;
  done.state = "done";
  done.analysis = from_text<Analysis>(
                      R"({"verification":{"code":"1234","evidence":"e"},"category":"low","summary":"s",)"
                      R"("reason":"r","evidence":"e"})")
                      .value();
  done.reminded_at = 5;

  // Going through a value sorts the keys, unlike the direct text of a run, and unset optionals
  // appear as null instead of being left out.
  EXPECT_EQ(to_text(to_value(pending)),
            R"({"analysis":null,"body_error":null,"body_state":"not_loaded","error":null,)"
            R"("header":{"body":"","date":"Mon, 1 Jan 2026 08:00:00 +0800","from":"a@example.com",)"
            R"("subject":"主题","uid":42},)"
            R"("key":"c788f4764a1d12296f1d52651ca2050124be862726b549f8a1c9186619f08567","message":null,)"
            R"("notification_job":null,"reminded_at":null,"state":"pending","summary_owner":null,"uid":42})");
  const json::Value list = to_value(std::vector<ReviewItem>{pending, done});
  ASSERT_TRUE(list.is_array());
  const json::Value& analysis = *list.as_array().at(1).find("analysis");
  // The analysis was read from text with a verification object, yet the written value has no such
  // key. output_language is the reverse case: absent from the text, written as "zh".
  EXPECT_EQ(analysis.find("verification"), nullptr);
  EXPECT_EQ(analysis.find("presentation"), nullptr);
  EXPECT_EQ(*analysis.find("output_language"), json::Value("zh"));
  EXPECT_EQ(*list.as_array().at(1).find("reminded_at"), json::Value(5));
}

TEST(MailAccountTest, IdentityLabelAndLedgerKey) {
  // SHA-256 of ["imap.example.com",993,"Me@Example.com"]: only the host is lowered.
  EXPECT_EQ(mail_account_identity("IMAP.Example.COM", 993, "Me@Example.com"),
            "3f0c7b68758e4f19c19ac585069d45cbe643ef23ed4fffc2b3a0e9d9dbe99e94");
  // The user name keeps its case, so logins that differ just in case are separate identities.
  EXPECT_NE(mail_account_identity("imap.example.com", 993, "me@example.com"),
            mail_account_identity("imap.example.com", 993, "Me@Example.com"));
  EXPECT_EQ(mail_account_label("me", "imap.example.com", 993), "me \u00b7 imap.example.com:993");
}

TEST(MailAccountTest, LedgerKeyIsTheDigestOfTheIdentityArray) {
  // The 17-character array ["a","INBOX",1,2].
  EXPECT_EQ(mail_ledger_key("a", "inbox", 1, 2),
            "980b2bc60b30f6a621ca986e67b4d1704fbe21a69f87ef04acac7c7a73401ac5");
  const struct {
    std::string_view account;
    std::string_view mailbox;
    std::uint32_t uid_validity;
    std::uint32_t uid;
    std::string_view digested;
  } cases[] = {
      {"acc", "InBoX", 7, 4294967295u, R"(["acc","INBOX",7,4294967295])"},
      {"acc", "Inbox", 0, 0, R"(["acc","INBOX",0,0])"},
      {"acc", " inbox", 7, 1, R"(["acc"," inbox",7,1])"},
      {"acc", "inbox/sub", 7, 1, R"(["acc","inbox/sub",7,1])"},
      {"acc", "INBOX/Sub", 7, 1, R"(["acc","INBOX/Sub",7,1])"},
      {"acc", "Archive \"2026\"", 7, 1, R"(["acc","Archive \"2026\"",7,1])"},
      {"a\\b", "x\ny\x01z\t", 7, 1, R"(["a\\b","x\ny\u0001z\t",7,1])"},
      {"acc", "工作/2026", 7, 1, "[\"acc\",\"工作/2026\",7,1]"},
  };
  for (const auto& c : cases) {
    const std::string key = mail_ledger_key(c.account, c.mailbox, c.uid_validity, c.uid);
    EXPECT_EQ(key, operation::sha256_hex(c.digested)) << c.digested;
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_EQ(mail_ledger_key("acc", "inbox", 7, 1), mail_ledger_key("acc", "INBOX", 7, 1));
  // A new uid_validity must give a new key, since in IMAP the same UID may then name another
  // message.
  EXPECT_NE(mail_ledger_key("acc", "INBOX", 7, 1), mail_ledger_key("acc", "INBOX", 8, 1));
}

}  // namespace
}  // namespace vurn::domain::model
