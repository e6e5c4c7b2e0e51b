/*
 * Checks how arriving messages are gathered into batches, along with the functions for the content
 * hash, the timing and the options signature. The batch tests file messages through
 * add_to_external_batch at times they choose, then compare the returned job view with the stored
 * rows. The same id in two answers means that the second message joined the open batch; a new id
 * means that it got a batch of its own. Closing happens as a side effect of the next arrival, so a
 * test that expects a closed batch has to send one more message first.
 */
#include "storage/stores/batches/collecting.h"

#include "domain/json/record.h"
#include "domain/operation/fingerprint.h"
#include "support/service_db_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace vurn::storage::db_external_batches {
namespace {

namespace json = domain::json;
using domain::model::EventRecord;
using domain::model::Job;
using domain::model::Source;

// A null argument leaves debounce_seconds out of the config altogether, which gives the default
// interval of 5 s used by most of the batch tests.
Source hook(json::Value seconds = json::Value()) {
  Source s;
  s.id = "hook";
  s.name = "Build bot";
  s.kind = "webhook";
  s.enabled = true;
  s.sensitivity = "normal";
  s.summary_enabled = true;
  s.config.set("debounce_enabled", json::Value(true));
  if (!seconds.is_null()) s.config.set("debounce_seconds", std::move(seconds));
  return s;
}

// The defaults let a test write {"a", ""} for a plain message. Values go by position, so giving an
// expiry means writing out the conversation and the priority before it.
struct Message {
  Message(std::string t, std::string b, std::string conversation = "", std::string p = "normal",
          std::optional<std::int64_t> expiry = std::nullopt, std::optional<std::string> key = std::nullopt,
          bool filter = false)
      : title(std::move(t)),
        body(std::move(b)),
        conversation_id(std::move(conversation)),
        priority(std::move(p)),
        expires_at(expiry),
        receipt_key(std::move(key)),
        filtered(filter) {}

  std::string title;
  std::string body;
  std::string conversation_id;
  std::string priority;
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> receipt_key;
  bool filtered;
};

class BatchTest : public db_fixture::ServiceDbTest {
 protected:
  // Returns the Result untouched for the test that expects a failure. Other tests go through
  // added(), which records an error and hands back a default Job so that the test can run on.
  Result<Job> add(const Source& source, Message m, std::int64_t now) {
    EventRecord event;
    event.id = "ev-" + std::to_string(++events_);
    event.source_id = source.id;
    event.source = source.name;
    event.title = m.title;
    event.body = m.body;
    event.conversation_id = m.conversation_id;
    event.priority = m.priority;
    event.sensitivity = "normal";
    event.created_at = now;
    // The event took copies of the strings above, so m can be moved in here; it still carries the
    // receipt key, the expiry and the filter flag for the call.
    auto body = [source, event = std::move(event), m = std::move(m), now](sqlite::Connection& c) mutable {
      return add_to_external_batch(c, source, std::move(event), m.receipt_key, "fp", m.expires_at, m.filtered, now);
    };
    return on_db(std::move(body));
  }
  Job added(const Source& source, Message m, std::int64_t now) {
    auto job = add(source, std::move(m), now);
    EXPECT_TRUE(job) << job.error().message();
    return job ? *job : Job{};
  }
  std::string state(const std::string& id) {
    return query<std::string>("SELECT state FROM external_batches WHERE id='" + id + "'");
  }
  std::int64_t count(const std::string& sql) { return query<std::int64_t>(sql); }
  LiveBatchMembers live(const std::string& id, std::int64_t now) {
    auto body = [id, now](sqlite::Connection& c) { return live_batch_members(c, id, now); };
    auto got = on_db(std::move(body));
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : LiveBatchMembers{};
  }

  int events_ = 0;
};

TEST(ContentHash, WritesTitleBodyAndConversationAsEscapedJsonStrings) {
  EventRecord e;
  e.title = "a\"b\\c";
  e.body = std::string("\b\t\n\f\r\x01\x1f\x7f", 8) + "中";
  e.conversation_id = "c/1";
  const std::string expected_text = "[\"a\\\"b\\\\c\",\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f中\",\"c/1\"]";
  EXPECT_EQ(content_hash(e), domain::operation::sha256_hex(expected_text));
  EventRecord other = e;
  // Id and priority stay out of the hash, so a message sent again under a new id still counts as a
  // repeat. The same words in another conversation are different content.
  other.id = "another";
  other.priority = "urgent";
  EXPECT_EQ(content_hash(other), content_hash(e));
  other.conversation_id = "c/2";
  EXPECT_NE(content_hash(other), content_hash(e));
}

TEST(DebounceTiming, IntervalAndWindowFromTheSourceConfig) {
  struct Case {
    json::Value seconds;
    std::int64_t interval;
    std::int64_t window;
  };
  // Whole numbers are held to 1..60: 0 gives 1 and 90 gives 60. Negative, fractional, text,
  // boolean and missing values give 5. The window is six intervals but at most 120 s: 5 gives
  // 30000 ms, 20 gives exactly 120000, and 60 stays at 120000.
  const Case cases[] = {
      {json::Value(), 5, 30000},         {json::Value(0), 1, 6000},        {json::Value(20), 20, 120000},
      {json::Value(90), 60, 120000},     {json::Value(-3), 5, 30000},      {json::Value(2.5), 5, 30000},
      {json::Value("10"), 5, 30000},     {json::Value(true), 5, 30000},
  };
  for (const Case& c : cases) {
    Source s = hook();
    if (!c.seconds.is_null()) s.config.set("debounce_seconds", c.seconds);
    const DebounceTiming t = debounce_timing(s);
    EXPECT_EQ(t.interval_seconds, c.interval) << json::to_text(c.seconds);
    EXPECT_EQ(t.window_ms, c.window) << json::to_text(c.seconds);
  }
  Source not_object = hook();
  not_object.config = json::Value(json::Array{});
  EXPECT_EQ(debounce_timing(not_object).interval_seconds, 5);
}

TEST(BatchOptionsSignature, NamesTheFourBatchingOptions) {
  Source s = hook(json::Value(5));
  EXPECT_EQ(batch_options_signature(s), "[true,true,true,5]");
  // Clearing the config turns only the last two entries to null: the first two come from the
  // source's own fields.
  s.config = json::Value();
  EXPECT_EQ(batch_options_signature(s), "[true,true,null,null]");
}

TEST_F(BatchTest, BurstWithARepeatGivesOneCollectingBatch) {
  const Source s = hook();
  const Job first = added(s, {"构建失败", "main 分支"}, 1000);
  added(s, {"部署完成", "v1.2"}, 2000);
  const Job third = added(s, {"构建失败", "main 分支"}, 3000);
  EXPECT_EQ(third.id, first.id);
  EXPECT_EQ(state(first.id), "collecting");
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_batches"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_batch_members"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 2);
  // The repeat counts as a request but adds neither a member nor an event, hence three requests
  // against two members and two events.
  EXPECT_EQ(count("SELECT request_count FROM external_batches"), 3);
  // A bare record is enough to find the repeated member, since the hash covers just title, body
  // and conversation.
  EventRecord repeated;
  repeated.title = "构建失败";
  repeated.body = "main 分支";
  EXPECT_EQ(query<std::string>("SELECT content_hash FROM external_batch_members WHERE repetitions=2"),
            content_hash(repeated));

  EXPECT_EQ(third.kind, "webhook_batch");
  EXPECT_EQ(third.title, "消息暂存中");
  EXPECT_EQ(third.status, "buffered");
  EXPECT_EQ(third.wait_reason, "等待同来源后续消息");
  EXPECT_EQ(third.source_id, "hook");
  EXPECT_EQ(third.source_name, "Build bot");
  // Both times stay at the first arrival, although the batch took its last message at 3000.
  EXPECT_EQ(third.created_at, 1000);
  EXPECT_EQ(third.updated_at, 1000);
  EXPECT_EQ(third.ready_at, 8000);  // last arrival + 5 s
  EXPECT_EQ(third.merge_until, 8000);
  EXPECT_EQ(third.priority, "normal");
  EXPECT_EQ(third.expires_at, std::nullopt);
  EXPECT_TRUE(third.text.empty());

  const LiveBatchMembers members = live(first.id, 4000);
  ASSERT_EQ(members.events.size(), 2u);
  EXPECT_EQ(members.events[0].body, "main 分支\n（相同消息共收到2次）");
  EXPECT_EQ(members.events[0].source_kind, "webhook");  // filled in from the stored source
  EXPECT_EQ(members.text, "构建失败\nmain 分支\n（相同消息共收到2次）\n\n部署完成\nv1.2");
}

TEST_F(BatchTest, TwentyFirstContentClosesTheBatchButARepeatStillJoins) {
  // With 60 s no time limit comes into play, so only the number of different contents can close
  // the batch.
  const Source s = hook(json::Value(60));
  std::string id;
  for (int i = 0; i < 20; ++i) id = added(s, {"t" + std::to_string(i), "b"}, 1000 + i).id;
  // The batch already holds twenty contents, t0 to t19. A repeat of t3 adds none and may still
  // join.
  EXPECT_EQ(added(s, {"t3", "b"}, 1100).id, id);
  const Job next = added(s, {"t20", "b"}, 1200);
  EXPECT_NE(next.id, id);
  EXPECT_EQ(state(id), "ready");
  // Closing makes the batch due at the time of the closing arrival, 1200, instead of 1100 + 60000
  // = 61100.
  EXPECT_EQ(count("SELECT due_at FROM external_batches WHERE id='" + id + "'"), 1200);
  EXPECT_EQ(state(next.id), "collecting");
}

TEST_F(BatchTest, HundredFirstRequestClosesTheBatchEvenAsARepeat) {
  const Source s = hook(json::Value(60));
  const std::string id = added(s, {"same", "b"}, 1000).id;
  // One message before the loop and 99 in it make exactly 100 requests, the most that a batch
  // takes.
  for (int i = 1; i < 100; ++i) ASSERT_EQ(added(s, {"same", "b"}, 1000 + i).id, id);
  EXPECT_EQ(count("SELECT request_count FROM external_batches"), 100);
  const Job next = added(s, {"same", "b"}, 2000);
  EXPECT_NE(next.id, id);
  EXPECT_EQ(state(id), "ready");
}

TEST_F(BatchTest, CharacterLimitCountsCodePoints) {
  const Source s = hook();
  // One character of title and 6998 of body. The title takes three bytes in UTF-8, so a count of
  // bytes would already stand at 7001 and turn away the next message.
  const std::string id = added(s, {"标", std::string(6998, 'x')}, 1000).id;  // 6999 characters
  EXPECT_EQ(added(s, {"", "中"}, 1001).id, id);                                    // 7000: joins
  const Job over = added(s, {"", "y"}, 1002);
  EXPECT_NE(over.id, id);
  EXPECT_EQ(state(id), "ready");

  const std::string big = added(s, {"", std::string(9000, 'z')}, 50000).id;  // alone above the limit
  // This batch was due at 1002 + 5000 = 6002, so the arrival at 50000 closes it instead of
  // joining. A message that is over the limit by itself still gets a batch.
  EXPECT_EQ(state(over.id), "ready");
  EXPECT_EQ(added(s, {"", std::string(9000, 'z')}, 50001).id, big);  // a repeat joins
  EXPECT_NE(added(s, {"other", ""}, 50002).id, big);
  EXPECT_EQ(state(big), "ready");
}

TEST_F(BatchTest, DueTimeMovesWithEachArrivalWithinTheWindow) {
  const Source s = hook();  // d = 5 s, W = 30 s
  const std::string id = added(s, {"m0", ""}, 0).id;
  for (int i = 1; i <= 7; ++i) {
    const Job j = added(s, {"m" + std::to_string(i), ""}, i * 4000);
    ASSERT_EQ(j.id, id) << i;
    // Each arrival sets the due time to 5 s after itself, capped at first arrival + 30 s. The
    // sixth gives 29000; the seventh would give 33000 and is held at 30000.
    EXPECT_EQ(j.ready_at, std::min<std::int64_t>(i * 4000 + 5000, 30000)) << i;
  }
  const Job late = added(s, {"m8", ""}, 30000);  // at first_at + W
  EXPECT_NE(late.id, id);
  EXPECT_EQ(state(id), "ready");
  EXPECT_EQ(late.ready_at, 35000);
  // The earlier batch is due at exactly 35000, and a message arriving at that very time no longer
  // joins it.
  const Job after_due = added(s, {"m9", ""}, 35000);  // at due_at
  EXPECT_NE(after_due.id, late.id);
}

TEST_F(BatchTest, StaleMemberClosesTheBatchAsExpiredAndLiveMembersSkipIt) {
  const Source s = hook();
  const std::string id = added(s, {"otp", "1234", "", "normal", 1500}, 1000).id;
  EXPECT_EQ(added(s, {"note", "n"}, 1200).id, id);
  EXPECT_EQ(live(id, 1500).events.size(), 1u);  // expiry equal to now is stale
  EXPECT_EQ(live(id, 1499).events.size(), 2u);
  // A single stale member is enough to close the batch as expired rather than ready, even though
  // the note beside it has no expiry.
  const Job next = added(s, {"later", ""}, 1500);
  EXPECT_NE(next.id, id);
  EXPECT_EQ(state(id), "expired");

  const std::string only = added(s, {"only", "", "", "normal", 60000}, 59000).id;
  // With no live member left the answer is empty text and no events, not an error.
  const LiveBatchMembers none = live(only, 60000);
  EXPECT_TRUE(none.text.empty());
  EXPECT_TRUE(none.events.empty());
}

TEST_F(BatchTest, RepeatedContentKeepsTheEarlierKnownExpiry) {
  struct Case {
    std::optional<std::int64_t> first, second, stored;
  };
  // A known expiry wins over an unknown one, whichever came first, and of two known ones the
  // earlier stays: 8000 then 7000 gives 7000, and so does 7000 then 8000.
  const Case cases[] = {
      {std::nullopt, 9000, 9000}, {8000, std::nullopt, 8000}, {8000, 7000, 7000}, {7000, 8000, 7000}};
  std::int64_t now = 0;
  for (const Case& c : cases) {
    now += 100000;
    Source s = hook();
    // A source id per case keeps the batches apart, so no case can join the batch of the one
    // before.
    s.id = "hook-" + std::to_string(now);
    const std::string id = added(s, {"t", "b", "", "normal", c.first ? std::optional(*c.first + now) : std::nullopt},
                                 now).id;
    added(s, {"t", "b", "", "normal", c.second ? std::optional(*c.second + now) : std::nullopt}, now + 1);
    // This message has no expiry of its own, so the expires_at in its view can only come from the
    // repeated member.
    const Job view = added(s, {"x", "", "", "normal", std::nullopt}, now + 2);
    ASSERT_EQ(view.id, id);
    EXPECT_EQ(view.expires_at, *c.stored + now);
  }
}

TEST_F(BatchTest, UrgentIsKeptInTheRowButNotShown) {
  const Source s = hook();
  const std::string id = added(s, {"a", ""}, 1000).id;
  added(s, {"b", "", "", "urgent"}, 1001);
  const Job j = added(s, {"c", "", "", "normal"}, 1002);
  EXPECT_EQ(j.id, id);
  // A later normal message does not lower the stored priority again; the view still says normal
  // while the batch is collecting.
  EXPECT_EQ(query<std::string>("SELECT priority FROM external_batches"), "urgent");
  EXPECT_EQ(j.priority, "normal");
}

TEST_F(BatchTest, ChangedBatchingOptionsCloseTheOpenBatch) {
  const std::string id = added(hook(json::Value(5)), {"a", ""}, 1000).id;
  const Job next = added(hook(json::Value(6)), {"b", ""}, 1001);
  EXPECT_NE(next.id, id);
  EXPECT_EQ(state(id), "ready");
  Source renamed = hook(json::Value(6));
  renamed.name = "Renamed bot";  // not a batching option
  EXPECT_EQ(added(renamed, {"c", ""}, 1002).id, next.id);
}

TEST_F(BatchTest, FilteredMessageGetsABatchOfItsOwn) {
  const Source s = hook();
  const std::string open = added(s, {"a", ""}, 1000).id;
  const Job filtered = added(s, {"spam", "x", "", "normal", std::nullopt, std::nullopt, true}, 1001);
  EXPECT_NE(filtered.id, open);
  EXPECT_EQ(state(filtered.id), "filtered");
  EXPECT_EQ(filtered.status, "skipped");
  EXPECT_EQ(filtered.wait_reason, std::nullopt);
  EXPECT_EQ(state(open), "collecting");
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_batch_members WHERE batch_id='" + filtered.id + "'"), 1);
  // The open batch was left alone by the filtered message, so the next ordinary one still joins
  // it.
  EXPECT_EQ(added(s, {"b", ""}, 1002).id, open);
}

TEST_F(BatchTest, ReceiptTiesTheKeyToTheBatchId) {
  const Source s = hook();
  const std::string id = added(s, {"a", ""}, 1000).id;
  EXPECT_EQ(count("SELECT COUNT(*) FROM receipts"), 0);
  // Even a repeat that adds no member leaves a receipt, and the receipt's job_id is the batch id,
  // set before any job exists.
  added(s, {"a", "", "", "normal", std::nullopt, "key-1"}, 1001);  // a repeat
  EXPECT_EQ(query<std::string>("SELECT job_id FROM receipts WHERE key='key-1'"), id);
}

TEST_F(BatchTest, ViewStatusFollowsTheBatchState) {
  const std::string id = added(hook(), {"a", ""}, 1000).id;
  struct Case {
    const char* state;
    const char* status;
    bool waits;
  };
  // State names are compared exactly: "Done" is not "done" and is shown like a batch that still
  // waits. The ended states map to a final status and have no wait reason.
  const Case cases[] = {{"ready", "buffered", true},     {"processing", "buffered", true},
                        {"recovering", "buffered", true}, {"done", "completed", false},
                        {"expired", "expired", false},    {"cancelled", "cancelled", false},
                        {"filtered", "skipped", false},   {"Done", "buffered", true}};
  for (const Case& c : cases) {
    // No WHERE is needed, since this test has just one batch.
    exec(std::string("UPDATE external_batches SET state='") + c.state + "'");
    auto body = [id](sqlite::Connection& conn) { return external_batch_view(conn, id); };
    auto view = on_db(std::move(body));
    ASSERT_TRUE(view) << view.error().message();
    EXPECT_EQ(view->status, c.status) << c.state;
    EXPECT_EQ(view->wait_reason.has_value(), c.waits) << c.state;
    EXPECT_EQ(view->ready_at, 6000) << c.state;
  }
  auto missing = on_db([](sqlite::Connection& conn) { return external_batch_view(conn, "nope"); });
  EXPECT_FALSE(missing);
}

TEST_F(BatchTest, DamagedStoredSourceFailsTheJoinAndTheView) {
  const std::string id = added(hook(), {"a", ""}, 1000).id;
  exec("UPDATE external_batches SET source_json='{'");
  // With a stored source that cannot be parsed the join fails as a whole; it does not quietly open
  // a second batch beside the damaged one.
  EXPECT_FALSE(add(hook(), {"b", ""}, 1001));
  auto body = [id](sqlite::Connection& conn) { return external_batch_view(conn, id); };
  EXPECT_FALSE(on_db(std::move(body)));
}

}  // namespace
}  // namespace vurn::storage::db_external_batches
