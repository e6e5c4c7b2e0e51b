/*
 * Runs the service's session and popup actions on the fixture's core and reads the outcome from
 * the database, the delivery state and the captured log. act() and popup() run an action to its
 * end, so their effects can be checked at once; forward_popup_action and on_session_end can take
 * effect later, so the close and the stop are polled for. Contexts made by one test share one
 * core, so jobs, settings and delivery state carry over from step to step. The end-of-day
 * calculation needs no fixture, as it is given its clock value and its zone lookup.
 */
#include "service/session_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/actions/playback_actions.h"
#include "app/core/settings_update/settings_update.h"
#include "app/playback/job_actions.h"
#include "app/playback/playback_fixture.h"
#include "domain/json/record.h"
#include "domain/model/source.h"
#include "platform/clock/time_zone.h"
#include "platform/clock/wall_clock.h"
#include "storage/stores/playback/last_completed.h"
#include "support/captured_log.h"

namespace vurn::service {
namespace {

namespace json = domain::json;
using app::playback::testing::FixedSystemState;
using app::playback::testing::session;

class SessionActionsTest : public app::playback::testing::PlaybackTest {
 protected:
  // The base set-up comes first because context_for() attaches core_, which is inherited from the
  // base fixture.
  void SetUp() override {
    PlaybackTest::SetUp();
    context_ = context_for(false);
  }

  // The session state is fixed when the context is built, so a test that needs a locked session
  // makes a second context instead of changing the first. Both then act on the same core.
  std::shared_ptr<ServiceContext> context_for(bool locked) {
    domain::installation::LaunchSpec launch{"/data", "/resources", "/bin/vurn-service", std::nullopt, false};
    auto made = std::make_shared<ServiceContext>(std::make_shared<control::EventBus>(128), launch, false,
                                                 std::make_shared<StopSignal>(),
                                                 std::make_shared<FixedSystemState>(session(locked)));
    made->attach_core(core_);
    return made;
  }

  // Runs the action itself, without session_action_task around it, and gives back the exact
  // refusal text, or "<ok>" when it succeeded. A null context stands for the unlocked context_.
  std::string act(std::uint8_t code, std::shared_ptr<ServiceContext> context = nullptr) {
    return error_of(run(run_session_action(context ? context : context_, core_, code)));
  }
  // Waits until the action is done, unlike forward_popup_action, so a test can check the job on
  // its next line.
  void popup(std::string action, std::string payload) {
    run(run_popup_action(context_, core_, std::move(action), std::move(payload)));
  }
  // Writes the row straight into the table. The id is stored twice, as the column and inside the
  // JSON, and both must agree. A failed ASSERT here leaves only this helper, not the calling test.
  void add_source(const std::string& id, const std::string& kind) {
    domain::model::Source source;
    source.id = id;
    source.name = id;
    source.kind = kind;
    source.enabled = true;
    auto done = on_db([id, text = json::to_text(source)](storage::sqlite::Connection& c) {
      return c.execute("INSERT INTO sources(id,data) VALUES(?1,?2)", id, text);
    });
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  // Reads the delivery state's entry under "action"; an empty string means that no problem is
  // recorded there.
  std::string problem() {
    return with_state([](app::core::DeliveryState& s) {
      auto found = s.unavailable_components.find("action");
      return found == s.unavailable_components.end() ? std::string() : found->second;
    });
  }
  static bool log_has(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<ServiceContext> context_;
};

TEST_F(SessionActionsTest, ReplayRefusalsAreRecordedAsTheActionProblem) {
  struct Case {
    const char* name;
    bool locked;
    bool playing;
    std::string error;
  };
  // Each case meets a different refusal: no job to replay, a current job in the way, or a session
  // that is not active.
  const Case cases[] = {
      {"an empty history", false, false, kNoReplayText},
      {"something plays", false, true, app::playback::kAlreadyPlayingText},
      {"a locked session", true, false, kSessionInactiveText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.playing) make_current("current");
    auto context = context_for(c.locked);
    EXPECT_EQ(act(kReplayLastAction, context), c.error);
    // Drops what act() logged, so the lines taken below come from the task alone.
    test::CapturedLog::get().take();
    run(session_action_task(context, core_, kReplayLastAction));
    // The recorded problem is one general text for all three refusals; the exact reason is seen
    // only through act().
    EXPECT_EQ(problem(), kActionProblemText);
    const auto lines = test::CapturedLog::get().take();
    EXPECT_TRUE(log_has(lines, "NATIVE_ACTION_FAILED category=")) << c.name;
    for (const auto& line : lines) EXPECT_EQ(line.find(c.error), std::string::npos) << line;  // only its category
    // The cases share one core. Without this reset the recorded problem would satisfy the next
    // case before its task ran, and the current job would still count as playing in the locked
    // case.
    with_state([](app::core::DeliveryState& s) {
      s.unavailable_components.clear();
      s.player.job_id.reset();
      return 0;
    });
  }
}

TEST_F(SessionActionsTest, ReplayHearsTheNewestCompletedJobWithWords) {
  struct Stored {
    const char* id;
    const char* status;
    const char* text;
    std::int64_t updated_at;
    bool deleted;
    bool replay;
  };
  // Every row that must be passed over is newer than the expected one: blank text at 900, deleted
  // at 950, itself a replay at 990, still queued at 999. Dropping any one of these filters would
  // therefore change the answer. What remains is 100, 500 and 500, so the tie decides.
  const Stored jobs[] = {
      {"old", "completed", "早的", 100, false, false},
      {"tie-a", "completed", "同时", 500, false, false},
      {"tie-b", "completed", "同时", 500, false, false},
      {"blank", "completed", " \t\u3000", 900, false, false},
      {"gone", "completed", "删了", 950, true, false},
      {"again", "completed", "重播", 990, false, true},
      {"waiting", "queued", "没播", 999, false, false},
  };
  for (const Stored& s : jobs) {
    auto stored_job = job(s.id, s.status);
    stored_job.text = s.text;
    stored_job.updated_at = s.updated_at;
    stored_job.deleted = s.deleted;
    if (s.replay) stored_job.replay_of = "old";
    store(stored_job);
  }
  auto last = run(storage::db_playback::last_completed_job(core().db));
  // The first test is for a failed read, the second for a read that found no job.
  ASSERT_TRUE(last && *last);
  EXPECT_EQ((*last)->id, "tie-b");  // ties by the larger id
  EXPECT_EQ(act(kReplayLastAction), "<ok>");
  // A replay is a new job that points back through replay_of, so the heard job keeps its own row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE json_extract(data,'$.replay_of')='tie-b'"), 1);
  EXPECT_EQ(problem(), "");
}

TEST_F(SessionActionsTest, TheCheckStartsOnceAndEndsAtOnceWithoutCollectors) {
  add_source("hook", "webhook");
  add_source("apps", "notification");
  EXPECT_EQ(act(kCheckAction), "<ok>");
  // Takes a copy of the round, so the checks below look at one moment and not at live state.
  auto round = with_state([](app::core::DeliveryState& s) { return s.refresh; });
  EXPECT_FALSE(round.running);
  EXPECT_EQ(round.results.at("hook"), app::actions::kWebhookCheckedText);
  EXPECT_EQ(round.results.at("apps"), app::actions::kNotificationsOffText);
  EXPECT_TRUE(round.completed_at.has_value());

  // A mail source is not settled on the spot like the two above, so this round stays open and
  // gives the repeated check something to meet.
  add_source("inbox", "mail");
  EXPECT_EQ(act(kCheckAction), "<ok>");
  const auto running = with_state([](app::core::DeliveryState& s) { return s.refresh; });
  EXPECT_TRUE(running.running);
  EXPECT_EQ(act(kCheckAction), "<ok>");  // a second check while one runs changes nothing
  // The same id shows that the running round was kept and not replaced by a new one.
  EXPECT_EQ(with_state([](app::core::DeliveryState& s) { return s.refresh.id; }), running.id);

  EXPECT_EQ(act(kCheckAction, context_for(true)), kSessionInactiveText);
}

TEST_F(SessionActionsTest, ToggleMuteClearsATemporaryMuteBeforeMuting) {
  // One hour ahead, so the temporary mute is still in force at the first toggle.
  const std::int64_t later = platform::unix_now_ms() + 3'600'000;
  json::Value patch(json::Object{{"muted_until", later}});
  ASSERT_TRUE(run(app::core::set_mute_state(core(), std::move(patch))));
  EXPECT_EQ(act(kToggleMuteAction), "<ok>");
  auto settings = run(core().settings.copy());
  ASSERT_TRUE(settings);
  // A plain flip of the muted flag would leave it true here. The first toggle has to end the
  // temporary mute and leave sound on; only the second one mutes.
  EXPECT_FALSE(settings->muted);
  EXPECT_FALSE(settings->muted_until);

  EXPECT_EQ(act(kToggleMuteAction), "<ok>");
  settings = run(core().settings.copy());
  EXPECT_TRUE(settings->muted);
  // The delivery state holds its own muted flag, which has to follow the saved setting.
  EXPECT_TRUE(with_state([](app::core::DeliveryState& s) { return s.muted; }));
  EXPECT_EQ(act(kToggleMuteAction), "<ok>");
  EXPECT_FALSE(run(core().settings.copy())->muted);
}

TEST(EndOfTodayTest, TheNextLocalMidnightOrEightHours) {
  struct Case {
    const char* zone;
    std::int64_t now_s;                   // Unix seconds
    std::optional<std::int64_t> midnight;  // none: the 8 hours
  };
  const Case cases[] = {
      // 2026-03-10 23:59:00 in Shanghai (UTC+8): midnight one minute later.
      {"Asia/Shanghai", 1773158340, 1773158400},
      // 2022-09-10 12:00 in Santiago: the clocks skip from 24:00 to 01:00.
      {"America/Santiago", 1662825600, std::nullopt},
      // Early in a day: its midnight comes late.
      {"UTC", 1773100800 + 60, 1773187200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    auto zone = platform::TimeZone::load(c.zone);
    ASSERT_TRUE(zone);
    // The odd 5 ms must vanish from a real midnight but stay in the fallback, which counts from
    // now_ms itself.
    const std::int64_t now_ms = c.now_s * 1000 + 5;
    // For Shanghai this is 1773158340 + 28800 = 1773187140. The next local midnight is 1773187200,
    // which the lookup turns back into 1773158400.
    const std::int64_t local_now = c.now_s + zone->offset_at(c.now_s);
    const auto instant_of = [&](std::int64_t local_s) -> std::optional<std::int64_t> {
      auto instants = zone->instants_of(local_s);
      // A local time skipped by a clock change has no instant at all, and this empty answer is
      // what selects the fallback.
      if (instants.empty()) return std::nullopt;
      return instants.front();
    };
    EXPECT_EQ(end_of_today_ms(now_ms, local_now, instant_of),
              c.midnight ? *c.midnight * 1000 : now_ms + kMuteTodayFallbackMs);
  }
  // The system's own zone always gives a later instant.
  const std::int64_t now = platform::unix_now_ms();
  EXPECT_GT(end_of_today_ms(now), now);
  // A day on which the clocks go back one hour lasts 25 hours, so 26 leaves room for it.
  EXPECT_LE(end_of_today_ms(now), now + 26 * 3'600'000);
}

TEST_F(SessionActionsTest, ReminderActionsNeedAValidTime) {
  auto shown = job("shown", "playing");
  store(shown);
  const std::int64_t at = platform::unix_now_ms() + 600'000;
  struct Case {
    std::string action;
    bool attempted;
    bool stored;
  };
  // The first three never become a time: no digits, a trailing letter, and a number beyond the
  // 64-bit range. They must end without a failure line, as nothing was attempted. The valid case
  // stands last because its stored reminder would spoil the zero counts of the others.
  const Case cases[] = {
      {"remind:", false, false},
      {"remind:1a", false, false},
      {"remind:99999999999999999999", false, false},
      {"remind:+123", true, false},  // parsed and tried; in the past, so refused
      {"remind:+" + std::to_string(at), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    test::CapturedLog::get().take();
    popup(c.action, "shown");
    const auto lines = test::CapturedLog::get().take();
    EXPECT_EQ(log_has(lines, "CAPTION_REMINDER_FAILED"), c.attempted && !c.stored);
    EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE json_extract(data,'$.kind')='reminder'"), c.stored ? 1 : 0);
    EXPECT_EQ(stored("shown").status, "playing");
  }
  // count() returns a single integer, so it can also read ready_at from the one reminder row.
  EXPECT_EQ(count("SELECT ready_at FROM jobs WHERE json_extract(data,'$.kind')='reminder'"), at);
}

TEST_F(SessionActionsTest, PopupReportsWakeDeliveryAndActOnTheirJob) {
  store(job("shown", "playing"));
  with_state([](app::core::DeliveryState& s) {
    s.caption_job = "shown";
    return 0;
  });
  // "dismissed" only wakes the delivery worker.
  (void)run(core().delivery.wake.wait_for(std::chrono::milliseconds(1)));  // no permit left over
  forward_popup_action(context_, "dismissed", "shown");
  EXPECT_TRUE(run(core().delivery.wake.wait_for(std::chrono::milliseconds(1))));
  EXPECT_EQ(stored("shown").status, "playing");
  EXPECT_EQ(with_state([](app::core::DeliveryState& s) { return s.caption_job; }), "shown");

  // "close" of the pending caption completes its delivery.
  forward_popup_action(context_, "close", "shown");
  // The forwarded close may finish after the call returns, so this polls for up to 200 × 10 ms,
  // about two seconds.
  for (int i = 0; i < 200 && stored("shown").status != "completed"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(stored("shown").status, "completed");
  EXPECT_FALSE(with_state([](app::core::DeliveryState& s) { return s.caption_job; }));

  // "skip" of a caption skips its job.
  store(job("next", "playing"));
  // The close above cleared the pending caption, so the skip needs a new one.
  with_state([](app::core::DeliveryState& s) {
    s.caption_job = "next";
    return 0;
  });
  popup("skip", "next");
  EXPECT_EQ(stored("next").status, "skipped");
  // An unknown action changes nothing but the pending caption.
  store(job("third", "playing"));
  popup("snoozed", "third");
  EXPECT_EQ(stored("third").status, "playing");
}

TEST_F(SessionActionsTest, TheSessionEndStopsAtOnce) {
  EXPECT_FALSE(context_->stop_signal().raised());
  on_session_end(context_);
  // Ends early once the signal is raised; the check after the loop reports a stop that never came.
  for (int i = 0; i < 200 && !context_->stop_signal().raised(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(context_->stop_signal().raised());
  EXPECT_TRUE(core().is_stopping());
  dispatch_session_action(context_, kCheckAction);  // a stopping core takes nothing

  std::weak_ptr<ServiceContext> gone;
  {
    // This block holds the context in a local owner, leaving only the weak pointer for the call
    // after it.
    auto other = context_for(false);
    gone = other;
  }
  on_session_end(gone);  // a context that is gone is left alone
}

}  // namespace
}  // namespace vurn::service
