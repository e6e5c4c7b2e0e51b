/*
 * Checks how captured notifications become stored events. Free functions come first: the rules for
 * times, origins, source matching and texts are tested with tables of values. Then whole collector
 * passes run on a test core, one at a time, with hooks for the access status, the capture, the
 * clock and at times the submission. Start creates the collector state, and each pass reads and
 * changes it: it asks for the access status, synchronises from a lower bound, submits what matches
 * a source, moves the stored cursor and publishes the result. Tests change settings, stored values
 * or hooks between passes and compare what the next pass did.
 */
#include "app/scheduler/notifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "app/core/core_harness.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "storage/stores/meta/values.h"

namespace vurn::app::scheduler {
namespace {

namespace json = domain::json;
using domain::model::Source;

// The smallest time, used to show that subtracting from it saturates instead of overflowing.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

Source notification_source(std::string id, std::string bundle, bool enabled = true) {
  Source s;
  s.id = std::move(id);
  // Copies from s.id, as the parameter id has already been moved from.
  s.name = s.id;
  s.kind = "notification";
  s.enabled = enabled;
  s.sensitivity = "normal";
  s.config = json::Value(json::Object{{"bundle_id", json::Value(std::move(bundle))}});
  return s;
}

// Without an id of its own an item gets one from source and time, such as "windows-app:5". Two
// items of the same source and time are then the same notification, so a test that wants them
// distinct has to pass ids.
CapturedNotification item(std::string source, std::int64_t timestamp, std::string title = "t",
                          std::string id = {}) {
  CapturedNotification n;
  // Must come before the move of source below, which leaves that string unspecified.
  n.id = id.empty() ? "windows-" + source + ":" + std::to_string(timestamp) : std::move(id);
  n.source = std::move(source);
  n.title = std::move(title);
  n.body = "body";
  n.timestamp = timestamp;
  return n;
}

TEST(NotificationCollectorRulesTest, MetaValuesCursorAndEnabledTime) {
  struct Parse {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // One sign is allowed in front and the rest must be digits up to the end, so spaces and "0x10"
  // give nothing. A number past the largest 64-bit value gives nothing too; it is not cut down to
  // the limit.
  for (const Parse& c : {Parse{"1700000000000", 1700000000000}, Parse{"+5", 5}, Parse{"-5", -5}, Parse{"", {}},
                         Parse{"+", {}}, Parse{"-", {}}, Parse{"+-5", {}}, Parse{"5 ", {}}, Parse{" 5", {}},
                         Parse{"0x10", {}}, Parse{"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                         Parse{"9223372036854775808", {}}}) {
    EXPECT_EQ(parse_meta_ms(c.text), c.value) << c.text;
  }

  struct Since {
    const char* name;
    std::optional<std::int64_t> cursor;
    std::optional<std::int64_t> enabled_at;
    std::int64_t since;
  };
  const std::int64_t now = 50'000;
  // The result is the later of two times: the cursor, or now if there is none, and the enabled
  // time. Cursor 10,000 with enabled 20,000 gives 20,000; with enabled 5,000 it stays 10,000.
  for (const Since& c : {Since{"neither: now", {}, {}, now}, Since{"cursor only", 10'000, {}, 10'000},
                         Since{"enabled after the cursor", 10'000, 20'000, 20'000},
                         Since{"enabled before the cursor", 10'000, 5'000, 10'000},
                         Since{"enabled equal to the cursor", 10'000, 10'000, 10'000},
                         Since{"enabled after now, no cursor", {}, 60'000, 60'000},
                         Since{"enabled before now, no cursor", {}, 40'000, now}}) {
    EXPECT_EQ(initial_notification_since(c.cursor, c.enabled_at, now), c.since) << c.name;
  }

  struct Bound {
    const char* name;
    std::int64_t since;
    std::optional<std::int64_t> enabled_at;
    std::int64_t lower;
  };
  // The bound is the later of since - 2000 and enabled - 1. For 10,000 and 9,000 that is 8,000
  // against 8,999, hence 8,999. Both subtractions saturate: the smallest time plus 1000, less
  // 2000, stays the smallest time.
  for (const Bound& c : {Bound{"2 s overlap", 10'000, {}, 8'000},
                         Bound{"old cursor: never below enabled - 1", 10'000, 9'000, 8'999},
                         Bound{"enabled long ago", 10'000, 1'000, 8'000},
                         Bound{"saturating", kMin + 1000, {}, kMin}, Bound{"smallest enabled time", 0, kMin, -2000}}) {
    EXPECT_EQ(notification_lower_bound(c.since, c.enabled_at), c.lower) << c.name;
  }
}

TEST(NotificationCollectorRulesTest, OriginsAreBoundedSortedAndPlain) {
  std::vector<CapturedNotification> many;
  // Builds 65 different names, from app164 down to app100. The limit of 64 applies in order of
  // arrival and the sorting comes after it, so the last one met is missing and not the last by
  // name.
  for (int i = 64; i >= 0; --i) many.push_back(item("app" + std::to_string(100 + i), 1));
  many.push_back(item("app164", 2));  // a repeat adds nothing
  const std::vector<std::string> origins = collection_origins(many);
  ASSERT_EQ(origins.size(), 64u);
  EXPECT_EQ(origins.front(), "app101");  // app100, met 65th, is left out
  EXPECT_EQ(origins.back(), "app164");

  const std::string id255(255, 'a');
  struct Case {
    std::string source;
    std::string origin;
  };
  // A name passes with ASCII letters, dots, hyphens, underscores and colons and at most 255
  // characters. Anything else becomes "unknown" as a whole, while an empty name stays empty.
  for (const Case& c : {Case{"org.example.Chat", "org.example.Chat"}, Case{"a-b_c:d.e", "a-b_c:d.e"},
                        Case{"with space", "unknown"}, Case{"微信", "unknown"}, Case{"Ünïcode", "unknown"},
                        Case{id255, id255}, Case{id255 + "a", "unknown"}, Case{"", ""}}) {
    EXPECT_EQ(collection_origins({item(c.source, 1)}), std::vector<std::string>{c.origin}) << c.source;
  }
  // Two different unusable names fall together into a single "unknown".
  EXPECT_EQ(collection_origins({item("x y", 1), item("é", 2), item("b", 3)}),
            (std::vector<std::string>{"b", "unknown"}));
}

// Sources a to d each miss in one way: wrong kind, a configuration that is no object, a bundle_id
// that is a number, and disabled. e is the first that fits, f comes too late, and g differs in
// case alone.
TEST(NotificationCollectorRulesTest, MatchingSourceIsTheFirstEnabledNotificationSourceOfTheApplication) {
  Source mail = notification_source("a", "org.example.Chat");
  mail.kind = "mail";
  Source not_object = notification_source("b", "org.example.Chat");
  not_object.config = json::Value(json::Array{});
  Source number = notification_source("c", "org.example.Chat");
  number.config = json::Value(json::Object{{"bundle_id", json::Value(7)}});
  const std::vector<Source> sources = {mail,
                                       not_object,
                                       number,
                                       notification_source("d", "org.example.Chat", false),
                                       notification_source("e", "org.example.Chat"),
                                       notification_source("f", "org.example.Chat"),
                                       notification_source("g", "org.example.chat")};
  const Source* found = matching_notification_source(sources, "org.example.Chat");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, "e");
  // The comparison is exact: the lower-case name finds its own source, and a mere prefix of a name
  // finds none.
  EXPECT_EQ(matching_notification_source(sources, "org.example.chat")->id, "g");
  EXPECT_EQ(matching_notification_source(sources, "org.example"), nullptr);
  // The applications kept on disk are exactly those a match can name.
  EXPECT_EQ(notification_applications(sources), (std::set<std::string>{"org.example.Chat", "org.example.chat"}));
}

TEST(NotificationCollectorRulesTest, LongBodiesAreCutOnCharacters) {
  const std::string notice = kNotificationBodyCutText;
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  // Each of these characters takes three bytes, so the text has 29,550 bytes but 9,850 characters.
  // A cut that counted bytes would shorten it and could split a character.
  std::string han9850;
  for (int i = 0; i < 9850; ++i) han9850 += "字";
  // The limit and the length kept differ: up to 9,900 characters nothing is cut, while 9,901
  // characters are cut back to 9,850 and the notice is added.
  const Case cases[] = {
      {"9900 characters stay whole", std::string(9900, 'a'), std::string(9900, 'a')},
      {"9901 characters are cut", std::string(9901, 'a'), std::string(9850, 'a') + notice},
      {"9901 characters of three bytes", han9850 + std::string(51, 'b'), han9850 + notice},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_notification_body(c.body), c.expected) << c.name;

  // The title has spaces around it on purpose: it is passed on unchanged, while the conversation
  // id uses the trimmed form.
  CapturedNotification n = item("com.tencent.xinWeChat", 42, " Alice ", "windows-x:1:42");
  const Source wechat = notification_source("w", "com.tencent.xinWeChat");
  const domain::model::Incoming in = notification_incoming(wechat, n);
  EXPECT_EQ(in.title, " Alice ");
  EXPECT_EQ(in.conversation_id, R"({"notification_sender":"Alice"})");
  // Id and time are carried over as captured, so reading the same notification again gives the
  // same event id.
  EXPECT_EQ(in.event_id, "windows-x:1:42");
  EXPECT_EQ(in.occurred_at, 42);
  EXPECT_EQ(in.priority, "normal");
  EXPECT_EQ(in.ttl_seconds, 86400u);
  // A sender of the notification's own wins over the title; one of 81
  // characters does not.
  n.sender = "Bob";
  EXPECT_EQ(notification_incoming(wechat, n).conversation_id, R"({"notification_sender":"Bob"})");
  n.sender = std::string(81, 'b');
  EXPECT_EQ(notification_incoming(wechat, n).conversation_id, R"({"notification_sender":"Alice"})");
  // Another application gets no conversation id, even though this notification has a title; a
  // title is taken for a sender in certain applications alone.
  EXPECT_EQ(notification_incoming(notification_source("c", "org.example.Chat"), n).conversation_id, "");
}

TEST(NotificationCollectorRulesTest, ScanStatsAreTheEightCounters) {
  // All counters at their defaults. database_error is null and not left out, so a reader finds the
  // same eight keys in any state.
  EXPECT_EQ(json::to_text(notification_scan_stats({})),
            R"({"banner_items":0,"database_error":null,"database_items":0,"database_read":false,)"
            R"("empty_payloads":0,"invalid_payloads":0,"records_scanned":0,"unknown_sources":0})");
}

// A test runs one pass at a time and waits for it to end, so what the hooks record needs no lock.
// The default hooks read status_, items_ and sync_error_ when called, so a change takes effect
// with the next pass.
class NotificationCollectorTest : public core::testing::CoreHarness {
 protected:
  void SetUp() override {
    CoreHarness::SetUp();
    ASSERT_TRUE(open_with());
    hooks_.status = [this](std::uint32_t age) {
      status_ages_.push_back(age);
      return status_;
    };
    // The bound is noted first, then on_sync_ runs, then the answer is chosen. on_sync_ thus acts
    // in the middle of a pass, which is how tests start a new refresh round at that point.
    hooks_.sync = [this](std::int64_t lower) -> Result<std::vector<CapturedNotification>> {
      lower_bounds_.push_back(lower);
      if (on_sync_) on_sync_();
      if (sync_error_) return fail(*sync_error_);
      return items_;
    };
    hooks_.start_capture = [this] { capture_.push_back("start"); };
    hooks_.stop_capture = [this] { capture_.push_back("stop"); };
    // A fixed clock: with no stored values a collector starts at 1,000,000 and its first lower
    // bound is 998,000.
    hooks_.now_ms = [] { return 1'000'000; };
  }
  void TearDown() override {
    if (core_) run(core_->begin_stop());
    CoreHarness::TearDown();
  }

  // Changes the flag in the live settings, under their lock, and nothing else. The stored time of
  // switching on is a separate value, which a test sets with set_meta when it matters.
  void set_enabled(bool on) {
    auto set = [](core::AppCore& core, bool enabled) -> boost::asio::awaitable<void> {
      auto guard = co_await core::await_settings_lock(core.settings);
      if (guard) guard->settings->notifications_enabled = enabled;
    };
    run(set(*core_, on));
  }
  void set_meta(std::string key, std::string value) {
    ASSERT_TRUE(run(storage::db::set_meta_value(core_->db, std::move(key), std::move(value))));
  }
  // A failed read and a missing key both give an empty value.
  std::optional<std::string> meta(std::string key) {
    auto value = run(storage::db::meta_value(core_->db, std::move(key)));
    return value ? *value : std::nullopt;
  }
  // Writes the row straight into the table, so the configuration reaches the collector exactly as
  // the test built it.
  void insert(const Source& source) {
    auto body = [text = json::to_text(source), id = source.id](storage::sqlite::Connection& c) {
      return c.execute("INSERT INTO sources(id,data) VALUES(?1,?2)", id, text);
    };
    ASSERT_TRUE(on_db(std::move(body)));
  }
  // The test core's services, as the service hands them to the worker.
  NotificationServices services() {
    return {core_->db,
            {core_, &core_->settings},
            {core_, &core_->delivery},
            {core_, &core_->refresh},
            {core_, &core_->ingest},
            {core_, &core_->stopping},
            core_->data_dir};
  }
  // Replaces the whole state, including what was remembered as handed on. Stored cursor and
  // enabled time are read here, so set them first.
  void start() { state_ = run(start_notification_collector(services(), hooks_)); }
  // Hands over hooks_ as it stands now, so a hook replaced between two passes counts from the next
  // one.
  NotificationPassEnd pass() { return run(notification_collector_pass(services(), state_, hooks_)); }
  std::string message() {
    const core::DeliveryState state = delivery();
    const json::Value* text = state.notification_status.find("message");
    return text && text->is_string() ? text->as_string() : "<none>";
  }
  // Keeps a missing entry apart from a JSON null, which is what a pass publishes while collection
  // is off.
  json::Value last_collection() {
    const core::DeliveryState state = delivery();
    const json::Value* value = state.notification_status.find("last_collection");
    return value ? *value : json::Value("<none>");
  }
  // Sets up a round as if a refresh had been asked for: the sources in keys still owe an answer.
  // Results and flags of an earlier round are not cleared here.
  void open_refresh_round(const std::vector<std::string>& keys) {
    auto open = [](core::AppCore& core, std::vector<std::string> keys) -> boost::asio::awaitable<void> {
      auto state = co_await core.delivery.lock();
      if (!state) co_return;
      (*state)->refresh.pending = {keys.begin(), keys.end()};
      (*state)->refresh.running = true;
    };
    run(open(*core_, keys));
  }
  // Whether the core was told of a change since the last call (the stored
  // wake-up of state_changed, taken).
  bool announced() { return run(core_->delivery.state_changed.wait_for(std::chrono::seconds(0))); }
  // The column `v` of the query's rows, as a JSON array text.
  std::string rows(const std::string& sql) {
    auto body = [sql](storage::sqlite::Connection& c) {
      return c.query_row<std::string>("SELECT json_group_array(v) FROM (" + sql + ")");
    };
    auto out = on_db(std::move(body));
    // A query that fails is reported with its text, so that it is not taken for an empty result.
    EXPECT_TRUE(out) << sql;
    return out ? *out : std::string();
  }

  NotificationCollectorHooks hooks_;
  NotificationCollectorState state_;
  // Access granted is the starting point; tests overwrite this to take it away.
  json::Value status_ = json::Value(json::Object{{"available", json::Value(true)},
                                                 {"status", json::Value("available")},
                                                 {"message", json::Value("authorized")}});
  std::vector<std::uint32_t> status_ages_;
  std::vector<std::int64_t> lower_bounds_;
  // The calls to start and stop in order, so a repeated or missing call shows.
  std::vector<std::string> capture_;
  std::vector<CapturedNotification> items_;
  // When set, a synchronisation fails with this text in place of answering items_.
  std::optional<std::string> sync_error_;
  std::function<void()> on_sync_;
};

TEST_F(NotificationCollectorTest, OffPublishesTheStatusAndCapturesNothingOnStartsTheCapture) {
  start();
  EXPECT_EQ(state_.since, 1'000'000);  // neither key: the start time
  // Collection is off by default in this core, so this pass publishes the status and does not
  // synchronise.
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  EXPECT_TRUE(lower_bounds_.empty());
  EXPECT_EQ(message(), "authorized");
  EXPECT_TRUE(last_collection().is_null());
  EXPECT_EQ(status_ages_, std::vector<std::uint32_t>{15});

  set_enabled(true);
  // Its time is earlier than the start time of 1,000,000, though within the 2 s looked back over.
  items_ = {item("org.example.Other", 999'500)};
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  set_enabled(false);
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  // The first pass finds collection off and stops the capture, although none was started here. The
  // second starts it, the third leaves it running, and the fourth stops it.
  EXPECT_EQ(capture_, (std::vector<std::string>{"stop", "start", "stop"}));
  // From the start time minus 2 s; an unmatched notification moves the cursor.
  ASSERT_EQ(lower_bounds_.size(), 2u);
  EXPECT_EQ(lower_bounds_[0], 998'000);
  // Reading an item from 999,500 does not pull the cursor back below the start time.
  EXPECT_EQ(meta("notification_cursor"), "1000000");
  EXPECT_EQ(message(), "authorized");  // off again: the status read's own text
  const json::Value collection = last_collection();
  EXPECT_EQ(json::to_text(*collection.find("origins")), R"(["org.example.Other"])");
  EXPECT_EQ(*collection.find("matched_items"), json::Value(0));
  // The published since is the lower bound used for reading, not the cursor.
  EXPECT_EQ(*collection.find("since"), json::Value(998'000));
  EXPECT_EQ(*collection.find("checked_at"), json::Value(1'000'000));

  // Access not granted: no synchronisation.
  set_enabled(true);
  // Collection is on now, but the access status has the last word. The bounds are cleared below so
  // that any synchronisation would show.
  status_ = json::Value(json::Object{{"available", json::Value(false)}, {"message", json::Value("denied")}});
  lower_bounds_.clear();
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  EXPECT_TRUE(lower_bounds_.empty());
  EXPECT_EQ(message(), "denied");
  // A status that is not an object is replaced by the fallback.
  status_ = json::Value("broken");
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  // The fallback is an object again, so readers of the status find their message and status keys.
  EXPECT_EQ(message(), kNotificationAccessUnreadableText);
  EXPECT_EQ(*delivery().notification_status.find("status"), json::Value("error"));
}

TEST_F(NotificationCollectorTest, TheCaptureIsToldItsDropsAndTheApplicationsToKeep) {
  std::vector<std::set<std::string>> kept;
  // Set before start(), because the list of applications is handed over there already and again by
  // a pass.
  hooks_.keep_only = [&kept](std::set<std::string> applications) { kept.push_back(std::move(applications)); };
  hooks_.dropped = [] { return std::uint64_t{7}; };
  insert(notification_source("chat", "org.example.Chat"));
  start();
  // Added after the start: the second set below contains it because a pass reads the sources anew.
  // The disabled one appears in neither set.
  insert(notification_source("mail", "org.example.Mail"));
  insert(notification_source("off", "org.example.Off", false));
  set_enabled(true);
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  EXPECT_EQ(*last_collection().find("dropped_items"), json::Value(7));
  EXPECT_EQ(kept, (std::vector<std::set<std::string>>{{"org.example.Chat"}, {"org.example.Chat", "org.example.Mail"}}));
}

// A capture that ended by itself (its bus connection closed) is started
// again by the next pass while collection is on, and never while it is off.
TEST_F(NotificationCollectorTest, ACaptureThatEndedIsStartedAgainWhileCollectionIsOn) {
  bool lost = false;
  // Replaces the question whether the capture has ended by a flag of the test, which stays true
  // once set.
  hooks_.capture_lost = [&lost] { return lost; };
  start();
  set_enabled(true);
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  // While the capture is alive, a second pass does not start it again.
  EXPECT_EQ(capture_, (std::vector<std::string>{"start"}));
  lost = true;
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  EXPECT_EQ(capture_, (std::vector<std::string>{"start", "start"}));
  set_enabled(false);
  // lost is still true here, yet nothing is started, since collection is off. The second pass
  // after switching off adds no further stop.
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  EXPECT_EQ(capture_, (std::vector<std::string>{"start", "start", "stop"}));
}

TEST_F(NotificationCollectorTest, IdlePassesChangeNoRowUntilTheCursorMoves) {
  set_enabled(true);
  start();
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  EXPECT_EQ(meta("notification_cursor"), "1000000");
  // The first pass has just written the cursor, so counting begins after it. Any row changed by
  // the three idle passes would raise the number.
  const std::uint64_t before = core_->db.change_count();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pass(), NotificationPassEnd::wait);
  EXPECT_EQ(core_->db.change_count(), before);
  // Half a second past the cursor and matched by no source: moving the cursor is enough to cause a
  // write.
  items_ = {item("org.example.Other", 1'000'500)};
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  EXPECT_EQ(meta("notification_cursor"), "1000500");
  EXPECT_NE(core_->db.change_count(), before);
}

// A capture that says a synchronisation would find nothing is not woken:
// the pass is the same without it.
TEST_F(NotificationCollectorTest, ASynchronisationThatWouldFindNothingIsLeftOut) {
  std::vector<std::int64_t> asked;
  bool empty = true;
  // Gets the same lower bound that a synchronisation would get, so its answer concerns exactly the
  // span about to be read.
  hooks_.sync_empty = [&](std::int64_t lower) {
    asked.push_back(lower);
    return empty;
  };
  set_enabled(true);
  start();
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  EXPECT_EQ(asked, std::vector<std::int64_t>{998'000});
  // The capture was asked but not read. The published result must still look like that of a pass
  // that read and found nothing.
  EXPECT_TRUE(lower_bounds_.empty());
  EXPECT_EQ(message(), kNotificationCheckDoneText);
  const json::Value collection = last_collection();
  EXPECT_EQ(*collection.find("since"), json::Value(998'000));
  EXPECT_EQ(*collection.find("cursor"), json::Value(1'000'000));
  EXPECT_EQ(json::to_text(*collection.find("origins")), "[]");

  empty = false;
  items_ = {item("org.example.Other", 1'000'500)};
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  // The cursor did not move while the read was left out, so the bound is the same as in the
  // question before.
  EXPECT_EQ(lower_bounds_, std::vector<std::int64_t>{998'000});
  EXPECT_EQ(*last_collection().find("cursor"), json::Value(1'000'500));
}

TEST_F(NotificationCollectorTest, EnabledTimeBoundsTheSynchronisation) {
  // The enabled time is later than the cursor and wins: what was shown while collection was off
  // must not be read. since becomes 700,000 and the bound max(698,000, 699,999) = 699,999.
  set_meta("notification_cursor", "500000");
  set_meta("notification_enabled_at", "700000");
  set_enabled(true);
  start();
  EXPECT_EQ(state_.since, 700'000);
  pass();
  // The cursor stored by the pass is older than the enabled time.
  set_meta("notification_cursor", "100000");
  start();
  EXPECT_EQ(state_.since, 700'000);
  // Forces since behind the enabled time. The look-back alone would give 98,000; the enabled time
  // still holds the bound at 699,999.
  state_.since = 100'000;
  pass();
  // Switched off and on while running: since moves to the new time.
  set_meta("notification_enabled_at", "900000");
  pass();
  // The third bound follows the new enabled time of 900,000, less 1.
  EXPECT_EQ(lower_bounds_, (std::vector<std::int64_t>{699'999, 699'999, 899'999}));
  sync_error_ = kSyncRunningText;
  pass();
  // A failed synchronisation shows its own text as the message, with nothing added.
  EXPECT_EQ(message(), kSyncRunningText);
}

TEST_F(NotificationCollectorTest, AFailedSubmissionKeepsTheCursorBelowItAndTheRestForTheNextPass) {
  insert(notification_source("s1", "org.example.Chat"));
  set_enabled(true);
  start();
  const std::int64_t t = state_.since + 10;
  // Returned out of order: submitted by time.
  items_ = {item("org.example.Chat", t + 2), item("org.example.Chat", t), item("org.example.Chat", t + 1)};
  std::vector<std::int64_t> submitted;
  bool fail_second = true;
  hooks_.submit = [&](domain::model::Incoming in, Source source) -> boost::asio::awaitable<Result<void>> {
    EXPECT_EQ(source.id, "s1");
    submitted.push_back(*in.occurred_at);
    // The second call is the item at t + 1, as the items are sorted by time before they are
    // submitted.
    if (fail_second && submitted.size() == 2) co_return fail("disk full");
    co_return Result<void>{};
  };
  pass();
  // The item at t + 2 is not tried after the failure. Submitting it would move the cursor past the
  // one that failed.
  EXPECT_EQ(submitted, (std::vector<std::int64_t>{t, t + 1}));
  EXPECT_EQ(message(), std::string(kNotificationSaveFailedText) + "disk full");
  // The cursor stops at the last item that was stored, so the failed one stays inside the next
  // read.
  EXPECT_EQ(meta("notification_cursor"), std::to_string(t));
  EXPECT_EQ(*last_collection().find("cursor"), json::Value(t));
  // Counts the stored item and the one that failed, but not the third, which the pass did not get
  // to.
  EXPECT_EQ(*last_collection().find("matched_items"), json::Value(2));

  fail_second = false;
  submitted.clear();
  pass();
  // The first was handed on: the look-back reads it again, but only the rest go.
  EXPECT_EQ(submitted, (std::vector<std::int64_t>{t + 1, t + 2}));
  EXPECT_EQ(message(), kNotificationCheckDoneText);
  EXPECT_EQ(meta("notification_cursor"), std::to_string(t + 2));
  // The second pass read from the cursor the failed pass left: t less the 2 s look-back.
  EXPECT_EQ(lower_bounds_.back(), t - 2000);
}

// Every pass reads the 2 s before its cursor again; what an earlier pass
// handed on there goes to the job store once, however long no newer
// notification moves the cursor on.
TEST_F(NotificationCollectorTest, WhatAPassHandedOnIsNotSubmittedAgainByTheLookBack) {
  insert(notification_source("s1", "org.example.Chat"));
  insert(notification_source("s2", "org.example.Mail"));
  set_enabled(true);
  start();
  // Entries name source and time, such as "s1/1000010", so a wrong source shows as well as a
  // repeat.
  std::vector<std::string> submitted;
  hooks_.submit = [&](domain::model::Incoming in, Source source) -> boost::asio::awaitable<Result<void>> {
    submitted.push_back(source.id + "/" + std::to_string(*in.occurred_at));
    co_return Result<void>{};
  };
  // As the capture answers: only what was shown at or after the lower bound.
  hooks_.sync = [this](std::int64_t lower) -> Result<std::vector<CapturedNotification>> {
    lower_bounds_.push_back(lower);
    std::vector<CapturedNotification> out;
    for (const CapturedNotification& n : items_) {
      if (n.timestamp >= lower) out.push_back(n);
    }
    return out;
  };
  const std::int64_t t = state_.since + 10;
  // Even numbers go to Chat and odd ones to Mail, so the memory of what was handed on has to work
  // across sources.
  for (int i = 0; i < 4; ++i) items_.push_back(item(i % 2 ? "org.example.Mail" : "org.example.Chat", t + i));
  // No source matches this one. It moves the cursor to t + 4 but is neither submitted nor
  // remembered.
  items_.push_back(item("org.example.Other", t + 4));
  struct Step {
    const char* what;
    std::vector<CapturedNotification> shown;
    std::vector<std::string> submitted;
    std::uint64_t matched;
    std::size_t remembered;
  };
  // matched counts what was read and fits a source, whether or not it was submitted, so it stays
  // at 4 on repeats. At t + 4000 the pass still reads from t - 1500 and matches 6; afterwards the
  // window begins at t + 2000, and just the new one is remembered and read again.
  const std::vector<Step> steps = {
      {"a burst: each handed on", {}, {"s1/" + std::to_string(t), "s2/" + std::to_string(t + 1),
                                       "s1/" + std::to_string(t + 2), "s2/" + std::to_string(t + 3)}, 4, 4},
      {"read again: nothing submitted", {}, {}, 4, 4},
      {"and again", {}, {}, 4, 4},
      {"one more in the window: only it", {item("org.example.Chat", t + 500)}, {"s1/" + std::to_string(t + 500)}, 5, 5},
      {"the cursor moves past the window: the old ones forgotten", {item("org.example.Mail", t + 4000)},
       {"s2/" + std::to_string(t + 4000)}, 6, 1},
      {"read again: nothing submitted", {}, {}, 1, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    items_.insert(items_.end(), step.shown.begin(), step.shown.end());
    submitted.clear();
    EXPECT_EQ(pass(), NotificationPassEnd::wait);
    EXPECT_EQ(submitted, step.submitted);
    EXPECT_EQ(*last_collection().find("matched_items"), json::Value(step.matched));
    EXPECT_EQ(state_.handed_on.size(), step.remembered);
  }
  EXPECT_EQ(meta("notification_cursor"), std::to_string(t + 4000));

  // A capture restarted by switching collection off and on holds new
  // notifications only; nothing of before is kept.
  set_enabled(false);
  pass();
  EXPECT_TRUE(state_.handed_on.empty());

  // A flood keeps at most the bound, the newest.
  set_enabled(true);
  items_.clear();
  const std::int64_t f = t + 10'000;
  // The loop runs one past the bound, and one more item follows, so two more are submitted than
  // can be remembered. The items share a time and therefore need ids of their own.
  for (std::size_t i = 0; i <= kMaxHandedOnNotifications; ++i) {
    items_.push_back(item("org.example.Chat", f, "t", "flood-" + std::to_string(i)));
  }
  items_.push_back(item("org.example.Chat", f + 1));
  submitted.clear();
  pass();
  // The bound limits what is remembered and not what is submitted: the whole flood goes out in one
  // pass.
  EXPECT_EQ(submitted.size(), kMaxHandedOnNotifications + 2);
  EXPECT_EQ(state_.handed_on.size(), kMaxHandedOnNotifications);
  // The memory is ordered by time, so its last entry is the newest; the two dropped are from the
  // older end.
  EXPECT_EQ(state_.handed_on.rbegin()->timestamp, f + 1);
}

// After a pass that handed on all it read, a capture holding nothing unread
// is not read again: the look-back would find only what was handed on. An
// unread notification (a late one with an earlier time included), a failed
// submission or a failed synchronisation brings the read back.
TEST_F(NotificationCollectorTest, NothingUnreadAfterACleanPassIsNotReadAgain) {
  insert(notification_source("s1", "org.example.Chat"));
  set_enabled(true);
  start();
  bool unread = false;
  hooks_.nothing_unread = [&] { return !unread; };
  hooks_.sync = [&](std::int64_t lower) -> Result<std::vector<CapturedNotification>> {
    lower_bounds_.push_back(lower);
    // Cleared even when the read fails below. The retry after a failure must therefore come from
    // what the collector remembers, since the capture then reports nothing unread.
    unread = false;
    if (sync_error_) return fail(*sync_error_);
    std::vector<CapturedNotification> out;
    for (const CapturedNotification& n : items_) {
      if (n.timestamp >= lower) out.push_back(n);
    }
    return out;
  };
  std::vector<std::int64_t> submitted;
  std::optional<std::int64_t> fail_at;
  hooks_.submit = [&](domain::model::Incoming in, Source) -> boost::asio::awaitable<Result<void>> {
    submitted.push_back(*in.occurred_at);
    // Without a value in fail_at this is false for any item, as occurred_at has one.
    if (fail_at == in.occurred_at) co_return fail("disk full");
    co_return Result<void>{};
  };
  const std::int64_t t = state_.since + 10;
  struct Step {
    const char* what;
    std::vector<std::int64_t> shown;
    std::optional<std::int64_t> fail_at;
    std::optional<std::string> sync_error;
    bool synced;
    std::vector<std::int64_t> submitted;
  };
  // The late item has the same time as an earlier one but another id, so it is new and goes out.
  // After a failed submission or a failed read, the next pass reads although nothing is unread,
  // and a clean pass ends the reading again.
  const std::vector<Step> steps = {
      {"a burst: read and handed on", {t, t + 1, t + 2}, {}, {}, true, {t, t + 1, t + 2}},
      {"nothing new: not read", {}, {}, {}, false, {}},
      {"still nothing: not read", {}, {}, {}, false, {}},
      {"a late one with an earlier time: read", {t + 1}, {}, {}, true, {t + 1}},
      {"nothing new: not read", {}, {}, {}, false, {}},
      {"a new one whose submission fails", {t + 3}, t + 3, {}, true, {t + 3}},
      {"nothing unread, but the failed one is retried", {}, {}, {}, true, {t + 3}},
      {"nothing new: not read", {}, {}, {}, false, {}},
      {"a new one, the synchronisation fails", {t + 4}, {}, std::string("boom"), true, {}},
      {"nothing unread, but the read is retried", {}, {}, {}, true, {t + 4}},
      {"nothing new: not read", {}, {}, {}, false, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (std::int64_t at : step.shown) {
      // The running number gives each item an id that no earlier step used, even where times
      // repeat.
      items_.push_back(item("org.example.Chat", at, "t", "n" + std::to_string(items_.size())));
    }
    // Keeps an unread item of an earlier step, should that step not have read it.
    unread = unread || !step.shown.empty();
    fail_at = step.fail_at;
    sync_error_ = step.sync_error;
    lower_bounds_.clear();
    submitted.clear();
    EXPECT_EQ(pass(), NotificationPassEnd::wait);
    // One bound means that the capture was read, none that the pass left it alone.
    EXPECT_EQ(lower_bounds_.size(), step.synced ? 1u : 0u);
    EXPECT_EQ(submitted, step.submitted);
  }
  EXPECT_EQ(meta("notification_cursor"), std::to_string(t + 4));
}

TEST_F(NotificationCollectorTest, EventsCarryTheSenderTheJobStoreReads) {
  Source wechat = notification_source("w", "com.tencent.xinWeChat");
  // With a 30 s debounce, two messages from one sender a millisecond apart belong in one job. The
  // other source has no debounce.
  wechat.config.set("debounce_enabled", json::Value(true));
  wechat.config.set("debounce_seconds", json::Value(30));
  insert(wechat);
  insert(notification_source("c", "org.example.Chat"));
  set_enabled(true);
  start();
  const std::int64_t t = state_.since + 10;
  items_ = {item("com.tencent.xinWeChat", t, "Alice"), item("com.tencent.xinWeChat", t + 1, "Alice"),
            item("com.tencent.xinWeChat", t + 2, "Bob"), item("org.example.Chat", t + 3, "Hi"),
            item("org.example.Other", t + 4, "ignored")};
  pass();
  EXPECT_EQ(message(), kNotificationCheckDoneText);
  // Both from Alice carry the same conversation id, which is what lets them merge; the other
  // application's event has an empty one.
  EXPECT_EQ(rows("SELECT json_extract(data,'$.conversation_id') AS v FROM events ORDER BY rowid"),
            R"(["{\"notification_sender\":\"Alice\"}","{\"notification_sender\":\"Alice\"}",)"
            R"("{\"notification_sender\":\"Bob\"}",""])");
  // The two from Alice merge; Bob and Chat each have a job; Other none.
  EXPECT_EQ(rows("SELECT json_extract(data,'$.source_id') || ':' || json_array_length(data,'$.event_ids') AS v "
                 "FROM jobs WHERE json_extract(data,'$.source_id') IN ('w','c') ORDER BY rowid"),
            R"(["w:2","w:1","c:1"])");
  // The next pass reads them again (the overlap): nothing new.
  pass();
  // Four of the five items match a source. The fifth gets no event, and the repeated read adds
  // none.
  EXPECT_EQ(rows("SELECT COUNT(*) AS v FROM events"), "[4]");
}

TEST_F(NotificationCollectorTest, RefreshAnswersGoToEveryNotificationSourceUnlessTheGenerationMoved) {
  insert(notification_source("n1", "org.example.Chat"));
  insert(notification_source("n2", "org.example.Other", false));
  set_enabled(true);
  start();
  // mail-1 is in the round but is no notification source, so a pass must leave it waiting.
  open_refresh_round({"n1", "n2", "mail-1"});
  // Moves the generation while the pass is synchronising, as a new refresh would. What the pass
  // then has belongs to the old round: it answers nobody and asks to be run again at once.
  on_sync_ = [this] { core_->refresh.generation.increment(); };
  EXPECT_EQ(pass(), NotificationPassEnd::at_once);
  EXPECT_EQ(delivery().refresh.pending.size(), 3u);

  on_sync_ = nullptr;
  open_refresh_round({"n1", "n2", "mail-1"});
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  const core::RefreshRound round = delivery().refresh;
  // n2 is disabled and still gets an answer. Without one the round would go on waiting for it.
  EXPECT_EQ(round.pending, std::set<std::string>{"mail-1"});
  EXPECT_EQ(round.results.at("n1"), kNotificationCheckDoneText);
  EXPECT_EQ(round.results.at("n2"), kNotificationCheckDoneText);
  EXPECT_TRUE(round.flagged.empty());

  sync_error_ = "notification_permission_required";
  open_refresh_round({"n1"});
  pass();
  // A failure also counts as an answer, but it flags the source as well.
  EXPECT_EQ(delivery().refresh.results.at("n1"), "notification_permission_required");
  EXPECT_TRUE(delivery().refresh.flagged.contains("n1"));
}

TEST_F(NotificationCollectorTest, APassTellsOfAChangeOnlyWhenItChangedWhatItPublishes) {
  insert(notification_source("s1", "org.example.Chat"));
  start();
  (void)announced();
  // Each pass checks 3 s later than the one before: its time alone is no change.
  hooks_.now_ms = [at = std::make_shared<std::int64_t>(1'000'000)] { return *at += 3000; };
  struct Step {
    const char* what;
    // Empty where the pass runs with nothing changed since the one before.
    std::function<void()> before;
    bool announced;
  };
  const std::int64_t t = state_.since + 10;
  // After the item at t is stored, the next pass looks back from the new cursor, so its published
  // since moves from 998,000 to 998,010 and that is a change. The pass after it publishes the same
  // values and stays silent.
  const std::vector<Step> steps = {
      {"the first status", nullptr, true},
      {"the same status", nullptr, false},
      {"the access status changed",
       [&] { status_.set("message", json::Value("authorized again")); }, true},
      {"the same again", nullptr, false},
      {"collection switched on: the first collection", [&] { set_enabled(true); }, true},
      {"nothing captured, the same collection", nullptr, false},
      {"a notification stored", [&] { items_ = {item("org.example.Chat", t)}; }, true},
      {"read again in the overlap: the collection starts at the new cursor", nullptr, true},
      {"read again: a repeat, nothing new", nullptr, false},
      {"an unmatched one moves the cursor", [&] { items_.push_back(item("org.example.Other", t + 5)); }, true},
      {"a failed synchronisation", [&] { sync_error_ = kSyncRunningText; }, true},
      {"the same failure", nullptr, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.before) step.before();
    EXPECT_EQ(pass(), NotificationPassEnd::wait);
    // Asking also takes the stored wake-up, so each step sees its own announcement and not one
    // left by an earlier step.
    EXPECT_EQ(announced(), step.announced);
  }
  // The item was read in several passes but stored once.
  EXPECT_EQ(rows("SELECT COUNT(*) AS v FROM events"), "[1]");
}

TEST_F(NotificationCollectorTest, AStatusPublishedBeforeANewRoundIsToldOfByTheNextPass) {
  start();
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  (void)announced();
  status_.set("message", json::Value("changed"));
  set_enabled(true);
  // The new round begins after the status has been published and before the pass has ended.
  on_sync_ = [this] { core_->refresh.generation.increment(); };
  EXPECT_EQ(pass(), NotificationPassEnd::at_once);
  // The pass gave way to the new round without telling of the status it had already published.
  EXPECT_FALSE(announced());
  on_sync_ = nullptr;
  EXPECT_EQ(pass(), NotificationPassEnd::wait);
  // The status text is the same as in the pass before, so comparing with what is published would
  // find no change in it; the announcement that was held back still has to come.
  EXPECT_TRUE(announced());
}

}  // namespace
}  // namespace vurn::app::scheduler
