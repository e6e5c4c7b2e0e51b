// Captured inputs: notifications, local API bodies, SMS positions and counts,
// fetched mails and mailbox cursors.
#include <gtest/gtest.h>

#include <limits>

#include "domain/model/captured_notification.h"
#include "domain/model/incoming.h"
#include "domain/model/mail_cursor.h"
#include "domain/model/mail_message.h"
#include "domain/model/sms_counts.h"
#include "domain/model/watermark.h"

namespace vurn::domain::model {
namespace {

using json::from_text;
using json::to_text;

// Returns "(read)" when reading succeeds, so a text that should fail but does not shows up as a
// plain mismatch. T must be named by the caller, as it cannot be deduced from the text.
template <class T>
std::string read_error(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? std::string("(read)") : r.error().message();
}

TEST(IncomingTest, EmptyObjectTakesTheDefaultsAndADayToLive) {
  // The one-day default belongs to the absent key: 24 × 3600 = 86400 seconds.
  auto item = from_text<Incoming>("{}");
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->priority, "normal");
  EXPECT_EQ(item->sensitivity, "normal");
  EXPECT_FALSE(item->event_id);
  EXPECT_EQ(item->ttl_seconds, 86400u);
  EXPECT_EQ(to_text(*item),
            R"({"text":"","title":"","body":"","conversation_id":"","priority":"normal",)"
            R"("sensitivity":"normal","event_id":null,"ttl_seconds":86400})");
}

TEST(IncomingTest, NullTimeToLiveMeansNone) {
  // An explicit null overrides the one-day default and leaves no limit at all, and it is written
  // back as null so that the difference survives a round trip.
  auto item = from_text<Incoming>(R"({"text":"hi","ttl_seconds":null})");
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_FALSE(item->ttl_seconds);
  EXPECT_NE(to_text(*item).find(R"("ttl_seconds":null})"), std::string::npos);
}

TEST(IncomingTest, ArrayFormFillsPositionsInOrder) {
  // A single element fills text, and the other fields must equal those of a default Incoming,
  // including the one-day limit.
  auto one = from_text<Incoming>(R"(["hello"])");
  ASSERT_TRUE(one) << one.error().message();
  Incoming expected;
  expected.text = "hello";
  EXPECT_EQ(*one, expected);

  auto eight = from_text<Incoming>(R"(["t","ti","b","c","urgent","s","e1",5])");
  ASSERT_TRUE(eight) << eight.error().message();
  EXPECT_EQ(eight->event_id, "e1");
  EXPECT_EQ(eight->ttl_seconds, 5u);
  // The array form ends at ttl_seconds. A ninth element is not taken as mail_identity but reported
  // as trailing characters.
  EXPECT_EQ(read_error<Incoming>(R"(["t","ti","b","c","urgent","s","e1",5,"m"])"),
            "trailing characters at line 1 column 39");
}

TEST(IncomingTest, MailIdentityIsWrittenLastAndNeverRead) {
  Incoming item;
  item.text = "mail";
  // The identity is output only: both to_text and to_value carry it, but reading the text back
  // leaves it unset. Code that needs it after a round trip must set it again.
  item.mail_identity = "acct:INBOX:1:7";
  const std::string text = to_text(item);
  EXPECT_TRUE(text.ends_with(R"("ttl_seconds":86400,"mail_identity":"acct:INBOX:1:7"})")) << text;
  auto back = from_text<Incoming>(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_FALSE(back->mail_identity);
  EXPECT_EQ(json::to_value(item).find("mail_identity")->as_string(), "acct:INBOX:1:7");
  // As an unknown key, even a value of another type is skipped.
  EXPECT_TRUE(from_text<Incoming>(R"({"mail_identity":[1]})"));
}

TEST(IncomingTest, ServiceOnlyFieldsHaveNoJsonForm) {
  // These keys are skipped like unknown ones, so the result equals an item that has only its text.
  auto read = from_text<Incoming>(
      R"({"text":"t","ready_at":5,"occurred_at":6,"output_language":"en","mail_date":"d","notice_text":"n"})");
  ASSERT_TRUE(read) << read.error().message();
  Incoming expected;
  expected.text = "t";
  EXPECT_EQ(*read, expected);

  // The opposite direction: filling the same fields in memory must not alter a byte of the written
  // text.
  Incoming set = expected;
  set.ready_at = 5;
  set.occurred_at = 6;
  set.output_language = "en";
  set.mail_date = "d";
  set.notice_text = "n";
  EXPECT_EQ(to_text(set), to_text(expected));
}

TEST(IncomingTest, WrongTypesFail) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Only ttl_seconds accepts null. A number in quotes is not converted, and neither a sign nor a
  // fraction is tolerated.
  const Case cases[] = {
      {R"({"text":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"priority":1})", "invalid type: integer `1`, expected a string at line 1 column 13"},
      {R"({"ttl_seconds":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {R"({"ttl_seconds":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 18"},
      {R"({"ttl_seconds":"60"})", "invalid type: string \"60\", expected u64 at line 1 column 19"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<Incoming>(c.text), c.error) << c.text;
}

TEST(IncomingTest, ExpiryCapsTheTimeToLiveAtAWeek) {
  struct Case {
    std::optional<std::uint64_t> ttl;
    std::int64_t received_at;
    std::optional<std::int64_t> expires_at;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Times are in milliseconds and the limit in seconds: 86400 s adds 86400000. Anything above
  // 604800 s, seven days, counts as seven days, which also keeps the largest u64 from overflowing
  // when scaled. A limit of 0 expires at the moment of receipt, and no limit gives no expiry. In
  // the last row 60000 ms would pass the end of the range from kMax - 10, so the result stays at
  // kMax.
  const Case cases[] = {
      {std::nullopt, 1000, std::nullopt},
      {0, 1000, 1000},
      {86400, 1000, 1000 + 86400000},
      {604800, 0, 604800000},
      {604801, 0, 604800000},
      {std::numeric_limits<std::uint64_t>::max(), 5, 5 + 604800000},
      {60, kMax - 10, kMax},
  };
  for (const Case& c : cases) {
    Incoming item;
    item.ttl_seconds = c.ttl;
    EXPECT_EQ(incoming_expires_at(item, c.received_at), c.expires_at)
        << (c.ttl ? std::to_string(*c.ttl) : "none");
  }
}

TEST(CapturedNotificationTest, ListenerAnswerReadsElementByElement) {
  // Inside the raw string \n is a backslash and an n, which the JSON reader turns into a real
  // newline, as the body check expects. The list mixes an object and an array element.
  auto list = read_captured_notifications(
      R"([{"id":"windows-app:1:5","source":"app","title":"Ann","body":"hi\nthere",)"
      R"("timestamp":5,"app_name":"Chat"},[null,"i","s","t","b",-1]])");
  ASSERT_TRUE(list) << list.error().message();
  // Stops the test on a wrong size, because the lines below index both elements.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_FALSE((*list)[0].sender);
  EXPECT_EQ((*list)[0].body, "hi\nthere");
  // sender comes first in the array form, where null means unset, as does a missing key in the
  // object form. A negative timestamp is accepted.
  EXPECT_EQ((*list)[1], (CapturedNotification{std::nullopt, "i", "s", "t", "b", -1}));
}

TEST(CapturedNotificationTest, ListenerFailures) {
  struct Case {
    std::string_view answer;
    std::string_view error;
  };
  // An object whose error is a string is passed on word for word. Other failures get the "Invalid
  // Windows notification data" prefix, including an error of 5, which is not a string, so the
  // answer is judged as a list. The second row needs the x delimiter because its message contains
  // the characters that would end a plain raw string.
  const Case cases[] = {
      {R"({"error":"notification_permission_required"})", "notification_permission_required"},
      {R"x({"error":"Windows notification synchronization failed (code 5)"})x",
       "Windows notification synchronization failed (code 5)"},
      {"[[]]",
       "Invalid Windows notification data: invalid length 1, expected struct "
       "CapturedNotification with 6 elements"},
      {R"([{"id":"i","source":"s","title":"t","body":"b","timestamp":1.5}])",
       "Invalid Windows notification data: invalid type: floating point `1.5`, expected i64"},
      {R"([{"id":"i","source":"s","title":null,"body":"b","timestamp":1}])",
       "Invalid Windows notification data: invalid type: null, expected a string"},
      {R"({"error":5})", "Invalid Windows notification data: invalid type: map, expected a sequence"},
      {"[", "Invalid Windows notification data: EOF while parsing a list at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto r = read_captured_notifications(c.answer);
    ASSERT_FALSE(r) << c.answer;
    EXPECT_EQ(r.error().message(), c.error) << c.answer;
  }
}

TEST(WatermarkTest, MissingObservedAtReadsZeroAndIsWrittenBack) {
  // observed_at may be absent and reads as 0, but since_ms has no default, as the next check
  // shows.
  auto w = from_text<Watermark>(R"({"identity":"db-1","row":42,"since_ms":7})");
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(to_text(*w), R"({"identity":"db-1","row":42,"since_ms":7,"observed_at":0})");
  EXPECT_EQ(read_error<Watermark>(R"({"identity":"db-1","row":42})"),
            "missing field `since_ms` at line 1 column 28");
  // The first position is already required, so an empty array fails at length 0.
  EXPECT_EQ(read_error<Watermark>("[]"),
            "invalid length 0, expected struct Watermark with 4 elements at line 1 column 2");
}

TEST(SmsCountsTest, UnsetFailureIsWrittenAsNullBetweenFailedAndSkipped) {
  // last_failure sits between two counters in the written order, and it is null when unset rather
  // than left out.
  EXPECT_EQ(to_text(SmsCounts{}),
            R"({"excluded":0,"classified":0,"unsupported":0,"failed":0,"last_failure":null,)"
            R"("skipped":0})");
  // last_failure is the one key that may be missing; each counter shown absent or negative below
  // is an error.
  auto c = from_text<SmsCounts>(
      R"({"excluded":1,"classified":2,"unsupported":3,"failed":4,"skipped":5})");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_FALSE(c->last_failure);
  EXPECT_EQ(read_error<SmsCounts>(
                R"({"excluded":-1,"classified":2,"unsupported":3,"failed":4,"skipped":5})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 14");
  EXPECT_EQ(read_error<SmsCounts>(R"({"excluded":1,"classified":2,"unsupported":3,"failed":4})"),
            "missing field `skipped` at line 1 column 56");
}

TEST(SmsCountsTest, OutcomesAddToTheirCounters) {
  SmsCounts c;
  add_read_counts(c, 3, 2);
  add_claim_outcome(c, SmsClaimState::excluded);
  add_claim_outcome(c, SmsClaimState::code);
  add_claim_outcome(c, SmsClaimState::notice);
  add_claim_outcome(c, SmsClaimState::ignored);  // classified and skipped
  add_claim_outcome(c, SmsClaimState::private_or_other);
  // The failure text is stored along with the raised counter, and the claimed outcome that follows
  // must leave it in place.
  add_claim_outcome(c, SmsClaimState::classification_failed, "timeout");
  add_claim_outcome(c, SmsClaimState::claimed);  // not a final outcome
  // Compares the whole struct, so an outcome that also touched a wrong counter would be caught.
  EXPECT_EQ(c, (SmsCounts{1, 3, 2, 1, "timeout", 5}));
  // A failure without a text still counts, taking failed from 1 to 2, and it clears "timeout", so
  // last_failure always describes the latest failure.
  add_claim_outcome(c, SmsClaimState::classification_failed);
  EXPECT_EQ(c.failed, 2u);
  EXPECT_FALSE(c.last_failure);
}

TEST(MailMessageTest, UidKeepsItsThirtyTwoBits) {
  // 4294967295 is 2^32 - 1, the largest 32-bit value; a signed 32-bit type on the way would not
  // preserve it.
  const MailMessage m{4294967295u, "主题", "a@b", "Tue, 1 Oct 2024", std::string(kNoReadableBody)};
  const std::string text = to_text(m);
  // The 18 characters cover the opening brace, the key, the ten digits and the comma, which also
  // shows that uid is written first.
  EXPECT_EQ(text.substr(0, 18), R"({"uid":4294967295,)");
  EXPECT_EQ(from_text<MailMessage>(text), m);
  EXPECT_EQ(json::to_text(json::to_value(m)),
            R"({"body":"[No readable text body. Attachments were not fetched.]",)"
            R"("date":"Tue, 1 Oct 2024","from":"a@b","subject":"主题","uid":4294967295})");
  // One above the largest uid is refused instead of wrapping round to 0.
  EXPECT_EQ(read_error<MailMessage>(
                R"({"uid":4294967296,"subject":"","from":"","date":"","body":""})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 17");
  // An empty date would be accepted, but an absent one is not.
  EXPECT_EQ(read_error<MailMessage>(R"({"uid":1,"subject":"","from":"","body":""})"),
            "missing field `date` at line 1 column 42");
}

TEST(MailCursorTest, BothFieldsRequiredAndThirtyTwoBits) {
  // The second value is the 32-bit maximum, so the round trip also covers the upper edge of
  // last_uid.
  const MailCursor c{7, 4294967295u};
  EXPECT_EQ(to_text(c), R"({"uid_validity":7,"last_uid":4294967295})");
  EXPECT_EQ(from_text<MailCursor>(to_text(c)), c);
  EXPECT_EQ(read_error<MailCursor>(R"({"uid_validity":7})"),
            "missing field `last_uid` at line 1 column 18");
  // uid_validity has the same 32-bit range as last_uid, and 2^32 is reported as invalid rather
  // than cut down.
  EXPECT_EQ(read_error<MailCursor>(R"({"uid_validity":4294967296,"last_uid":1})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 26");
}

}  // namespace
}  // namespace vurn::domain::model
