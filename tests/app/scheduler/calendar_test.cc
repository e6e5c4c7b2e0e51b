/*
 * Tests the calendar scheduler at the level of its pure rules and at the level of a whole
 * scheduler step. The rule tests pass hand-built occurrences and fixed times to the functions for
 * feed shape, merging, reminders and briefing text, so they need no core or server. The step tests
 * write a feed and a response mode into the server's directory, open a core with a chosen link,
 * apply settings, run calendar_step, and then read presence, the log, the request count and the
 * stored jobs. The feed cache outlives a fixture object, so SetUp clears it, and tests clear it
 * again wherever a fresh fetch matters.
 */
#include "app/scheduler/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "app/core/core_harness.h"
#include "app/core/settings_update/runtime_effects.h"
#include "app/core/secrets/save_secret.h"
#include "app/scheduler/calendar_briefing.h"
#include "platform/clock/local_time.h"
#include "platform/clock/wall_clock.h"
#include "storage/stores/messages/snapshot.h"
#include "storage/stores/meta/values.h"
#include "support/captured_log.h"
#include "support/sound_server.h"

namespace vurn::app::scheduler {
namespace {

using integrations::calendar_ics::CalendarOccurrence;

// Integer division drops the milliseconds, so 1500 becomes 19700101T000001Z. Tests that compare a
// start read back from a feed therefore round their own value with start / 1000 * 1000.
std::string utc_text(std::int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // The formatted time takes 16 characters plus the terminator, which fits in 20.
  char text[20];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

// A time whose local day also holds the two minutes before it and the hour
// after it (the step expands one local day's meetings): now, or a little past
// the next local midnight.
std::int64_t now_inside_one_day() {
  // Comparing month and day without the year is enough here, because the times compared are at
  // most an hour apart.
  const auto same_day = [](std::int64_t a, std::int64_t b) {
    const auto x = platform::local_date_time(a);
    const auto y = platform::local_date_time(b);
    return x && y && x->month == y->month && x->day == y->day;
  };
  // Moves forward in ten-minute steps. From 23:30 the hour ahead crosses midnight, and 00:00 fails
  // because two minutes earlier is still the previous day, so the result is 00:10.
  std::int64_t t = platform::unix_now_ms();
  while (!same_day(t - 120'000, t) || !same_day(t, t + 3'600'000)) t += 600'000;
  return t;
}

// The title and uid go in unescaped, so callers must pass text with no characters that are special
// in ICS.
std::string meeting_feed(const std::string& uid, const std::string& title, std::int64_t start_ms,
                         std::int64_t end_ms) {
  return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + title + "\r\nDTSTART:" +
         utc_text(start_ms) + "\r\nDTEND:" + utc_text(end_ms) + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The id doubles as the title. It has to be copied into o.id before it is moved into o.title, or
// o.id would be taken from a moved-from string.
CalendarOccurrence timed(std::string id, std::int64_t start, std::int64_t end) {
  CalendarOccurrence o;
  o.id = id;
  o.title = std::move(id);
  o.start_ms = start;
  o.end_ms = end;
  return o;
}

TEST(CalendarRulesTest, FeedShape) {
  struct Case {
    const char* text;
    std::optional<std::string> error;
  };
  // A byte order mark, blank lines, padding, letter case and bare \n endings are all tolerated.
  // Other text ahead of BEGIN:VCALENDAR makes the feed "not ICS", while a missing END:VCALENDAR
  // makes it incomplete. Empty or blank input counts as incomplete, not as the wrong format.
  const Case cases[] = {
      {"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", std::nullopt},
      {"\xEF\xBB\xBF\r\n\r\n  begin:vcalendar \n\n end:vcalendar", std::nullopt},
      {"hello\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR", kFeedNotIcsText},
      {"<html>", kFeedNotIcsText},
      {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n", kFeedIncompleteText},
      {"", kFeedIncompleteText},
      {"\r\n \r\n", kFeedIncompleteText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(calendar_feed_shape_error(c.text), c.error);
  }
}

TEST(CalendarRulesTest, MergeMeetingStateAndReminderWindows) {
  std::vector<CalendarOccurrence> list{timed("b", 2000, 3000)};
  CalendarOccurrence all_day = timed("d", 0, 86'400'000);
  all_day.all_day = true;
  // The incoming "b" equals the one already in the list, so four occurrences merge into three. The
  // all-day "d" must come last even though its start of 0 is the smallest.
  merge_occurrences(list, {all_day, timed("a", 1000, 2500), timed("b", 2000, 3000)});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "a");
  EXPECT_EQ(list[2].id, "d");
  // At 2100 both "a" (1000 to 2500) and "b" (2000 to 3000) have begun, so the state is busy and
  // nothing is left to come next.
  const MeetingState during = meeting_state(list, 2100);
  EXPECT_TRUE(during.busy);
  EXPECT_FALSE(during.next);
  // At 500 the all-day "d" is already running, yet the state is not busy and "a" is next: all-day
  // entries neither block time nor count as the next meeting.
  const MeetingState before = meeting_state(list, 500);
  EXPECT_FALSE(before.busy);
  EXPECT_EQ(before.next->id, "a");

  const std::int64_t now = 1'000'000'000;
  struct Case {
    std::int64_t start;
    std::optional<std::uint64_t> lifetime;
  };
  // With a five-minute lead the window includes exactly 300'000 ms and excludes a meeting starting
  // right now. The lifetime is the time left in seconds, but at least 30, so both 20 seconds and 1
  // ms before the start give 30.
  const Case cases[] = {
      {now + 300'000, 300},  // exactly five minutes
      {now + 300'001, std::nullopt},
      {now + 20'000, 30},
      {now, std::nullopt},
      {now + 1, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start - now);
    const auto due = pre_meeting_reminders({timed("m", c.start, c.start + 60'000)}, now, 5, "zh");
    ASSERT_EQ(due.size(), c.lifetime ? 1u : 0u);
    if (!c.lifetime) continue;
    EXPECT_EQ(due[0].lifetime_seconds, *c.lifetime);
    // The key joins the meeting id and its start, so repeated checks of one meeting yield the same
    // key, while a moved meeting gets a new one.
    EXPECT_EQ(due[0].key, "calendar_pre:m:" + std::to_string(c.start));
    EXPECT_EQ(due[0].title, "会前提醒 · m");
    EXPECT_EQ(due[0].text, "即将开会：「m」将于 " + format_hh_mm(c.start) + " 开始。");
  }
  // A lead of 0 minutes turns reminders off, even for a meeting one minute away.
  EXPECT_EQ(pre_meeting_reminders({timed("m", now + 60'000, now + 120'000)}, now, 0, "zh").size(), 0u);
  // The start is 3600 seconds away and inside the 120-minute lead, but the lifetime is capped at
  // 1800.
  EXPECT_EQ(pre_meeting_reminders({timed("m", now + 3'600'000, now + 3'700'000)}, now, 120, "zh")[0].lifetime_seconds,
            1800u);
  EXPECT_EQ(pre_meeting_text("en", "Review", now), "Upcoming meeting: Review starts at " + format_hh_mm(now) + ".");
}

TEST(CalendarRulesTest, BriefingTexts) {
  const std::int64_t nine = 1'000'000'000'000;
  const std::vector<CalendarOccurrence> one{timed("评审", nine, nine + 1)};
  const std::vector<CalendarOccurrence> two{timed("评审", nine, nine + 1), timed("周会", nine + 2, nine + 3)};
  // The expected clock text comes from the same formatter as the product text, so the cases hold
  // in any local time zone.
  const std::string hhmm = format_hh_mm(nine);
  struct Case {
    const char* language;
    const char* salutation;
    const std::vector<CalendarOccurrence>* remaining;
    bool active;
    std::uint64_t waiting;
    std::string text;
  };
  const std::vector<CalendarOccurrence> none;
  // The salutation is trimmed, dropped when blank, and not used in the English text. An inactive
  // calendar contributes no sentence, while an active one with nothing remaining is reported as
  // clear. Zero waiting items are mentioned when the calendar is inactive and left out when it is
  // active. An unknown language such as "fr" falls back to Chinese.
  const Case cases[] = {
      {"en", "先生", &none, false, 0, "Good morning. You have no unhandled messages right now."},
      {"zh", "", &none, false, 0, "早上好。当前没有未处理消息。"},
      {"zh", " \t ", &none, false, 0, "早上好。当前没有未处理消息。"},
      {"en", "", &none, true, 0, "Good morning. Your calendar is clear for the rest of today."},
      {"zh", " 先生 ", &none, true, 0, "早上好，先生。今天接下来暂无日历日程安排。"},
      {"en", "", &none, false, 1, "Good morning. There is 1 pending item waiting for you."},
      {"en", "", &none, false, 2, "Good morning. There are 2 pending items waiting for you."},
      {"en", "", &one, true, 0, "Good morning. You have 1 upcoming meeting today: 评审 at " + hhmm + "."},
      {"en", "", &two, true, 3,
       "Good morning. You have 2 upcoming meetings today, starting with 评审 at " + hhmm +
           ". There are 3 pending items waiting for you."},
      {"zh", "先生", &one, true, 0, "早上好，先生。今天还有 1 场日程，" + hhmm + " 的「评审」。"},
      {"zh", "先生", &two, true, 4, "早上好，先生。今天还有 2 场日程，下一场是 " + hhmm + " 的「评审」。当前还有 4 条未处理消息。"},
      {"fr", "", &none, false, 5, "早上好。当前还有 5 条未处理消息。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(calendar_spoken_summary(c.language, c.salutation, *c.remaining, c.active, c.waiting), c.text);
  }
}

// The feed server is started once for the whole fixture.
class CalendarStepTest : public core::testing::CoreHarness {
 protected:
  // The pointer is static because the suite hooks run outside any fixture object. The suite owns
  // the environment from here until TearDownTestSuite deletes it.
  static void SetUpTestSuite() { env_ics_ = new vurn::testing::TestEnvironment("ics"); }
  static void TearDownTestSuite() {
    delete env_ics_;
    env_ics_ = nullptr;
  }

  void SetUp() override {
    CoreHarness::SetUp();
    // ASSERT_TRUE returns from SetUp on failure, so the variables below are not read when the
    // server did not start.
    ASSERT_TRUE(env_ics_->ready()) << "ics part";
    dir_ = std::getenv("ICS_DIR");
    url_ = std::getenv("ICS_URL");
    set_mode("ok");
    // Truncating the request log makes requests() count from zero in every test.
    std::ofstream(dir_ + "/requests", std::ios::trunc).close();
    core::reset_calendar_cache();
  }
  void TearDown() override {
    // A test may end with no core open, so the stop is conditional. It must run before the base
    // TearDown takes the harness apart.
    if (core_) run(core_->begin_stop());
    CoreHarness::TearDown();
  }

  void open_core(platform::LaunchSnapshot launch) { ASSERT_TRUE(open_with(std::move(launch))); }
  // Replaces all the settings the step tests depend on, so calling it again without a link clears
  // the legacy one. The fixed five-minute lead, Chinese output and salutation are what the
  // expected reminder and briefing texts are built on.
  void configure(bool enabled, std::string legacy = {}, bool briefing = false) {
    // The coroutine lambda captures nothing and receives its values as parameters, which live in
    // the coroutine frame and so stay valid across the wait for the lock.
    auto set = [](core::AppCore& core, bool on, std::string link, bool brief) -> boost::asio::awaitable<void> {
      auto guard = co_await core::await_settings_lock(core.settings);
      if (!guard) co_return;
      guard->settings->calendar_enabled = on;
      guard->settings->calendar_ics_url = std::move(link);
      guard->settings->morning_briefing_enabled = brief;
      guard->settings->calendar_pre_meeting_minutes = 5;
      guard->settings->output_language = "zh";
      guard->settings->salutation = "先生";
    };
    run(set(*core_, enabled, std::move(legacy), briefing));
  }
  void set_mode(const std::string& mode) { std::ofstream(dir_ + "/mode", std::ios::trunc) << mode; }
  void set_feed(const std::string& text) { std::ofstream(dir_ + "/feed.ics", std::ios::binary | std::ios::trunc) << text; }
  // Counts one request per line of the server's log; a log that cannot be opened counts as zero.
  int requests() {
    std::ifstream in(dir_ + "/requests");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // The test core's services, as the service hands them to the worker.
  CalendarServices services() {
    return {core_->db,
            {core_, &core_->settings},
            {core_, &core_->delivery},
            {core_, &core_->refresh},
            {core_, &core_->ingest},
            {core_, &core_->stopping},
            core_->environment()};
  }
  // A now_ms of 0 leaves the default clock in place. state_ is carried from one call to the next
  // within a test, so consecutive steps behave like successive rounds of one worker.
  Result<void> step(std::int64_t now_ms = 0) {
    CalendarClock clock;
    if (now_ms != 0) clock.now_ms = [now_ms] { return now_ms; };
    return run(calendar_step(services(), state_, clock));
  }
  // Taking the log empties it, so each call reports what came since the previous one. It also uses
  // up lines that discarded_results() would look for, and the reverse.
  std::string fetch_failures() {
    std::string out;
    for (const std::string& line : test::CapturedLog::get().take()) {
      const auto at = line.find("CALENDAR_ICS_FETCH_FAILED reason=");
      // 33 is the length of the marker searched for above; changing the marker means changing this
      // number.
      if (at != std::string::npos) out += line.substr(at + 33) + "\n";
    }
    return out;
  }
  // The results let go with a warning since the last look, one a line.
  static std::string discarded_results() {
    std::string out;
    for (const std::string& line : test::CapturedLog::get().take()) {
      const auto at = line.find("RESULT_DISCARDED;");
      if (at != std::string::npos) out += line.substr(at) + "\n";
    }
    return out;
  }
  std::vector<domain::model::Job> jobs() {
    auto list = run(storage::db_messages::snapshot_visible_jobs(core_->db));
    return list ? *list : std::vector<domain::model::Job>{};
  }

  static vurn::testing::TestEnvironment* env_ics_;
  std::string dir_;
  std::string url_;
  CalendarSchedulerState state_;
};

vurn::testing::TestEnvironment* CalendarStepTest::env_ics_ = nullptr;

TEST_F(CalendarStepTest, FetchFailuresGiveTheirTextsAndStatusError) {
  open_core({{"VURN_CALENDAR_ICS_URL", url_}});
  configure(true);
  const std::string valid = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
  std::string exact = "BEGIN:VCALENDAR\r\n";
  // The opening line is 17 bytes and the closing part 15, so 4'194'272 filler bytes bring the body
  // to exactly 4'194'304. That size must still be accepted, which fixes the limit as inclusive.
  exact += std::string(4'194'304 - exact.size() - 15, 'X') + "\r\nEND:VCALENDAR";
  ASSERT_EQ(exact.size(), 4'194'304u);
  struct Case {
    const char* mode;
    std::string feed;
    std::string reason;  // empty: authorized
  };
  const Case cases[] = {
      {"301", valid, "日历订阅链接发生重定向，请填写最终的直连 https:// ICS 地址"},
      {"404", valid, "日历订阅返回状态码 404"},
      {"big", valid, "日历订阅文件超过 4MB 上限"},
      {"ok", "hello", "日历订阅返回的不是有效的 ICS（VCALENDAR）内容"},
      {"ok", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n", "日历订阅返回了不完整的 ICS（VCALENDAR）内容"},
      {"ok", "\xEF\xBB\xBF\r\n\r\nBEGIN:VCALENDAR\r\n\r\nEND:VCALENDAR\r\n", ""},
      {"ok", exact, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason.empty() ? c.mode : c.reason);
    set_mode(c.mode);
    set_feed(c.feed);
    // Without this reset a case could be answered from the feed cached by an earlier one and never
    // reach the server.
    core::reset_calendar_cache();
    // A failed fetch does not fail the step; it shows up in the presence status and in the log.
    ASSERT_TRUE(step());
    EXPECT_EQ(delivery().presence.calendar_status, c.reason.empty() ? "authorized" : "error");
    EXPECT_EQ(fetch_failures(), c.reason.empty() ? "" : c.reason + "\n");
  }
}

TEST_F(CalendarStepTest, WebcalLinksAreFetchedOverHttpsAndTheFeedIsCached) {
  const std::string rest = url_.substr(std::string("https://").size());
  // The upper-case variant checks that the scheme is matched without regard to case.
  for (const std::string& link : {"webcal://" + rest, "WEBCALS://" + rest}) {
    SCOPED_TRACE(link);
    // The link is part of the launch snapshot, so the second pass has to stop and close the first
    // core before opening one with the other link.
    if (core_) {
      run(core_->begin_stop());
      close();
    }
    open_core({{"VURN_CALENDAR_ICS_URL", link}});
    configure(true);
    core::reset_calendar_cache();
    const int before = requests();
    ASSERT_TRUE(step());
    EXPECT_EQ(delivery().presence.calendar_status, "authorized");
    ASSERT_TRUE(step());
    EXPECT_EQ(requests(), before + 1);  // the second step used the cached feed
    core::reset_calendar_cache();
    ASSERT_TRUE(step());
    EXPECT_EQ(requests(), before + 2);
  }
}

TEST_F(CalendarStepTest, ACachedMeetingKeepsTheGuardThroughAnOutageUntilItEnds) {
  const std::int64_t now = now_inside_one_day();
  // The meeting began a minute ago and ends in two, so the steps at 0 and 60 seconds fall inside
  // it and the one at 121 seconds falls just after it.
  set_feed(meeting_feed("m1", "周会", now - 60'000, now + 120'000));
  open_core({{"VURN_CALENDAR_ICS_URL", url_}});
  configure(true);
  ASSERT_TRUE(step(now));
  EXPECT_TRUE(delivery().presence.calendar_busy);
  set_mode("404");
  // With the cache emptied the next step has to fetch and meets the 404, so the busy flag must
  // come from occurrences remembered outside that cache.
  core::reset_calendar_cache();
  ASSERT_TRUE(step(now + 60'000));
  EXPECT_EQ(delivery().presence.calendar_status, "error");
  EXPECT_TRUE(delivery().presence.calendar_busy);
  ASSERT_TRUE(step(now + 121'000));
  EXPECT_FALSE(delivery().presence.calendar_busy);
}

TEST_F(CalendarStepTest, AReminderIsSubmittedOnceAndTheNextMeetingShown) {
  const std::int64_t now = now_inside_one_day();
  // Four minutes ahead lies inside the five-minute lead at both steps, so each of them finds the
  // reminder due.
  const std::int64_t start = now + 240'000;
  set_feed(meeting_feed("r1", "评审", start, start + 600'000));
  open_core({{"VURN_CALENDAR_ICS_URL", url_}});
  configure(true);
  (void)test::CapturedLog::get().take();
  ASSERT_TRUE(step(now));
  ASSERT_TRUE(step(now + 30'000));  // submitted again: the expected case
  EXPECT_EQ(discarded_results(), "");
  const auto presence = delivery().presence;
  EXPECT_EQ(presence.next_meeting_title, "评审");
  EXPECT_EQ(presence.next_meeting_start_ms, start / 1000 * 1000);
  const auto list = jobs();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, "会前提醒 · 评审");
  EXPECT_EQ(list[0].text, "即将开会：「评审」将于 " + format_hh_mm(start / 1000 * 1000) + " 开始。");
}

TEST_F(CalendarStepTest, AReminderTheStoreFailsToTakeIsLogged) {
  const std::int64_t now = now_inside_one_day();
  set_feed(meeting_feed("r2", "评审", now + 240'000, now + 840'000));
  open_core({{"VURN_CALENDAR_ICS_URL", url_}});
  configure(true);
  // A TEMP trigger belongs to the connection that creates it, so it is installed through the
  // core's own database handle. It aborts inserts into events and leaves reads working, which
  // jobs() relies on below.
  auto refused = run(core_->db.call([](storage::sqlite::Connection& connection) -> Result<void> {
    return connection.execute_batch(
        "CREATE TEMP TRIGGER refuse_events BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  }));
  ASSERT_TRUE(refused.has_value()) << refused.error().message();
  (void)test::CapturedLog::get().take();
  // The step still succeeds when the reminder cannot be stored; the loss is visible as one warning
  // in the log.
  ASSERT_TRUE(step(now));
  EXPECT_EQ(discarded_results(), "RESULT_DISCARDED; step=ensure_running code=none\n");
  EXPECT_TRUE(jobs().empty());
}

TEST_F(CalendarStepTest, DisabledAndUnconfiguredFetchNothing) {
  open_core({});
  // A usable link is supplied on purpose: being disabled has to win over having something to
  // fetch.
  configure(false, url_);
  ASSERT_TRUE(step());
  EXPECT_EQ(delivery().presence.calendar_status, "disabled");
  configure(true);
  ASSERT_TRUE(step());
  EXPECT_EQ(delivery().presence.calendar_status, "not_configured");
  EXPECT_EQ(requests(), 0);
}

TEST_F(CalendarStepTest, TheLinkInForceIsTheSavedOneUnlessTheProcessGivesOne) {
  open_core({});
  auto saved = run(core::save_secret(*core_, nullptr, "calendar_ics", url_, std::nullopt, std::nullopt));
  ASSERT_TRUE(saved) << saved.error().message();
  // The legacy setting is left empty here, so the successful fetch can only come from the saved
  // link.
  configure(true);
  ASSERT_TRUE(step());
  EXPECT_EQ(delivery().presence.calendar_status, "authorized");
  EXPECT_EQ(requests(), 1);
  run(core_->begin_stop());
  close();

  // A process value wins over the saved one.
  open_core({{"VURN_CALENDAR_ICS_URL", "ftp://elsewhere/feed.ics"}});
  configure(true);
  ASSERT_TRUE(step());
  EXPECT_EQ(delivery().presence.calendar_status, "error");
  // The count stays at 1 because an unusable process value is reported as an error and does not
  // fall back to the saved link.
  EXPECT_EQ(requests(), 1);
  run(core_->begin_stop());
  close();

  // A blank value in the document keeps the legacy setting out; without it
  // the setting is fetched.
  env_.write_document("VURN_CALENDAR_ICS_URL=\n");
  open_core({});
  configure(true, url_);
  ASSERT_TRUE(step());
  EXPECT_EQ(delivery().presence.calendar_status, "not_configured");
  run(core_->begin_stop());
  close();
  env_.write_document("VURN_OTHER=1\n");
  // The first part of this test already fetched the same address, so without the reset this step
  // could use the cached feed and the count would not reach 2.
  core::reset_calendar_cache();
  open_core({});
  configure(true, url_);
  ASSERT_TRUE(step());
  EXPECT_EQ(delivery().presence.calendar_status, "authorized");
  EXPECT_EQ(requests(), 2);
}

TEST_F(CalendarStepTest, TheBriefingWaitsForAnOpenGateAndIsSpokenOncePerDay) {
  open_core({});
  configure(false, {}, true);
  ASSERT_TRUE(step());  // the presence record starts "unknown": the gate is closed
  // No day may be recorded while the gate is closed, or the briefing would count as done before it
  // was spoken.
  EXPECT_EQ(run(storage::db::meta_value(core_->db, kMorningBriefingDayKey)).value_or(std::nullopt), std::nullopt);
  EXPECT_TRUE(jobs().empty());
  auto open_gate = [](core::AppCore& core) -> boost::asio::awaitable<void> {
    auto state = co_await core.delivery.lock();
    if (state) (*state)->presence.state = "present";
  };
  run(open_gate(*core_));
  // The first step with the gate open submits the briefing and the second must add nothing. The
  // calendar is disabled, so the text speaks of messages alone.
  ASSERT_TRUE(step());
  ASSERT_TRUE(step());
  const auto list = jobs();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, "今日开场简报");
  EXPECT_EQ(list[0].text, "早上好，先生。当前没有未处理消息。");
  EXPECT_TRUE(run(storage::db::meta_value(core_->db, kMorningBriefingDayKey)).value_or(std::nullopt));
}

TEST_F(CalendarStepTest, ARefusedBriefingIsSpokenAtALaterStepOfTheSameDay) {
  open_core({});
  configure(false, {}, true);
  auto open_gate = [](core::AppCore& core) -> boost::asio::awaitable<void> {
    auto state = co_await core.delivery.lock();
    if (state) (*state)->presence.state = "present";
  };
  run(open_gate(*core_));
  // The submission is refused ("Service is stopping") while the gate is open.
  core_->stopping.store(true);
  // The refused submission leaves the step successful and must not use up the day, so that the
  // next step can try again.
  ASSERT_TRUE(step());
  core_->stopping.store(false);
  EXPECT_TRUE(jobs().empty());
  ASSERT_TRUE(step());
  const auto list = jobs();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, "今日开场简报");
  // Once the retry has been accepted the day is used up, and a further step leaves the job count
  // at 1.
  ASSERT_TRUE(step());
  EXPECT_EQ(jobs().size(), 1u);
}

}  // namespace
}  // namespace vurn::app::scheduler
