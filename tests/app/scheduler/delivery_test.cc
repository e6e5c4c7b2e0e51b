#include "app/scheduler/delivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/core/app_core.h"
#include "app/core/providers/provider_config.h"
#include "app/core/settings_update/settings_update.h"
#include "app/playback/playback_fixture.h"
#include "app/playback/player_actions.h"
#include "app/scheduler/delivery_gate.h"
#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "domain/model/reminder.h"
#include "storage/stores/reminders/occurrences.h"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/clock/wall_clock.h"
#include "runtime/timer.h"
#include "support/captured_log.h"
#include "support/loopback_http.h"
#include "support/child_process.h"
#include "support/test_clock.h"

namespace vurn::app::scheduler {
namespace {

using domain::model::Job;
using std::chrono::milliseconds;

TEST(DeliveryWaitTest, FollowsTheNextWakeWithinItsBounds) {
  constexpr std::int64_t now = 1'000'000;
  struct Case {
    std::optional<std::int64_t> wake;
    std::optional<std::int64_t> muted_until;
    bool more;
    std::int64_t wait_ms;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, 5000},  // nothing queued
      {std::nullopt, std::nullopt, true, 5000},
      {now + 50, std::nullopt, false, 100},  // raised to the shortest wait
      {now + 100, std::nullopt, false, 100},
      {now + 101, std::nullopt, false, 101},
      {now + 7000, std::nullopt, false, 5000},  // capped
      {now, std::nullopt, false, 5000},         // due now, nothing more
      {now - 10, std::nullopt, true, 250},      // due, more waiting
      {std::nullopt, now + 2000, false, 2000},  // a temporary mute ends
      {now + 3000, now + 2000, false, 2000},    // the earlier of the two
      {now + 1500, now + 2000, false, 1500},
      {now + 1500, now - 1, false, 1500},  // a mute already over does not count
      {std::nullopt, now, false, 5000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(delivery_wait(c.wake, c.muted_until, now, c.more), milliseconds(c.wait_ms))
        << c.wake.value_or(-1) - now << " " << c.muted_until.value_or(-1) - now << " " << c.more;
  }
}

TEST(DeliveryLogTest, AFailureLineCarriesOnlyTheCategory) {
  const std::string server_text =
      "HTTP 502 from gateway: <html>token sk-live-123 for alice@example.com</html>\nDELIVERY_FAILED category=forged";
  EXPECT_EQ(worker_failure_line("DELIVERY_FAILED", server_text), "DELIVERY_FAILED category=redacted_error");
  EXPECT_EQ(worker_failure_line("DELIVERY_FAILED", "数据库已停止"), "DELIVERY_FAILED category=storage");
  EXPECT_EQ(worker_failure_line("DELIVERY_WAKE_QUERY_FAILED", "request timed out\n"),
            "DELIVERY_WAKE_QUERY_FAILED category=timeout");
}

class DeliveryTest : public playback::testing::PlaybackTest {
 protected:
  static domain::model::EventRecord stored_event(std::string id, std::string source_id, std::string source_kind) {
    domain::model::EventRecord event;
    event.id = std::move(id);
    event.source_id = std::move(source_id);
    event.source_kind = std::move(source_kind);
    event.priority = "normal";
    event.sensitivity = "normal";
    return event;
  }
  void SetUp() override {
    PlaybackTest::SetUp();
    // Stored, so that the pass's own settings changes keep them.
    auto patch = domain::json::from_text<domain::json::Value>(R"({"output_language":"zh","speech":{"provider":"system"}})");
    ASSERT_TRUE(patch.has_value());
    auto saved = run(core::update_settings(core(), *patch, std::nullopt));
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    present();
  }

  template <class F>
  void change_settings(F change) {
    auto set = run([](core::AppCore& c, F f) -> boost::asio::awaitable<Result<void>> {
      auto guard = co_await core::await_settings_lock(c.settings);
      if (!guard) co_return std::unexpected(guard.error());
      f(*guard->settings);
      co_return Result<void>{};
    }(core(), std::move(change)));
    ASSERT_TRUE(set.has_value()) << set.error().message();
  }
  void present() {
    with_state([](core::DeliveryState& s) {
      s.presence.state = "present";
      s.presence.reason.clear();
      s.presence.locked = false;
      return 0;
    });
  }
  void lock_session() {
    with_state([](core::DeliveryState& s) {
      s.set_presence(domain::model::UserPresence::locked, "电脑已锁屏或休眠", kNow);
      s.presence.locked = true;
      return 0;
    });
  }

  Result<bool> pass(domain::json::Value system = playback::testing::session(false), std::int64_t now = kNow) {
    playback::ActionContext context{std::make_shared<playback::testing::FixedSystemState>(std::move(system)),
                                    [now] { return now; }, std::nullopt};
    return run(delivery_step(delivery_services(core_), std::move(context)));
  }
  bool pass_ok(domain::json::Value system = playback::testing::session(false), std::int64_t now = kNow) {
    auto done = pass(std::move(system), now);
    EXPECT_TRUE(done.has_value()) << done.error().message();
    return done.value_or(false);
  }
  // A pass of the worker, which carries `held` from one pass to the next.
  void worker_pass(HeldJobs& held) {
    auto done = run(delivery_step(delivery_services(core_), context(), held));
    EXPECT_TRUE(done.has_value()) << done.error().message();
  }

  void add_source(const std::string& id, const std::string& kind, bool summary_enabled, bool enabled = true) {
    domain::model::Source source;
    source.id = id;
    source.name = id;
    source.kind = kind;
    source.enabled = enabled;
    source.summary_enabled = summary_enabled;
    auto made = on_db([text = domain::json::to_text(source), id](storage::sqlite::Connection& c) {
      return c.execute("INSERT OR REPLACE INTO sources(id,data) VALUES(?1,?2)", id, text);
    });
    ASSERT_TRUE(made.has_value()) << made.error().message();
  }

  std::optional<std::string> playing() {
    return with_state([](core::DeliveryState& s) { return s.player.job_id; });
  }
  std::string marker(const std::string& key) {
    return on_db([key](storage::sqlite::Connection& c) {
             return c.query_row<std::string>("SELECT COALESCE((SELECT value FROM meta WHERE key=?1),'')", key);
           })
        .value_or("<error>");
  }
  void set_marker(const std::string& key, const std::string& value) {
    auto set = on_db([key, value](storage::sqlite::Connection& c) {
      return c.execute("INSERT OR REPLACE INTO meta(key,value) VALUES(?1,?2)", key, value);
    });
    ASSERT_TRUE(set.has_value()) << set.error().message();
  }
  // `count` queued events ("<prefix><i>", made from 1000 on) of the source
  // `source_of(i)`, that a pending backlog holds, its briefing kept from
  // being built by a refresh.
  void seed_held_events(const std::string& prefix, int count, std::function<std::string(int)> source_of) {
    auto seeded = on_db([prefix, count, source_of](storage::sqlite::Connection& c) -> Result<void> {
      for (int i = 0; i < count; ++i) {
        Job held = job(prefix + std::to_string(i), "queued", "event");
        held.source_id = source_of(i);
        held.output_language = "zh";
        held.summary_mode = "ai";
        held.created_at = held.updated_at = held.ready_at = 1000 + i;
        if (auto saved = storage::db_jobs::save_job(c, held); !saved) return saved;
      }
      return {};
    });
    ASSERT_TRUE(seeded.has_value()) << seeded.error().message();
    set_marker("backlog_pending", "true");
    with_state([](core::DeliveryState& s) {
      s.refresh.running = true;
      return 0;
    });
  }
  // A text posted after the seeded events.
  static Job posted_text() {
    Job posted = job("posted");
    posted.created_at = posted.updated_at = posted.ready_at = 5000;
    return posted;
  }
};

TEST_F(DeliveryTest, TheUrgentJobStartsFirstAndOnlyOnePerPass) {
  Job older = job("older");
  older.created_at = 1000;
  Job newer = job("newer");
  newer.created_at = 2000;
  newer.priority = "urgent";
  store(older);
  store(newer);
  EXPECT_TRUE(pass_ok());
  EXPECT_EQ(playing(), "newer");
  EXPECT_EQ(stored("newer").status, "playing");
  EXPECT_EQ(stored("older").status, "queued");
}

TEST_F(DeliveryTest, APlayRequestGoesAheadOfTheUrgentJob) {
  Job older = job("older");
  Job newer = job("newer");
  newer.created_at = 2000;
  newer.priority = "urgent";
  store(older);
  store(newer);
  with_state([](core::DeliveryState& s) {
    s.play_request = "older";
    return 0;
  });
  EXPECT_TRUE(pass_ok());
  EXPECT_EQ(playing(), "older");
  EXPECT_EQ(stored("newer").status, "queued");
}

TEST_F(DeliveryTest, TheActiveItemIsHandledBeforeAnyCandidate) {
  Job current = job("current", "playing");
  store(current);
  make_current("current");
  store(job("waiting"));
  EXPECT_TRUE(pass_ok());
  EXPECT_EQ(stored("waiting").status, "queued");
  EXPECT_NE(playing(), "waiting");
}

TEST_F(DeliveryTest, AJobIsNotDeliveredBeforeItsReadyTime) {
  Job later = job("later");
  later.ready_at = kNow + 1;
  store(later);
  EXPECT_FALSE(pass_ok());
  EXPECT_EQ(stored("later").status, "queued");
  EXPECT_EQ(playing(), std::nullopt);
}

TEST_F(DeliveryTest, JobsThatCannotGoOutAreSettledAndTheWalkGoesOn) {
  Job orphan = job("orphan");
  orphan.replay_of = "gone";
  add_source("hook", "webhook", true);
  Job expired = job("expired");
  expired.expires_at = 1000;  // the store expires against the wall clock
  Job english_notice = job("notice", "queued", "mail_notice");
  english_notice.output_language = "en";
  Job english_batch = job("batch", "queued", "webhook_batch");
  english_batch.source_id = "hook";
  english_batch.output_language = "en";
  Job original = job("original", "queued", "webhook_batch");
  original.source_id = "hook";
  original.output_language = "zh";
  original.summary_mode = "original";
  for (const Job& j : {orphan, expired, english_notice, english_batch, original}) store(j);
  Job reminder = job("reminder", "queued", "reminder");
  reminder.created_at = 5000;  // after the others: reached only when they were passed over
  store(reminder);

  EXPECT_TRUE(pass_ok());
  const Job cancelled = stored("orphan");
  EXPECT_EQ(cancelled.status, "cancelled");
  EXPECT_TRUE(cancelled.deleted);
  EXPECT_EQ(stored("expired").status, "expired");
  EXPECT_EQ(stored("notice").status, "queued");
  EXPECT_EQ(stored("notice").wait_reason, kOtherLanguageText);
  for (const char* id : {"batch", "original"}) {
    EXPECT_EQ(stored(id).status, "pending_summary") << id;
    EXPECT_EQ(stored(id).wait_reason, "摘要语言已改变或尚未整理，请按当前语言重新整理；原文已保留") << id;
  }
  EXPECT_EQ(playing(), "reminder");  // no language: never held for it
}

TEST_F(DeliveryTest, AnEventOfASourceWithoutArrangingWaits) {
  add_source("hook", "webhook", false);
  Job event = job("event", "queued", "event");
  event.source_id = "hook";
  event.output_language = "zh";
  event.summary_mode = "ai";
  store(event);
  EXPECT_FALSE(pass_ok());
  EXPECT_EQ(stored("event").status, "queued");
  EXPECT_EQ(stored("event").wait_reason, kArrangingOffText);
}

// The walk's first read keeps queued events lean; one that goes on towards
// delivery is read whole first. An older event of a mail that is hidden as a
// promotion, walked only while lean, is passed over then, and the next one
// is spoken as it is stored.
TEST_F(DeliveryTest, AnEventReadLeanIsReadWholeBeforeItGoesOn) {
  add_source("hook", "webhook", true);
  auto hidden = on_db([](storage::sqlite::Connection& c) -> Result<void> {
    domain::model::EventRecord event = stored_event("ev-promo", "hook", "mail");
    event.mail_identity = "m-promo";
    auto added = c.execute("INSERT INTO events(id,source_id,created_at,data) VALUES('ev-promo','hook',0,?1)",
                           domain::json::to_text(event));
    if (!added) return std::unexpected(added.error());
    auto hidden = c.execute("INSERT INTO mail_visibility VALUES('m-promo','promotion')");
    if (!hidden) return std::unexpected(hidden.error());
    return {};
  });
  ASSERT_TRUE(hidden.has_value()) << hidden.error().message();
  for (const char* id : {"promo", "plain"}) {
    Job event = job(id, "queued", "event");
    event.source_id = "hook";
    event.output_language = "zh";
    event.summary_mode = "ai";
    event.text = std::string("text of ") + id;
    const bool promo = std::string_view(id) == "promo";
    event.created_at = promo ? 1000 : 2000;
    if (promo) event.event_ids = {"ev-promo"};
    store(event);
  }
  set_marker("backlog_pending", "false");
  HeldJobs held;
  auto done = run(delivery_step(delivery_services(core_), context(), held));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(playing(), "plain") << stored("plain").error.value_or("") << stored("plain").wait_reason.value_or("");
  EXPECT_EQ(stored("promo").status, "queued");
  ASSERT_TRUE(held.walk.contains("plain"));
  EXPECT_TRUE(held.walk.at("plain").lean) << "the first read was not lean";
}

TEST_F(DeliveryTest, AJobOfADisabledOrMissingSourceKeepsWaitingUntouched) {
  add_source("off", "webhook", true, false);
  Job disabled = job("disabled");
  disabled.source_id = "off";
  Job missing = job("missing");
  missing.source_id = "nowhere";
  store(disabled);
  store(missing);
  EXPECT_FALSE(pass_ok());
  for (const char* id : {"disabled", "missing"}) {
    EXPECT_EQ(stored(id).status, "queued") << id;
    EXPECT_EQ(stored(id).wait_reason, std::nullopt) << id;
  }
}

// A sender-only notification source "chat" with its stored events e1 and e2,
// and a waiting event job over `events` whose text is the body.
class SenderPolicyPassTest : public DeliveryTest {
 protected:
  void SetUp() override {
    DeliveryTest::SetUp();
    domain::model::Source source;
    source.id = "chat";
    source.name = "聊天";
    source.kind = "notification";
    source.enabled = true;
    source.sensitivity = "normal";
    source.config = domain::json::from_text<domain::json::Value>(R"({"sender_only":true})").value();
    auto made = on_db([text = domain::json::to_text(source)](storage::sqlite::Connection& c) -> Result<void> {
      auto saved = c.execute("INSERT OR REPLACE INTO sources(id,data) VALUES('chat',?1)", text);
      if (!saved) return std::unexpected(saved.error());
      for (const char* id : {"e1", "e2"}) {
        const domain::model::EventRecord event = stored_event(id, "chat", "notification");
        auto added = c.execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'chat',0,?2)", id,
                               domain::json::to_text(event));
        if (!added) return std::unexpected(added.error());
      }
      return {};
    });
    ASSERT_TRUE(made.has_value()) << made.error().message();
  }
  Job body_job(std::vector<std::string> events) {
    Job j = job("j", "queued", "event");
    j.source_id = "chat";
    j.event_ids = std::move(events);
    j.text = "正文";
    j.output_language = "zh";
    j.summary_mode = "ai";
    return j;
  }
};

TEST_F(SenderPolicyPassTest, ABodyIsRewrittenToTheSenderAndSpokenNextPass) {
  store(body_job({"e1", "e2"}));
  EXPECT_FALSE(pass_ok());
  const Job rewritten = stored("j");
  EXPECT_EQ(rewritten.text, "聊天收到2条新消息。");
  EXPECT_EQ(rewritten.summary_mode, "notification_sender");
  EXPECT_EQ(playing(), std::nullopt);
  EXPECT_TRUE(pass_ok());
  EXPECT_EQ(playing(), "j");
}

TEST_F(SenderPolicyPassTest, ABodyThatCannotBeRewrittenStopsWithTheSenderOnlyText) {
  store(body_job({"gone"}));
  EXPECT_FALSE(pass_ok());
  EXPECT_EQ(stored("j").text, "正文");
  EXPECT_EQ(stored("j").wait_reason, kSenderOnlyText);
  EXPECT_EQ(playing(), std::nullopt);
}

TEST_F(DeliveryTest, ADueReminderBecomesAJobSpokenInTheSamePass) {
  add_source("rem", "local", false);
  domain::model::Plan plan;
  plan.revision = 1;
  plan.id = "p";
  plan.source_id = "rem";
  plan.input.key = "p";
  plan.input.title = "喝水";
  plan.input.text = "该喝水了";
  plan.input.schedule = domain::model::ScheduleOnce{"2027-01-15T00:00:00+00:00"};
  // The job store claims against the wall clock: this pass runs on it too.
  const std::int64_t now = platform::unix_now_ms();
  plan.next_at = now - 1000;
  auto saved = on_db([plan](storage::sqlite::Connection& c) { return storage::db_reminders::save_reminder_plan(c, plan); });
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_TRUE(pass_ok(playback::testing::session(false), now));
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE json_extract(data,'$.kind')='reminder'"), 1);
  const std::optional<std::string> spoken = playing();
  ASSERT_TRUE(spoken.has_value());
  EXPECT_EQ(stored(*spoken).text, "该喝水了");
}

TEST_F(DeliveryTest, ATemporaryMuteIsLiftedOnceItHasPassed) {
  change_settings([](domain::model::Settings& s) { s.muted_until = kNow + 1; });
  store(job("held"));
  EXPECT_FALSE(pass_ok());
  EXPECT_EQ(stored("held").wait_reason, "已临时静音，消息继续积累");
  EXPECT_EQ(run(core().settings.copy())->muted_until, kNow + 1);

  change_settings([](domain::model::Settings& s) { s.muted_until = kNow; });
  EXPECT_TRUE(pass_ok());
  EXPECT_EQ(run(core().settings.copy())->muted_until, std::nullopt);
  EXPECT_EQ(playing(), "held");
}

TEST_F(DeliveryTest, CaptionOnlyWithoutACaptionWindowWaitsAndGoesOn) {
  change_settings([](domain::model::Settings& s) { s.caption_mode = "only"; });
  Job first = job("first");
  Job second = job("second");
  second.created_at = 2000;
  store(first);
  store(second);
  EXPECT_FALSE(pass_ok());
  for (const char* id : {"first", "second"}) {
    EXPECT_EQ(stored(id).status, "queued") << id;
    EXPECT_EQ(stored(id).wait_reason, kCaptionUnavailableText) << id;
  }
}

TEST_F(DeliveryTest, AnExhaustedBalanceHoldsOnlyItsOwnFingerprint) {
  change_settings([](domain::model::Settings& s) { s.caption_mode = "off"; });
  const std::string fingerprint = run(core::speech_fingerprint(core()));
  with_state([&](core::DeliveryState& s) {
    s.tts_billing_blocked = core::BillingBlock{fingerprint, "语音服务余额不足"};
    return 0;
  });
  store(job("spoken"));
  EXPECT_FALSE(pass_ok());
  EXPECT_EQ(stored("spoken").wait_reason, "语音服务余额不足");
  EXPECT_EQ(playing(), std::nullopt);

  with_state([&](core::DeliveryState& s) {
    s.tts_billing_blocked = core::BillingBlock{"another provider", "语音服务余额不足"};
    return 0;
  });
  EXPECT_TRUE(pass_ok());
  EXPECT_EQ(playing(), "spoken");
}

TEST_F(DeliveryTest, AJobMutedWhilePlayingGoesBackAndIsSpokenAfterTheUnmute) {
  const auto set_muted = [&](bool muted) {
    domain::json::Object patch;
    patch.emplace("muted", domain::json::Value(muted));
    auto saved = run(core::update_settings(core(), domain::json::Value(std::move(patch)), std::nullopt));
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
  };
  store(job("long"));
  EXPECT_TRUE(pass_ok());
  ASSERT_EQ(stored("long").status, "playing");

  set_muted(true);
  EXPECT_EQ(playing(), std::nullopt);
  EXPECT_EQ(stored("long").status, "queued");
  EXPECT_EQ(stored("long").wait_reason, core::kDeliveryRulesChangedText);
  EXPECT_FALSE(pass_ok());
  EXPECT_EQ(stored("long").status, "queued");
  EXPECT_EQ(playing(), std::nullopt);

  set_muted(false);
  EXPECT_TRUE(pass_ok());
  EXPECT_EQ(playing(), "long");
  EXPECT_EQ(stored("long").status, "playing");
}

TEST_F(DeliveryTest, ALockedSessionMarksTheBacklogOncePerEpisode) {
  lock_session();
  store(job("held"));
  EXPECT_FALSE(pass_ok());
  EXPECT_EQ(stored("held").wait_reason, "电脑已锁屏或休眠");
  EXPECT_EQ(marker("backlog_pending"), "true");
  EXPECT_EQ(with_state([](core::DeliveryState& s) { return s.delivery_open; }), false);

  set_marker("backlog_pending", "false");  // a second blocked pass does not mark again
  EXPECT_FALSE(pass_ok());
  EXPECT_EQ(marker("backlog_pending"), "false");

  present();
  set_marker("backlog_pending", "true");
  EXPECT_TRUE(pass_ok());
  EXPECT_EQ(with_state([](core::DeliveryState& s) { return s.delivery_open; }), true);
  EXPECT_NE(marker("backlog_pending"), "true");  // the return briefing ended the episode
  EXPECT_EQ(playing(), "held");
}

// Jobs that wait for a summary their source does not make, as messages
// collected without an AI service stay.
class ParkedJobsTest : public DeliveryTest {
 protected:
  static constexpr int kParked = 40;
  void SetUp() override {
    DeliveryTest::SetUp();
    add_source("off", "webhook", false);
    for (int i = 0; i < kParked; ++i) {
      Job parked = job("parked-" + std::to_string(i), "pending_summary", "event");
      parked.source_id = "off";
      parked.wait_reason = "未启用 AI 整理；消息已保留，不自动播报原文";
      parked.created_at = kNow - 1000 * (kParked - i);
      parked.ready_at = parked.created_at;
      store(parked);
    }
  }
  // A pass whose clock counts its reads: each candidate the walk takes up reads it.
  int reads_of_pass() {
    auto reads = std::make_shared<std::atomic<int>>(0);
    auto system = std::make_shared<playback::testing::FixedSystemState>(playback::testing::session(false));
    auto now = [reads] {
      ++*reads;
      return kNow;
    };
    playback::ActionContext context{std::move(system), std::move(now), std::nullopt};
    auto done = run(delivery_step(delivery_services(core_), std::move(context)));
    EXPECT_TRUE(done.has_value()) << done.error().message();
    return reads->load();
  }
};

// Nothing of a job waiting for its summary moves in the delivery walk, so the
// walk leaves them out while their rows stay.
TEST_F(ParkedJobsTest, TheDeliveryWalkLeavesJobsWaitingForTheirSummary) {
  for (int round = 0; round < 3; ++round) {
    EXPECT_LT(reads_of_pass(), kParked) << "round " << round << ": the waiting jobs were walked";
  }
  EXPECT_EQ(playing(), std::nullopt);
  EXPECT_EQ(stored("parked-7").wait_reason, "未启用 AI 整理；消息已保留，不自动播报原文");

  // A replay waiting for its summary is still dropped once its original is
  // gone, and a job that comes beside them is taken up at the next pass.
  Job orphan = job("orphan", "pending_summary");
  orphan.replay_of = "gone";
  store(orphan);
  EXPECT_FALSE(pass_ok());
  EXPECT_EQ(stored("orphan").status, "cancelled");
  store(job("fresh"));
  EXPECT_TRUE(pass_ok());
  EXPECT_EQ(playing(), "fresh");
}

// Away, the backlog is marked beside the waiting jobs; back, the episode
// ends, the job held while away is spoken and the waiting jobs stay as they
// were.
TEST_F(ParkedJobsTest, TheJobHeldWhileAwayIsSpokenWhenTheUserComesBack) {
  lock_session();
  store(job("held"));
  EXPECT_FALSE(pass_ok());
  EXPECT_EQ(stored("held").wait_reason, "电脑已锁屏或休眠");
  EXPECT_EQ(marker("backlog_pending"), "true");
  EXPECT_FALSE(pass_ok());

  present();
  EXPECT_TRUE(pass_ok());
  EXPECT_NE(marker("backlog_pending"), "true");
  EXPECT_EQ(playing(), "held");
  for (int i = 0; i < kParked; ++i) {
    const Job parked = stored("parked-" + std::to_string(i));
    EXPECT_EQ(parked.status, "pending_summary") << parked.id;
    EXPECT_EQ(parked.wait_reason, "未启用 AI 整理；消息已保留，不自动播报原文") << parked.id;
  }
}

TEST_F(DeliveryTest, TheFirstPassAfterStartMarksTheBacklogWhenClosed) {
  lock_session();
  EXPECT_EQ(with_state([](core::DeliveryState& s) { return s.delivery_open; }), std::nullopt);
  EXPECT_FALSE(pass_ok());
  EXPECT_EQ(marker("backlog_pending"), "true");
}

// A return briefing of a long backlog is built over several passes of the
// worker, and what does not wait for it is spoken in the first of them.
TEST_F(DeliveryTest, ALongReturnBriefingIsBuiltOverPassesThatSpeakMeanwhile) {
  add_source("feed", "webhook", true);
  constexpr int kBacklog = 1500;
  auto seeded = on_db([](storage::sqlite::Connection& c) -> Result<void> {
    for (int i = 0; i < kBacklog; ++i) {
      Job waiting = job("b-" + std::to_string(i), "pending_summary", "event");
      waiting.source_id = "feed";
      waiting.event_ids = {"e-" + std::to_string(i)};
      waiting.created_at = waiting.ready_at = 1000 + i;
      if (auto saved = storage::db_jobs::save_job(c, waiting); !saved) return saved;
    }
    return {};
  });
  ASSERT_TRUE(seeded.has_value()) << seeded.error().message();
  set_marker("backlog_pending", "true");
  store(job("spoken"));

  HeldJobs held;
  worker_pass(held);
  EXPECT_EQ(playing(), "spoken");
  EXPECT_EQ(marker("backlog_pending"), "true");
  ASSERT_NE(held.backlog_build, nullptr) << "the whole backlog was built in the first pass";

  int passes = 1;
  for (; held.backlog_build && passes < 5000; ++passes) worker_pass(held);
  EXPECT_EQ(held.backlog_build, nullptr);
  EXPECT_NE(marker("backlog_pending"), "true");
  auto members = on_db([](storage::sqlite::Connection& c) {
    return c.query_row<std::int64_t>("SELECT count(*) FROM briefing_members");
  });
  EXPECT_EQ(members.value_or(-1), kBacklog);
}

// A pass over many texts it holds without a step (those of a disabled
// source, then events that the return briefing holds while a refresh keeps
// it from being built) lets the other tasks of its executor in as it goes,
// and decides as it did: the text posted after them is spoken, the others
// stay held, their rows untouched.
TEST_F(DeliveryTest, APassOverManyHeldTextsLetsOtherTasksInAndDecidesTheSame) {
  add_source("off", "webhook", true, false);
  add_source("feed", "webhook", true);
  constexpr int kEach = 200;
  seed_held_events("held-", 2 * kEach, [](int i) { return i < kEach ? "off" : "feed"; });
  store(posted_text());

  // The other task notes how many clock readings the pass (one a candidate)
  // had made each time it ran: the most between two of its turns.
  auto reads = std::make_shared<std::atomic<int>>(0);
  playback::ActionContext context{std::make_shared<playback::testing::FixedSystemState>(playback::testing::session(false)),
                                  [reads] {
                                    ++*reads;
                                    return kNow;
                                  }, std::nullopt};
  auto strand = boost::asio::make_strand(runtime_->executor());
  std::atomic<bool> done{false};
  HeldJobs held;
  auto step = [&]() -> boost::asio::awaitable<Result<bool>> {
    auto out = co_await delivery_step(delivery_services(core_), context, held);
    done = true;
    co_return out;
  };
  auto other = [&]() -> boost::asio::awaitable<int> {
    int most = 0;
    int last = reads->load();
    while (!done) {
      co_await boost::asio::post(strand, boost::asio::use_awaitable);
      most = std::max(most, reads->load() - last);
      last = reads->load();
    }
    co_return most;
  };
  auto stepped = boost::asio::co_spawn(strand, step(), boost::asio::use_future);
  auto longest = boost::asio::co_spawn(strand, other(), boost::asio::use_future);
  auto delivered = stepped.get();
  ASSERT_TRUE(delivered.has_value()) << delivered.error().message();
  EXPECT_TRUE(*delivered);
  EXPECT_LT(longest.get(), kEach / 2) << "the pass kept its executor over the held texts";

  EXPECT_EQ(playing(), "posted");
  EXPECT_EQ(held.held.size(), static_cast<std::size_t>(2 * kEach));
  EXPECT_EQ(marker("backlog_pending"), "true");
  for (int i = 0; i < 2 * kEach; ++i) {
    const std::string id = "held-" + std::to_string(i);
    EXPECT_TRUE(held.held.contains(id)) << id;
    const Job row = stored(id);
    EXPECT_EQ(row.status, "queued") << id;
    EXPECT_EQ(row.wait_reason, std::nullopt) << id;
  }
}

// Many queued events of a listed source that a pending backlog holds (see
// seed_held_events), and the worker's passes.
class LongBacklogDeliveryTest : public DeliveryTest {
 protected:
  static constexpr int kEvents = 1200;
  void SetUp() override {
    DeliveryTest::SetUp();
    add_source("feed", "webhook", true);
    seed_held_events("event-", kEvents, [](int) { return "feed"; });
  }
  std::size_t events_walked() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(held_.walk, [](const auto& entry) { return entry.first.starts_with("event-"); }));
  }
  HeldJobs held_;
};

// The text posted after the backlog is heard in the first pass, whose walk
// was read without the events; the passes after read them a step at a time
// and hold every one, their rows untouched.
TEST_F(LongBacklogDeliveryTest, ThePostedTextIsHeardBeforeTheHeldEventsAreRead) {
  store(posted_text());
  worker_pass(held_);
  EXPECT_EQ(playing(), "posted");
  EXPECT_TRUE(held_.reading);
  EXPECT_LT(events_walked(), static_cast<std::size_t>(kEvents)) << "the first pass read every event";

  // With the player free, the passes go on with the walk's read at once.
  with_state([](core::DeliveryState& s) {
    s.player = {};
    return 0;
  });
  int passes = 0;
  for (; held_.reading && passes < kEvents; ++passes) worker_pass(held_);
  EXPECT_GT(passes, 1) << "the rest was read in one pass";
  EXPECT_FALSE(held_.reading);
  EXPECT_EQ(events_walked(), static_cast<std::size_t>(kEvents));
  EXPECT_EQ(playing(), std::nullopt);
  for (int i = 0; i < kEvents; i += 97) {
    const std::string id = "event-" + std::to_string(i);
    EXPECT_TRUE(held_.held.contains(id)) << id;
    const Job row = stored(id);
    EXPECT_EQ(row.status, "queued") << id;
    EXPECT_EQ(row.wait_reason, std::nullopt) << id;
  }
}

// What may let an event through makes the first pass read them all: the
// event asked for is heard, and so is an urgent one of a source that lets
// urgent jobs through, though a text is posted after both.
TEST_F(LongBacklogDeliveryTest, AnEventThatMayGoThroughIsHeardThoughTheBacklogIsLong) {
  store(posted_text());
  with_state([](core::DeliveryState& s) {
    s.play_request = "event-7";
    return 0;
  });
  worker_pass(held_);
  EXPECT_EQ(playing(), "event-7");
  EXPECT_FALSE(held_.reading);
}

TEST_F(LongBacklogDeliveryTest, AnUrgentEventOfAQuietHoursBypassSourceIsHeardInQuietHours) {
  auto bypass = on_db([](storage::sqlite::Connection& c) {
    return c.execute("UPDATE sources SET data=json_set(data,'$.config',json('{\"vip_bypass_quiet\":true}')) "
                     "WHERE id='feed'");
  });
  ASSERT_TRUE(bypass.has_value()) << bypass.error().message();
  auto urgent = on_db([](storage::sqlite::Connection& c) {
    return c.execute("UPDATE jobs SET data=json_set(data,'$.priority','urgent') WHERE id='event-900'");
  });
  ASSERT_TRUE(urgent.has_value()) << urgent.error().message();
  change_settings([](domain::model::Settings& s) {
    s.quiet_schedule_enabled = true;
    s.quiet_start = "00:00";
    s.quiet_end = "23:59";
  });
  Job posted = posted_text();
  posted.priority = "urgent";
  store(posted);
  worker_pass(held_);
  EXPECT_EQ(playing(), "event-900");
  EXPECT_FALSE(held_.reading);
}

TEST_F(DeliveryTest, TheSystemOutputMuteIsCopiedAndHoldsSpeech) {
  store(job("quiet"));
  domain::json::Object system;
  system.emplace("locked", domain::json::Value(false));
  system.emplace("output_muted", domain::json::Value(true));
  EXPECT_FALSE(pass_ok(domain::json::Value(std::move(system))));
  EXPECT_TRUE(with_state([](core::DeliveryState& s) { return s.presence.output_muted; }));
  EXPECT_EQ(stored("quiet").wait_reason, "系统或播报音量已静音，等待恢复声音");
  EXPECT_TRUE(pass_ok());
  EXPECT_FALSE(with_state([](core::DeliveryState& s) { return s.presence.output_muted; }));
  EXPECT_EQ(playing(), "quiet");
}

TEST_F(DeliveryTest, CheckAndSpeakReleasesTheWaitingJobsWhenSpeakingIsPossible) {
  change_settings([](domain::model::Settings& s) { s.presence_enabled = false; });
  store(job("manual"));
  with_state([](core::DeliveryState& s) {
    s.check_requested = true;
    s.paused = true;
    return 0;
  });
  EXPECT_FALSE(pass_ok());  // paused: the request stays
  EXPECT_TRUE(with_state([](core::DeliveryState& s) { return s.check_requested; }));

  with_state([](core::DeliveryState& s) {
    s.paused = false;
    return 0;
  });
  EXPECT_TRUE(pass_ok());
  with_state([](core::DeliveryState& s) {
    EXPECT_FALSE(s.check_requested);
    EXPECT_EQ(s.released_jobs, std::set<std::string>{"manual"});
    return 0;
  });
  EXPECT_EQ(playing(), "manual");
}

TEST_F(DeliveryTest, AHungRefreshIsClosedAfterSixtySeconds) {
  const auto start_refresh = [&](std::chrono::seconds ago) {
    with_state([&](core::DeliveryState& s) {
      s.refresh.running = true;
      s.refresh.started_at = std::chrono::steady_clock::now() - ago;
      s.refresh.pending = {"mail:a", "sms:b"};
      s.refresh.results.clear();
      s.refresh.completed_at.reset();
      return 0;
    });
  };
  start_refresh(std::chrono::seconds(59));
  pass_ok();
  with_state([](core::DeliveryState& s) {
    EXPECT_TRUE(s.refresh.running);
    EXPECT_EQ(s.refresh.pending.size(), 2U);
    return 0;
  });
  start_refresh(std::chrono::seconds(60));
  pass_ok();
  with_state([](core::DeliveryState& s) {
    EXPECT_FALSE(s.refresh.running);
    EXPECT_TRUE(s.refresh.pending.empty());
    EXPECT_EQ(s.refresh.results, (std::map<std::string, std::string>{{"mail:a", kRefreshTimedOutText},
                                                                      {"sms:b", kRefreshTimedOutText}}));
    EXPECT_EQ(s.refresh.completed_at, kNow);
    return 0;
  });
}

TEST_F(DeliveryTest, TheWorkerLogsAStoppedDatabaseByCategoryAndEndsWhenStopping) {
  // A body that throws ends the database thread: every later call answers "数据库已停止".
  (void)on_db([](storage::sqlite::Connection&) -> Result<int> { throw std::runtime_error("fault"); });
  // Calls queued while the thread winds down answer "channel closed"; the
  // worker starts once the end is final.
  bool stopped = false;
  for (int i = 0; i < 500 && !stopped; ++i) {
    auto probe = on_db([](storage::sqlite::Connection&) -> Result<int> { return 0; });
    stopped = !probe && probe.error().message() == storage::kDatabaseStoppedText;
    if (!stopped) std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(stopped);
  test::CapturedLog::get().take();
  // The stop comes once the worker has logged both failures (at most 10 s).
  auto logged = std::make_shared<std::vector<std::string>>();
  auto worker = [logged](std::shared_ptr<core::AppCore> c,
                         playback::ActionContext context) -> boost::asio::awaitable<void> {
    auto stopper = [logged](std::shared_ptr<core::AppCore> c) -> boost::asio::awaitable<void> {
      const auto seen = [&](std::string_view event) {
        return std::any_of(logged->begin(), logged->end(),
                           [&](const std::string& line) { return line.find(event) != std::string::npos; });
      };
      for (int i = 0; i < 2000 && !(seen(" DELIVERY_FAILED ") && seen(" DELIVERY_WAKE_QUERY_FAILED ")); ++i) {
        for (std::string& line : test::CapturedLog::get().take()) logged->push_back(std::move(line));
        co_await runtime::sleep_for(milliseconds(5));
      }
      co_await c->begin_stop();
    };
    boost::asio::co_spawn(boost::asio::make_strand(c->runtime), stopper(c), boost::asio::detached);
    co_await run_delivery(delivery_services(c), std::move(context));
  };
  run(worker(core_, context()));
  for (std::string& line : test::CapturedLog::get().take()) logged->push_back(std::move(line));
  std::vector<std::string> lines;
  for (const std::string& line : *logged) {
    if (line.starts_with(std::string(kDeliveryLogTarget) + " ")) lines.push_back(line.substr(kDeliveryLogTarget.size() + 1));
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "DELIVERY_FAILED category=storage");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DELIVERY_WAKE_QUERY_FAILED category=storage"), lines.end());
  for (const std::string& line : lines) EXPECT_EQ(line.find("数据库已停止"), std::string::npos) << line;
}

// MiniMax at a loopback endpoint with a key for it, captions "always" (the
// default) and no caption window; the endpoint answers as the test scripts.
class SpeechBillingTest : public DeliveryTest {
 protected:
  platform::LaunchSnapshot launch() const override {
    return {{"VURN_MINIMAX_CUSTOM_API_KEY", "mm-key"}, {"VURN_MINIMAX_CUSTOM_API_KEY_ORIGIN", server_.base_url()}};
  }
  void SetUp() override {
    DeliveryTest::SetUp();
    change_settings([&](domain::model::Settings& s) {
      s.speech.provider = "minimax";
      s.speech.base_url = server_.base_url() + "/v1/t2a_v2";
      s.caption_mode = "always";
    });
  }

  test::LoopbackHttpServer server_;
};

TEST_F(SpeechBillingTest, AnExhaustedBalanceFailsTheJobAndNoLaterPlaybackEndCompletesIt) {
  // The output still holds an earlier job's playback, which has ended.
  ASSERT_TRUE(core().audio.play_bytes(playback::silence_wav(200), std::nullopt, 1.0F));
  ASSERT_TRUE(core().audio.play(false));
  sound_->with([](auto& s) { s.sound_left = false; return 0; });
  server_.add(test::ScriptedAnswer::of(402, "{}"));
  const std::string refused = "MiniMax 语音余额或额度不足（HTTP 402）";
  store(job("first"));
  Job second = job("second");
  second.created_at = 2000;
  store(second);

  pass_ok();
  Job first = stored("first");
  EXPECT_EQ(first.status, "failed");
  EXPECT_EQ(first.error, refused);
  with_state([](core::DeliveryState& s) {
    EXPECT_EQ(s.player.job_id, std::nullopt);
    EXPECT_EQ(s.caption_job, std::nullopt);
    return 0;
  });

  for (int i = 0; i < 2; ++i) pass_ok();
  first = stored("first");
  EXPECT_EQ(first.status, "failed");
  EXPECT_EQ(first.error, refused);
  EXPECT_NE(first.delivery_mode, "audio");
  EXPECT_EQ(first.delivered_at, std::nullopt);
  EXPECT_EQ(stored("second").status, "queued");
  EXPECT_EQ(stored("second").wait_reason, refused);  // held by the billing block, not sent
  EXPECT_EQ(server_.requests().size(), 1U);
}

// A text posted while presence still reads "locked" and the calendar has not
// been read yet (as right after start) waits for the meeting to end, whether
// presence or the calendar changes first and however far apart.
TEST_F(DeliveryTest, AMeetingHoldsTheJobWhateverTheOrderOfPresenceAndCalendar) {
  change_settings([](domain::model::Settings& s) { s.calendar_enabled = true; });
  const auto calendar = [&](const char* status, bool busy) {
    with_state([&](core::DeliveryState& s) {
      s.presence.calendar_status = status;
      s.presence.calendar_busy = busy;
      return 0;
    });
    core().notify_changed();
  };
  const auto arrive = [&] {
    present();
    core().notify_changed();
  };
  auto worker = [](std::shared_ptr<core::AppCore> c, playback::ActionContext context) -> boost::asio::awaitable<void> {
    co_await run_delivery(delivery_services(c), std::move(context));
  };
  boost::asio::co_spawn(boost::asio::make_strand(core_->runtime), worker(core_, context()), boost::asio::detached);

  struct Case {
    const char* name;
    bool presence_first;
    milliseconds apart;
  };
  const Case cases[] = {
      {"presence first", true, milliseconds(0)},
      {"presence first, apart", true, milliseconds(300)},
      {"calendar first", false, milliseconds(0)},
      {"calendar first, apart", false, milliseconds(300)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lock_session();
    calendar("disabled", false);  // as at start: not read yet
    const std::string id = "posted-" + std::to_string(n++);
    store(job(id));
    core().notify_changed();
    // True when the job stayed queued and off the player all along.
    const auto held_for = [&](milliseconds span) {
      const auto until = std::chrono::steady_clock::now() + span;
      do {
        if (playing() == id || stored(id).status != "queued") return false;
        std::this_thread::sleep_for(milliseconds(20));
      } while (std::chrono::steady_clock::now() < until);
      return true;
    };
    EXPECT_TRUE(held_for(milliseconds(100)));
    if (c.presence_first) {
      arrive();
      EXPECT_TRUE(held_for(c.apart));
      calendar("authorized", true);
    } else {
      calendar("authorized", true);
      EXPECT_TRUE(held_for(c.apart));
      arrive();
    }
    EXPECT_TRUE(held_for(milliseconds(400)));
    EXPECT_EQ(stored(id).wait_reason, "日历日程进行中，会议保护中");

    calendar("authorized", false);  // the meeting has ended
    EXPECT_TRUE(vurn::testing::eventually([&] { return playing() == id; }));
    ASSERT_TRUE(run(playback::run_player_action(core(), "skip")));
  }
  run(core_->begin_stop());
}

TEST_F(DeliveryTest, TheEndOfAPlaybackStartsTheNextJobWithoutWaitingForThePoll) {
  Job first = job("first");
  Job second = job("second");
  second.created_at = 2000;
  store(first);
  store(second);
  // A poll this long never ends within the test: only the end of the
  // playback can wake the worker.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto worker = [](std::shared_ptr<core::AppCore> c, playback::ActionContext context,
                   std::shared_ptr<std::atomic<bool>> done) -> boost::asio::awaitable<void> {
    co_await run_delivery(delivery_services(c), std::move(context), std::chrono::hours(1));
    done->store(true);
  };
  boost::asio::co_spawn(boost::asio::make_strand(core_->runtime), worker(core_, context(), ended),
                        boost::asio::detached);
  const auto status_of = [this](const std::string& id) { return stored(id).status; };
  EXPECT_TRUE(vurn::testing::eventually([&] { return status_of("first") == "playing"; }));
  // The pass after the start has found the part still playing: the worker
  // sleeps now.
  EXPECT_TRUE(vurn::testing::eventually([&] { return sound_->with([](auto& s) { return s.position_reads > 0; }); }));
  EXPECT_EQ(status_of("second"), "queued");

  sound_->end_sound();
  EXPECT_TRUE(vurn::testing::eventually([&] { return status_of("second") == "playing"; }));
  EXPECT_EQ(status_of("first"), "completed");
  EXPECT_EQ(playing(), "second");

  run(core_->begin_stop());
  EXPECT_TRUE(vurn::testing::eventually([&] { return ended->load(); }));
}

class DeliveryOnTestClockTest : public DeliveryTest {
 protected:
  void SetUp() override {
    clock_ = time_;
    DeliveryTest::SetUp();
  }
  std::shared_ptr<vurn::testing::TestClock> time_ = std::make_shared<vurn::testing::TestClock>(kNow);
};

// The worker's wait between passes is kept on the core's clock: moving it
// on by the poll brings the next look at the playing part.
TEST_F(DeliveryOnTestClockTest, ThePollWhileAPartPlaysEndsWithTheCoresClock) {
  store(job("first"));
  core_->tasks->spawn(run_delivery(delivery_services(core_), context(), std::chrono::hours(1)));
  const auto reads = [this] { return sound_->with([](auto& s) { return s.position_reads; }); };
  ASSERT_TRUE(vurn::testing::eventually([&] { return stored("first").status == "playing" && reads() > 0; }));
  const int seen = reads();
  // Each hour of the core's clock is given the real time its pass takes
  // (on a loaded machine, more than a step of advance_until waits).
  int hours = 0;
  bool looked = false;
  while (!looked && hours < 3) {
    time_->advance(std::chrono::hours(1));
    ++hours;
    looked = vurn::testing::eventually([&] { return reads() > seen; }, std::chrono::seconds(10));
  }
  EXPECT_TRUE(looked) << "no pass after " << hours << " h of the core's clock";
  EXPECT_EQ(stored("first").status, "playing");

  run(core_->begin_stop());
  run(core_->tasks->wait_idle());
}

// Passes that keep what they held from one to the next, as the worker's do.
class HeldPassesTest : public DeliveryOnTestClockTest {
 protected:
  static constexpr int kHeld = 60;
  static constexpr const char* kLocked = "电脑已锁屏或休眠";
  // A pass; how many candidates it took up (each reads the clock once).
  int held_pass() {
    auto reads = std::make_shared<std::atomic<int>>(0);
    auto system = std::make_shared<playback::testing::FixedSystemState>(playback::testing::session(false));
    playback::ActionContext context{std::move(system), [reads, clock = time_] {
                                      ++*reads;
                                      return clock->now_ms();
                                    },
                                    std::nullopt};
    auto done = run(delivery_step(delivery_services(core_), std::move(context), held_));
    EXPECT_TRUE(done.has_value()) << done.error().message();
    return reads->load();
  }
  HeldJobs held_;
};

// Behind the lock, a pass after one job's change looks at that job alone,
// and decides as a pass over every job would: the changed job is seen, a
// held job expires at its time, a new one waits with the others, and the
// user's return releases them in the queue's order.
TEST_F(HeldPassesTest, BehindTheLockEachChangeIsSeenAndOnlyItIsLookedAt) {
  lock_session();
  for (int i = 0; i < kHeld; ++i) {
    Job held = job("held-" + std::to_string(i));
    held.created_at = held.updated_at = held.ready_at = kNow - 1000 * (kHeld - i);
    if (i == 5) held.expires_at = kNow + 30'000;
    if (i == 40) held.priority = "urgent";
    store(held);
  }
  held_pass();
  held_pass();  // the reasons they were given are changes of their rows
  const int settled = held_pass();
  for (int i = 0; i < kHeld; ++i) EXPECT_EQ(stored("held-" + std::to_string(i)).wait_reason, kLocked) << i;
  EXPECT_TRUE(held_.settled);
  EXPECT_EQ(held_.next_moment, kNow + 30'000);
  EXPECT_EQ(held_pass(), settled) << "a pass with nothing changed took up a candidate";

  // One held job's row changes: it is the one looked at, and seen to have expired.
  Job changed = stored("held-20");
  changed.expires_at = kNow - 1;
  store(changed);
  EXPECT_EQ(held_pass(), settled + 1);
  EXPECT_EQ(stored("held-20").status, "expired");
  EXPECT_EQ(stored("held-21").status, "queued");

  // A text posted behind the lock waits with the others.
  Job later = job("later");
  later.created_at = later.updated_at = later.ready_at = kNow;
  store(later);
  held_pass();
  EXPECT_EQ(stored("later").wait_reason, kLocked);
  held_pass();  // the reason it was given is a change of its row
  EXPECT_EQ(held_pass(), settled);

  // The held job's expiry comes with the time alone.
  time_->advance(std::chrono::seconds(30));
  held_pass();
  EXPECT_EQ(stored("held-5").status, "expired");
  EXPECT_EQ(stored("held-6").status, "queued");
  EXPECT_EQ(playing(), std::nullopt);

  // The user's return releases every held job: the urgent one first, then
  // the oldest. Those that wait their turn no longer give the lock as their
  // reason.
  present();
  held_pass();
  EXPECT_EQ(playing(), "held-40");
  for (const char* id : {"held-0", "held-1", "later"}) {
    EXPECT_EQ(stored(id).status, "queued") << id;
    EXPECT_EQ(stored(id).wait_reason, std::nullopt) << id;
  }
}

// A reading of the session that counts the delivery passes: each pass reads
// the output mute once.
class CountingSystemState final : public platform::SystemState {
 public:
  domain::json::Value read() const override { return playback::testing::session(false); }
  bool output_muted() const override {
    ++passes_;
    return false;
  }
  int passes() const { return passes_.load(); }

 private:
  mutable std::atomic<int> passes_{0};
};

// Away with texts held, the worker makes no pass until something that can
// release one happens: an expiry, a new text, the user's return. Each then
// goes out in the order of the queue.
TEST_F(DeliveryOnTestClockTest, HeldTextsCostNoPassUntilAPresenceChangeOrAnExpiry) {
  constexpr int kHeld = 50;
  constexpr const char* kAway = "键鼠已空闲，等待你回来";
  with_state([&](core::DeliveryState& s) {
    s.set_presence(domain::model::UserPresence::away, kAway, kNow);
    return 0;
  });
  for (int i = 0; i < kHeld; ++i) {
    Job held = job("held-" + std::to_string(i));
    held.created_at = held.updated_at = held.ready_at = kNow - 1000 * (kHeld - i);
    store(held);
  }
  Job brief = job("brief");
  brief.created_at = brief.updated_at = brief.ready_at = kNow;
  brief.expires_at = kNow + 20'000;
  store(brief);

  auto system = std::make_shared<CountingSystemState>();
  playback::ActionContext now{system, [clock = time_] { return clock->now_ms(); }, std::nullopt};
  core_->tasks->spawn(run_delivery(delivery_services(core_), std::move(now), std::chrono::hours(1)));
  const auto all_wait = [&] {
    for (int i = 0; i < kHeld; ++i) {
      if (stored("held-" + std::to_string(i)).wait_reason != kAway) return false;
    }
    return stored("brief").wait_reason == kAway;
  };
  ASSERT_TRUE(vurn::testing::eventually(all_wait, std::chrono::seconds(30)));
  // Settled: the passes that wrote the reasons are over once the worker waits.
  ASSERT_TRUE(vurn::testing::eventually([&] {
    const int seen = system->passes();
    std::this_thread::sleep_for(milliseconds(300));
    return system->passes() == seen;
  }, std::chrono::seconds(30)));

  const int settled = system->passes();
  for (int second = 0; second < 10; ++second) {
    time_->advance(std::chrono::seconds(1));
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(system->passes(), settled) << "passes while nothing could release a held text";

  // The expiry is the one moment the worker waits for.
  time_->advance_until([&] { return stored("brief").status == "expired"; }, std::chrono::seconds(1),
                       std::chrono::seconds(30));
  // Past its expiry by now; the pass it woke may still be under way.
  EXPECT_TRUE(vurn::testing::eventually([&] { return stored("brief").status == "expired"; }));
  EXPECT_GT(system->passes(), settled);

  // A text posted while away waits with the others.
  Job later = job("later");
  later.created_at = later.updated_at = later.ready_at = time_->now_ms();
  store(later);
  core().notify_changed();
  EXPECT_TRUE(vurn::testing::eventually([&] { return stored("later").wait_reason == kAway; }));
  EXPECT_EQ(playing(), std::nullopt);

  // Back: the oldest goes first.
  with_state([&](core::DeliveryState& s) {
    s.presence.state = "present";
    s.presence.reason.clear();
    return 0;
  });
  core().notify_changed();
  EXPECT_TRUE(vurn::testing::eventually([&] { return playing() == "held-0"; }));
  EXPECT_EQ(stored("later").status, "queued");

  run(core_->begin_stop());
  run(core_->tasks->wait_idle());
}

}  // namespace
}  // namespace vurn::app::scheduler
