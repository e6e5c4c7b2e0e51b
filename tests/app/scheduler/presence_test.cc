#include "app/scheduler/presence.h"
#include "app/scheduler/delivery_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/core/core_harness.h"
#include "app/core/presence/presence_check.h"
#include "app/snapshot/records.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/system_state.h"
#include "runtime/timer.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/meta/values.h"
#include "support/camera_session.h"
#include "support/child_process.h"
#include "support/sound_server.h"
#include "support/test_clock.h"

namespace vurn::app::scheduler {
namespace {

using core::DeliveryState;
using domain::json::Value;
using domain::model::Job;
using domain::model::Settings;
using vurn::testing::eventually;

Value state(std::string_view text) { return *domain::json::parse(text); }

constexpr std::int64_t now = 1'000'000;

TEST(JobWaitsForPresenceTest, Rules) {
  const auto queued = [] {
    Job j;
    j.id = "j1";
    j.kind = "speak";
    j.status = "queued";
    j.text = "hello";
    j.ready_at = now;
    return j;
  };
  struct Case {
    const char* label;
    std::function<void(Settings&, DeliveryState&, Job&, bool& summary_ready, bool& speech_ready)> change;
    bool expected;
  } cases[] = {
      {"queued and ready", [](auto&, auto&, auto&, bool&, bool&) {}, true},
      {"muted setting", [](Settings& s, auto&, auto&, bool&, bool&) { s.muted = true; }, false},
      {"paused player", [](auto&, DeliveryState& d, auto&, bool&, bool&) { d.paused = true; }, false},
      {"archived", [](auto&, auto&, Job& j, bool&, bool&) { j.archived = true; }, false},
      {"completed", [](auto&, auto&, Job& j, bool&, bool&) { j.status = "completed"; }, false},
      {"expired now", [](auto&, auto&, Job& j, bool&, bool&) { j.expires_at = now; }, false},
      {"expires later", [](auto&, auto&, Job& j, bool&, bool&) { j.expires_at = now + 1; }, true},
      {"replay not requested", [](auto&, auto&, Job& j, bool&, bool&) { j.replay_of = "j0"; }, false},
      {"replay requested",
       [](auto&, DeliveryState& d, Job& j, bool&, bool&) {
         j.replay_of = "j0";
         d.play_request = "j1";
       },
       true},
      {"other language",
       [](auto&, auto&, Job& j, bool&, bool&) {
         j.kind = "event";
         j.output_language = "en";
       },
       false},
      {"summary kept original",
       [](auto&, auto&, Job& j, bool&, bool&) {
         j.kind = "event";
         j.output_language = "zh";
         j.summary_mode = "original";
       },
       false},
      {"speech not ready", [](auto&, auto&, auto&, bool&, bool& speech) { speech = false; }, false},
      {"not yet ready", [](auto&, auto&, Job& j, bool&, bool&) { j.ready_at = now + 1; }, false},
      {"blank text", [](auto&, auto&, Job& j, bool&, bool&) { j.text = "  "; }, false},
      {"playing, not current", [](auto&, auto&, Job& j, bool&, bool&) { j.status = "playing"; }, false},
      {"playing and current",
       [](auto&, DeliveryState& d, Job& j, bool&, bool&) {
         j.status = "playing";
         d.player.job_id = j.id;
       },
       true},
      {"pending summary", [](auto&, auto&, Job& j, bool&, bool&) { j.status = "pending_summary"; }, true},
      {"pending summary, other language (still waits)",
       [](auto&, auto&, Job& j, bool&, bool&) {
         j.status = "pending_summary";
         j.kind = "event";
         j.output_language = "en";
       },
       true},
      {"pending summary without service",
       [](auto&, auto&, Job& j, bool& summary, bool&) {
         j.status = "pending_summary";
         summary = false;
       },
       false},
      {"pending summary later",
       [](auto&, auto&, Job& j, bool&, bool&) {
         j.status = "pending_summary";
         j.ready_at = now + 1;
       },
       false},
      {"attempt running, later",
       [](auto&, auto&, Job& j, bool&, bool&) {
         j.status = "pending_summary";
         j.ready_at = now + 1;
         j.summary_retry.attempt_id = "a";
       },
       true},
      {"failed summary, retry 2 of 3",
       [](auto&, auto&, Job& j, bool&, bool&) {
         j.status = "pending_summary";
         j.error = "x";
         j.wait_reason = "summary_retry_scheduled";
         j.summary_retry.attempts = 2;
       },
       true},
      {"failed summary, 3 attempts",
       [](auto&, auto&, Job& j, bool&, bool&) {
         j.status = "pending_summary";
         j.error = "x";
         j.wait_reason = "summary_retry_scheduled";
         j.summary_retry.attempts = 3;
       },
       false},
      {"failed summary, other wait",
       [](auto&, auto&, Job& j, bool&, bool&) {
         j.status = "pending_summary";
         j.error = "x";
       },
       false},
  };
  for (const Case& c : cases) {
    Settings s;
    DeliveryState d;
    Job j = queued();
    bool summary_ready = true;
    bool speech_ready = true;
    c.change(s, d, j, summary_ready, speech_ready);
    EXPECT_EQ(job_waits_for_presence(s, d, j, now, summary_ready, speech_ready), c.expected) << c.label;
  }
}

// Ticks on a delivery state with a clock the test moves.
class PresenceTickTest : public ::testing::Test {
 protected:
  PresenceOutcome tick(std::string_view system, double advance_seconds = 1.0) {
    clock_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(advance_seconds));
    now_ms_ += static_cast<std::int64_t>(advance_seconds * 1000);
    PresenceInputs in;
    in.settings = settings_;
    in.camera = CameraAccess{"unknown", true, true};
    in.system = state(system);
    in.now = clock_;
    in.now_ms = now_ms_;
    in.device_kind = device_kind_;
    in.device_exists = device_exists_;
    in.idle_reader = reader_;
    return apply_presence_tick(d_, worker_, in);
  }

  Settings settings_;
  DeliveryState d_;
  PresenceWorker worker_{std::numeric_limits<double>::infinity(), core::Instant{}};
  core::Instant clock_{};
  std::int64_t now_ms_ = 10'000'000;
  int device_kind_ = 2;
  bool device_exists_ = true;
  std::uint64_t reader_ = 0;
};

// Another reader's first idle time counts from its own start (a compositor
// started anew, another X server at the display's number): while the user
// was away it is no return, nor is its idle time growing below the limit;
// input after it is, and so the limit reached or the lock ends the doubt.
// The alarm then waits for the next input (threshold = its first reading).
TEST_F(PresenceTickTest, ANewReadersFirstIdleTimeIsNoReturn) {
  settings_.idle_seconds = 15;
  struct Case {
    const char* label;
    std::uint64_t reader;
    double advance;
    const char* system;
    const char* state;
    const char* reason;
    bool returned;
    std::uint64_t alarm_ms;  // the alarm's threshold, 0 unchecked
  };
  const Case cases[] = {
      {"present", 1, 1, R"({"locked":false,"idle_seconds":1})", "present", kInputReason, true, 15000},
      {"away", 1, 19, R"({"locked":false,"idle_seconds":20})", "away", kAwayReason, false, 15000},
      {"stalled", 1, 5, R"({"locked":false,"idle_seconds":0,"idle_status":"stalled"})", "away", kIdleStalledReason,
       false, 0},
      {"a new reader", 2, 5, R"({"locked":false,"idle_seconds":0.5})", "away", kAwayReason, false, 500},
      {"its idle time grows", 2, 2, R"({"locked":false,"idle_seconds":2.5})", "away", kAwayReason, false, 500},
      {"input through it", 2, 2, R"({"locked":false,"idle_seconds":0.2})", "present", kInputReason, true, 15000},
      {"a new reader while present", 3, 1, R"({"locked":false,"idle_seconds":0.3})", "present", kInputReason, false,
       15000},
      {"away again", 3, 15.7, R"({"locked":false,"idle_seconds":16})", "away", kAwayReason, false, 15000},
      {"a new reader", 4, 1, R"({"locked":false,"idle_seconds":1})", "away", kAwayReason, false, 1000},
      {"its idle time at the limit", 4, 14, R"({"locked":false,"idle_seconds":15})", "away", kAwayReason, false,
       15000},
      {"then input", 4, 1, R"({"locked":false,"idle_seconds":0.1})", "present", kInputReason, true, 15000},
      {"away again", 4, 19.9, R"({"locked":false,"idle_seconds":20})", "away", kAwayReason, false, 15000},
      {"a new reader", 5, 1, R"({"locked":false,"idle_seconds":1})", "away", kAwayReason, false, 1000},
      {"locked", 5, 1, R"({"locked":true,"idle_seconds":2})", "locked", kLockedReason, false, 0},
      {"unlocked", 5, 1, R"({"locked":false,"idle_seconds":3})", "present", kInputReason, true, 15000},
  };
  for (const Case& c : cases) {
    reader_ = c.reader;
    const PresenceOutcome out = tick(c.system, c.advance);
    EXPECT_EQ(d_.presence.state, c.state) << c.label;
    EXPECT_EQ(d_.presence.reason, c.reason) << c.label;
    EXPECT_EQ(out.returned, c.returned) << c.label;
    if (c.alarm_ms != 0) {
      EXPECT_TRUE(out.steady) << c.label;
      EXPECT_EQ(out.idle_limit_ms, c.alarm_ms) << c.label;
      EXPECT_EQ(out.idle_ms >= out.idle_limit_ms, c.state == std::string_view("away")) << c.label;
    }
  }
}

TEST_F(PresenceTickTest, InputLockAndIdle) {
  settings_.idle_seconds = 120;
  // First tick: the previous idle time is infinite, so this counts as input.
  auto out = tick(R"({"locked":false,"idle_seconds":3})");
  EXPECT_EQ(d_.input_activity_count, 1U);
  EXPECT_EQ(d_.presence.state, "present");
  EXPECT_EQ(d_.presence.reason, kInputReason);
  EXPECT_EQ(d_.presence_basis, "input");
  EXPECT_TRUE(out.returned && out.changed);
  out = tick(R"({"locked":false,"idle_seconds":4})");
  EXPECT_EQ(d_.input_activity_count, 1U);  // idle grew with the clock: no input
  EXPECT_FALSE(out.changed);               // a steady state wakes nobody

  out = tick(R"({"locked":true,"idle_seconds":5})");
  EXPECT_EQ(d_.presence.state, "locked");
  EXPECT_EQ(d_.presence.reason, kLockedReason);
  EXPECT_EQ(d_.presence_basis, "system_lock");
  EXPECT_TRUE(out.newly_locked && out.went_away && out.locked);
  ASSERT_TRUE(d_.away_since);
  const auto away_since = *d_.away_since;
  out = tick(R"({"locked":true,"idle_seconds":6})");  // the lock persists
  EXPECT_FALSE(out.newly_locked || out.went_away || out.changed);
  EXPECT_EQ(*d_.away_since, away_since);  // set_presence not called again

  // A missing or non-boolean "locked" counts as locked.
  tick(R"({"locked":false,"idle_seconds":0})");
  EXPECT_EQ(d_.presence.state, "present");
  tick(R"({"idle_seconds":0})");
  EXPECT_EQ(d_.presence.state, "locked");
  tick(R"({"locked":"no","idle_seconds":0})");
  EXPECT_EQ(d_.presence.state, "locked");

  // Idle exactly at the limit is idle.
  tick(R"({"locked":false,"idle_seconds":0})");
  out = tick(R"({"locked":false,"idle_seconds":120})", 120);
  EXPECT_EQ(d_.presence.state, "away");
  EXPECT_EQ(d_.presence.reason, kAwayReason);
  EXPECT_EQ(d_.presence_basis, "idle");
  EXPECT_TRUE(out.went_away);
  out = tick(R"({"locked":false,"idle_seconds":121})");
  EXPECT_FALSE(out.changed || out.went_away);

  // An unreadable idle time is infinite: shown as 99999, and idle.
  tick(R"({"locked":false,"idle_seconds":-1})");
  EXPECT_EQ(d_.presence.idle_seconds, 99999.0);
  EXPECT_EQ(d_.presence.state, "away");
}

// No idle time: present while unlocked, with the reason why; the lock still
// holds, and a reading that tells its idle time is read as before.
TEST_F(PresenceTickTest, AnUnknownIdleTimeIsPresentWhileUnlocked) {
  settings_.idle_seconds = 15;
  struct Case {
    const char* label;
    const char* system;
    const char* state;
    const char* basis;
    const char* reason;
  };
  const Case cases[] = {
      {"no display", R"({"locked":false,"idle_seconds":0,"idle_status":"no_display"})", "present", "unlocked",
       kNoDisplayIdleReason},
      {"no reader", R"({"locked":false,"idle_seconds":0,"idle_status":"unsupported"})", "present", "unlocked",
       kNoIdleReason},
      {"locked", R"({"locked":true,"idle_seconds":0,"idle_status":"unsupported"})", "locked", "system_lock",
       kLockedReason},
      {"unlocked again", R"({"locked":false,"idle_seconds":0,"idle_status":"unsupported"})", "present", "unlocked",
       kNoIdleReason},
      {"read, idle", R"({"locked":false,"idle_seconds":20,"idle_status":"available"})", "away", "idle", kAwayReason},
      {"unknown after idle", R"({"locked":false,"idle_seconds":0,"idle_status":"unsupported"})", "present",
       "unlocked", kNoIdleReason},
      {"read, input", R"({"locked":false,"idle_seconds":1,"idle_status":"available"})", "present", "input",
       kInputReason},
  };
  for (const Case& c : cases) {
    tick(c.system, 20);
    EXPECT_EQ(d_.presence.state, c.state) << c.label;
    EXPECT_EQ(d_.presence_basis, c.basis) << c.label;
    EXPECT_EQ(d_.presence.reason, c.reason) << c.label;
    // An idle time the reading does not give is recorded as none (the
    // snapshot's null), not as the zero that stands in its place.
    const bool read = std::string_view(c.system).find("\"available\"") != std::string_view::npos;
    EXPECT_EQ(std::isfinite(d_.presence.idle_seconds), read) << c.label << ": " << d_.presence.idle_seconds;
  }
  tick(R"({"locked":false,"idle_seconds":0,"idle_status":"no_display"})", 20);
  const Value shown = snapshot::presence_status_value(d_.presence);
  ASSERT_NE(shown.find("idle_seconds"), nullptr);
  EXPECT_TRUE(shown.find("idle_seconds")->is_null()) << domain::json::to_text(shown);
  // A zero that was never read is no input.
  const auto inputs = d_.input_activity_count;
  tick(R"({"locked":false,"idle_seconds":0,"idle_status":"no_display"})", 20);
  tick(R"({"locked":false,"idle_seconds":0,"idle_status":"no_display"})", 20);
  EXPECT_EQ(d_.input_activity_count, inputs);
}

// Where no reader gives an idle time (none there, or one that stopped
// answering), the worker waits for an announced change rather than ticking;
// the readings carry a zero then, which is no idle time. A lock, a reading
// that answers, or camera assistance (which waits on a clock) is no such
// case.
TEST_F(PresenceTickTest, OnlyAReadingWithoutAnIdleTimeWaitsForAReader) {
  settings_.idle_seconds = 15;
  struct Case {
    const char* label;
    const char* system;
    bool camera_assist;
    bool missing;
  };
  const Case cases[] = {
      {"no display", R"({"locked":false,"idle_seconds":0,"idle_status":"no_display"})", false, true},
      {"no reader", R"({"locked":false,"idle_seconds":0,"idle_status":"unsupported"})", false, true},
      {"read, input", R"({"locked":false,"idle_seconds":1,"idle_status":"available"})", false, false},
      {"stalled", R"({"locked":false,"idle_seconds":0,"idle_status":"stalled"})", false, true},
      {"read, idle", R"({"locked":false,"idle_seconds":20,"idle_status":"available"})", false, false},
      {"read, zero", R"({"locked":false,"idle_seconds":0,"idle_status":"available"})", false, false},
      {"locked, no reader", R"({"locked":true,"idle_seconds":0,"idle_status":"unsupported"})", false, false},
      {"no reader, camera assistance", R"({"locked":false,"idle_seconds":0,"idle_status":"unsupported"})", true,
       false},
  };
  for (const Case& c : cases) {
    settings_.camera_assist_enabled = c.camera_assist;
    const auto out = tick(c.system, 20);
    EXPECT_EQ(out.reader_missing, c.missing) << c.label;
    EXPECT_FALSE(out.reader_missing && out.steady) << c.label;
  }
}

// A reader that answered and stopped (a compositor killed or stalled) tells
// nothing of the user: the last decision stands, with its reason, until a
// reader answers again or the lock changes; then the unlocked session counts
// as present until a reader answers.
TEST_F(PresenceTickTest, AStalledReaderKeepsTheLastDecisionUntilTheLockChanges) {
  settings_.idle_seconds = 15;
  constexpr const char* kIdle = R"({"locked":false,"idle_seconds":20,"idle_status":"available"})";
  constexpr const char* kInput = R"({"locked":false,"idle_seconds":1,"idle_status":"available"})";
  constexpr const char* kStalled = R"({"locked":false,"idle_seconds":0,"idle_status":"stalled"})";
  constexpr const char* kLockedStalled = R"({"locked":true,"idle_seconds":0,"idle_status":"stalled"})";
  struct Case {
    const char* label;
    const char* system;
    const char* state;
    const char* basis;
    const char* reason;
    bool returned;
  };
  const Case cases[] = {
      {"away", kIdle, "away", "idle", kAwayReason, false},
      {"stalled while away", kStalled, "away", "idle", kIdleStalledReason, false},
      {"still stalled", kStalled, "away", "idle", kIdleStalledReason, false},
      {"answers again, input", kInput, "present", "input", kInputReason, true},
      {"stalled while present", kStalled, "present", "input", kIdleStalledReason, false},
      {"locked", kLockedStalled, "locked", "system_lock", kLockedReason, false},
      {"unlocked, still stalled", kStalled, "present", "unlocked", kNoIdleReason, true},
      {"stalled after the unlock", kStalled, "present", "unlocked", kNoIdleReason, false},
      {"answers, idle", kIdle, "away", "idle", kAwayReason, false},
      {"stalled again", kStalled, "away", "idle", kIdleStalledReason, false},
  };
  for (const Case& c : cases) {
    const auto out = tick(c.system, 20);
    EXPECT_EQ(d_.presence.state, c.state) << c.label;
    EXPECT_EQ(d_.presence_basis, c.basis) << c.label;
    EXPECT_EQ(d_.presence.reason, c.reason) << c.label;
    EXPECT_EQ(out.returned, c.returned) << c.label;
  }
}

// No session of the user followed: still no speech, but the reason names
// the cause; a session found that is locked says locked again.
TEST_F(PresenceTickTest, NoSessionOfTheUserHasAReasonOfItsOwn) {
  tick(R"({"locked":false,"idle_seconds":1,"session_found":true})");
  tick(R"({"locked":true,"idle_seconds":0,"session_found":false})");
  EXPECT_EQ(d_.presence.state, "locked");
  EXPECT_EQ(d_.presence.reason, kNoSessionReason);
  tick(R"({"locked":true,"idle_seconds":0,"session_found":true})");
  EXPECT_EQ(d_.presence.reason, kLockedReason);
  tick(R"({"locked":true,"idle_seconds":0,"session_found":false})");
  EXPECT_EQ(d_.presence.reason, kNoSessionReason);
  EXPECT_EQ(d_.presence_basis, "system_lock");
}

TEST_F(PresenceTickTest, LongAbsenceIsMoreThanAnHour) {
  for (const auto& [absence_ms, long_return] : {std::pair{3'600'000, false}, std::pair{3'600'001, true}}) {
    d_ = DeliveryState();
    worker_ = PresenceWorker{std::numeric_limits<double>::infinity(), clock_};
    tick(R"({"locked":true,"idle_seconds":0})");
    d_.away_since = now_ms_;
    const double seconds = absence_ms / 1000.0;
    auto out = tick(R"({"locked":false,"idle_seconds":0})", seconds);
    ASSERT_TRUE(out.returned);
    EXPECT_EQ(d_.long_absence_return.has_value(), long_return) << absence_ms;
    EXPECT_FALSE(d_.away_since);
    EXPECT_EQ(d_.returned_at, now_ms_);
  }
}

TEST_F(PresenceTickTest, SystemAndDeviceFields) {
  settings_.output_device = "default";
  tick(R"({"locked":false,"idle_seconds":1,"output_muted":true,"camera_busy":1,"focus_status":"off"})");
  EXPECT_TRUE(d_.presence.output_muted);
  EXPECT_FALSE(d_.presence.camera_busy);  // only a JSON true
  EXPECT_EQ(d_.presence.focus_status, "off");
  EXPECT_EQ(d_.presence.microphone_status, "unsupported");
  EXPECT_TRUE(d_.presence.output_speaker_unknown);
  EXPECT_TRUE(d_.presence.output_device_available);

  settings_.output_device = "Headphones";
  settings_.require_headphones = true;
  device_exists_ = false;
  device_kind_ = 0;
  tick(R"({"locked":false,"idle_seconds":1})");
  EXPECT_FALSE(d_.presence.output_device_available);
  EXPECT_FALSE(d_.presence.output_builtin_speaker);
  EXPECT_FALSE(d_.presence.output_speaker_unknown);
  settings_.require_headphones = false;  // without the requirement always available
  tick(R"({"locked":false,"idle_seconds":1})");
  EXPECT_TRUE(d_.presence.output_device_available);
}

// The test core's services, as the service hands them to the worker.
PresenceServices services_of(const std::shared_ptr<core::AppCore>& core) {
  return {core->db,
          {core, &core->settings},
          {core, &core->delivery},
          {core, &core->refresh},
          core->tasks,
          {core, &core->stopping},
          *core,
          [core] { return core::verify_presence_with_camera(core); }};
}

// The scheduler on a core, reading the real session: a private system bus
// with logind's mock and an X server.
class PresenceSchedulerLive : public core::testing::CoreHarness {
 protected:
  static void logind(const std::string& object, const std::string& method_and_args) {
    const std::string command =
        "gdbus call --system -d org.freedesktop.login1 -o " + object + " -m " + method_and_args + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void move_mouse(int x) {
    const std::string command = "xdotool mousemove " + std::to_string(x) + " 1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::shared_ptr<vurn::testing::TestClock> time_ = std::make_shared<vurn::testing::TestClock>();
  // Ticks until the presence state is `wanted` (at most 30 s: on a loaded
  // machine the logind mock, a Python process, can take seconds to answer).
  bool reaches(PresenceWorker& worker, PresenceReadings& readings, std::string_view wanted) {
    for (int i = 0; i < 300; ++i) {
      run(presence_tick(services_of(core_), worker, readings));
      if (delivery().presence.state == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

const std::string kSession = "/org/freedesktop/login1/session/c1";

// This machine's readings, counting the system-state reads.
class CountedReadings final : public PresenceReadings {
 public:
  Value system_state() override {
    ++reads;
    return native_.system_state();
  }
  int output_device_kind(std::string_view device) override { return native_.output_device_kind(device); }
  bool output_device_exists(std::string_view device) override { return native_.output_device_exists(device); }
  Result<std::uint64_t> owner_templates() override { return native_.owner_templates(); }
  bool preview_lease_held() override { return false; }
  void set_sms_code_copy(bool) override {}
  bool arm_idle_alarm(std::uint64_t threshold_ms, std::uint64_t idle_ms) override {
    armed_at_ms = threshold_ms;
    return native_.arm_idle_alarm(threshold_ms, idle_ms);
  }
  // Counts the waits that the session's change ended (a wake or the
  // recheck cancels the wait before the count).
  boost::asio::awaitable<void> system_changed() override {
    co_await native_.system_changed();
    ++changes_seen;
  }
  std::atomic<int> reads{0};
  std::atomic<std::uint64_t> armed_at_ms{0};
  std::atomic<int> changes_seen{0};

 private:
  NativePresenceReadings native_;
};

TEST_F(PresenceSchedulerLive, FollowsLockAndIdleOfTheSession) {
  // The process has one session observer, started once: on the bus that
  // the camera suites share, so that the lock below reaches it whichever
  // suites ran before in this process.
  ASSERT_TRUE(vurn::testing::camera_session_ready()) << "dbus-daemon or python3-dbusmock missing";
  vurn::testing::TestEnvironment env("x");
  ASSERT_TRUE(env.ready()) << "Xvfb missing";
  // The core's time stands still; the idle time is the X server's own.
  clock_ = time_;
  ASSERT_TRUE(open_with());
  NativePresenceReadings readings;
  PresenceWorker worker;

  move_mouse(5);
  ASSERT_TRUE(reaches(worker, readings, "present"));
  EXPECT_EQ(delivery().presence.reason, kInputReason);

  logind(kSession, "org.freedesktop.login1.Session.SetLockedHint true");
  ASSERT_TRUE(reaches(worker, readings, "locked"));
  EXPECT_EQ(delivery().presence.reason, kLockedReason);
  auto backlog = on_db([](storage::sqlite::Connection& c) {
    return storage::db::read_meta(c, storage::db::kBacklogPendingKey);
  });
  ASSERT_TRUE(backlog && *backlog);
  EXPECT_EQ(**backlog, "true");

  logind(kSession, "org.freedesktop.login1.Session.SetLockedHint false");
  move_mouse(9);
  ASSERT_TRUE(reaches(worker, readings, "present"));

  // Two idle seconds without input: away.
  auto set_idle = [](core::AppCore& core) -> boost::asio::awaitable<bool> {
    auto guard = co_await core::await_settings_lock(core.settings);
    if (!guard) co_return false;
    guard->settings->idle_seconds = 2;
    co_return true;
  };
  ASSERT_TRUE(run(set_idle(*core_)));
  ASSERT_TRUE(reaches(worker, readings, "away"));
  EXPECT_EQ(delivery().presence.reason, kAwayReason);

  // The worker itself, in the core's task registry: it sleeps on the X
  // server's idle alarm, so it leaves at the threshold and comes back with
  // input without reading the session every second.
  auto counted = std::make_shared<CountedReadings>();
  core_->tasks->spawn(run_presence_scheduler(services_of(core_), counted));
  const auto reaches_state = [this](std::string_view wanted) {
    return eventually([&] { return delivery().presence.state == wanted; }, std::chrono::seconds(20));
  };
  move_mouse(20);
  EXPECT_TRUE(reaches_state("present"));
  ASSERT_TRUE(reaches_state("away"));
  // It slept on the alarm at the two-second threshold, the alarm woke it,
  // and the reading that sent it away was past the threshold.
  const DeliveryState away = delivery();
  EXPECT_EQ(away.presence.reason, kAwayReason);
  EXPECT_GE(away.presence.idle_seconds, 2.0);
  EXPECT_EQ(counted->armed_at_ms.load(), 2000u);
  EXPECT_GE(counted->changes_seen.load(), 1);

  // While nothing changes, the only timed wake is the recheck, on the
  // workers' grid at most the recheck period on: up to it one reading of
  // the session, at its end.
  ASSERT_TRUE(eventually([&] { return time_->waiting_count() == 2; }));  // the two wakes' waits
  const int before = counted->reads.load();
  const int changes_before = counted->changes_seen.load();
  const auto waited_at = time_->steady_now();
  const auto recheck = runtime::beat_by(waited_at, waited_at + kSteadyRecheck, runtime::kWorkerGrid);
  ASSERT_GT(recheck, waited_at + kSteadyRecheck - runtime::kWorkerGrid);
  ASSERT_LE(recheck, waited_at + kSteadyRecheck);
  time_->advance(std::chrono::duration_cast<std::chrono::milliseconds>(recheck - waited_at) -
                 std::chrono::milliseconds(1));
  const std::uint64_t begun = time_->waits_begun();
  time_->advance(std::chrono::milliseconds(1));
  time_->await_waits(begun + 2);  // the recheck's tick is done and the worker waits again
  // A change the session reports late (the logind mock on a loaded machine)
  // is a reading of its own; no other reading comes besides the recheck's.
  const int read = counted->reads.load() - before;
  const int changed = counted->changes_seen.load() - changes_before;
  EXPECT_GE(read, 1) << "the recheck did not read the session";
  EXPECT_LE(read - changed, 1) << "read the session while nothing changed";
  EXPECT_EQ(delivery().presence.state, "away");

  // Input ends the wait through the session's change, not the recheck.
  const int changes = counted->changes_seen.load();
  move_mouse(30);
  EXPECT_TRUE(reaches_state("present"));
  EXPECT_GT(counted->changes_seen.load(), changes);
  EXPECT_EQ(delivery().presence_basis, "input");
  run(core_->begin_stop());
}

// Without a readable session the state fails closed: locked.
class UnreadableSession final : public PresenceReadings {
 public:
  Value system_state() override { return platform::unavailable_system_state("no bus"); }
  int output_device_kind(std::string_view) override { return 2; }
  bool output_device_exists(std::string_view) override { return true; }
  Result<std::uint64_t> owner_templates() override { return fail("profile unreadable"); }
  bool preview_lease_held() override { return false; }
  void set_sms_code_copy(bool enabled) override { sms_code_copy = enabled; }
  std::optional<bool> sms_code_copy;
};

class PresenceSchedulerCore : public core::testing::CoreHarness {};

TEST_F(PresenceSchedulerCore, AnUnreadableSessionCountsAsLocked) {
  ASSERT_TRUE(open_with());
  UnreadableSession readings;
  PresenceWorker worker;
  auto out = run(presence_tick(services_of(core_), worker, readings));
  EXPECT_TRUE(out.locked && out.newly_locked);
  const DeliveryState d = delivery();
  EXPECT_EQ(d.presence.state, "locked");
  EXPECT_EQ(d.presence.reason, kLockedReason);
  EXPECT_EQ(d.presence.identity_storage_error, "profile unreadable");
  EXPECT_EQ(readings.sms_code_copy, false);
}

// A session the observer learns only when the test says so, as at start:
// until then a reading says "locked" (as the native one does), then present.
class LateSession final : public PresenceReadings {
 public:
  Value system_state() override {
    return session_known() ? state(R"({"locked":false,"idle_seconds":0.5})")
                           : platform::unavailable_system_state("Session state unavailable");
  }
  int output_device_kind(std::string_view) override { return 2; }
  bool output_device_exists(std::string_view) override { return true; }
  Result<std::uint64_t> owner_templates() override { return std::uint64_t{0}; }
  bool preview_lease_held() override { return false; }
  void set_sms_code_copy(bool) override {}
  bool session_known() override { return known; }
  std::atomic<bool> known{false};
};

class LateSessionTest : public PresenceSchedulerCore {
 protected:
  void SetUp() override {
    clock_ = time_;
    PresenceSchedulerCore::SetUp();
  }
  std::shared_ptr<vurn::testing::TestClock> time_ = std::make_shared<vurn::testing::TestClock>();
};

TEST_F(LateSessionTest, UntilTheSessionIsLearntPresenceStaysUnknown) {
  ASSERT_TRUE(open_with());
  auto readings = std::make_shared<LateSession>();
  core_->tasks->spawn(run_presence_scheduler(services_of(core_), readings));
  const auto shown = [this] { return delivery().presence.state.text() + "/" + delivery().presence.reason; };
  // The worker looks for the session at each poll; the state stays unknown.
  time_->await_waits(1);
  for (int poll = 1; poll <= 5; ++poll) {
    EXPECT_EQ(shown(), "unknown/等待身份核验") << poll;
    const std::uint64_t begun = time_->waits_begun();
    time_->advance(std::chrono::duration_cast<std::chrono::milliseconds>(kSessionKnownPoll));
    time_->await_waits(begun + 1);
  }
  EXPECT_EQ(shown(), "unknown/等待身份核验");
  readings->known = true;
  time_->advance(std::chrono::duration_cast<std::chrono::milliseconds>(kSessionKnownPoll));
  EXPECT_TRUE(eventually([&] { return delivery().presence.state == "present"; }));
  EXPECT_EQ(delivery().presence_basis, "input");
  run(core_->begin_stop());
}

TEST_F(PresenceSchedulerCore, ALockStopsThePlayingAudio) {
  ASSERT_TRUE(open_with());
  UnreadableSession readings;
  PresenceWorker worker;
  ASSERT_TRUE(core_->audio.play_bytes(playback::silence_wav(5000), std::nullopt, 1.0F));
  ASSERT_TRUE(core_->audio.play(false));
  ASSERT_EQ(sound_->with([](auto& s) { return s.players_alive; }), 1);
  run(presence_tick(services_of(core_), worker, readings));  // newly locked
  bool stopped = false;
  for (int i = 0; i < 100 && !stopped; ++i) {
    stopped = sound_->with([](auto& s) { return s.players_alive == 0; });
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace vurn::app::scheduler
