/*
 * Pins down which reason holds a job back when several apply at once, for speech and for captions,
 * and how error texts map to log categories. Most tests start from a World in which nothing
 * blocks, change some settings, state or job fields, and compare the reason as text. The general
 * gate looks at settings and state; the hold adds checks on the job and its source's config, and
 * the overrides tell when a job goes out by an exception. No test reads a real clock, since the
 * time is passed in.
 */
#include "app/scheduler/delivery_gate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "domain/json/record.h"

namespace vurn::app::scheduler {
namespace {

using core::DeliveryState;
using domain::json::Value;
using domain::model::Job;
using domain::model::Settings;

constexpr std::int64_t kNow = 1'700'000'000'000;

// The two halves of the time are independent: temporary mutes compare against the fixed kNow,
// quiet hours against hhmm. A test can therefore move the time of day without touching kNow, and
// the machine's time zone plays no part.
GateTime at(std::string hhmm) { return GateTime{kNow, std::move(hhmm)}; }

// A present user with nothing in the way.
struct World {
  Settings s;
  DeliveryState d;
  Job job;
  Value config = *domain::json::parse(R"({"vip_bypass_quiet":true})");
  GateTime now = at("12:00");
  // The job passes the hold as it stands: its "zh" output language suits the default settings, and
  // its normal priority keeps the VIP bypass in config from applying until a test makes the job
  // urgent.
  World() {
    d.presence.state = "present";
    d.presence.reason = "";
    job.id = "j1";
    job.kind = "event";
    job.priority = "normal";
    job.output_language = "zh";
    job.text = "hello";
  }
};

// Turns "no reason" into "-", so that a table row can expect it and a failure prints it, distinct
// from a reason that is an empty string.
std::string text(const Reason& r) { return r ? *r : std::string("-"); }

TEST(DeliveryGateTest, GeneralGateInItsOrder) {
  // Each row adds one more obstacle; the answer is the first in the order.
  using Change = std::function<void(World&)>;
  // The rows run from the check that ranks last to the one that ranks first, and their changes
  // pile up in one World. After the second row the user is away and the speaker is unknown, and
  // the speaker is named. Swapping two rows, or adding one out of rank, makes the comparison fail.
  const std::pair<Change, const char*> rows[] = {
      {[](World& w) { w.d.presence.state = "away"; w.d.presence.reason = "键鼠已空闲，等待你回来"; }, "键鼠已空闲，等待你回来"},
      {[](World& w) { w.s.require_headphones = true; w.d.presence.output_speaker_unknown = true; },
       "无法确认当前音频输出是否为耳机，等待接入耳机后播报"},
      {[](World& w) { w.d.presence.output_builtin_speaker = true; }, "当前为本机外放扬声器，等待接入耳机后播报"},
      {[](World& w) { w.s.output_device = "Headphones"; w.d.presence.output_device_available = false; },
       "指定音频设备未连接，等待接入耳机后播报"},
      {[](World& w) { w.s.respect_system_focus = true; w.d.presence.focus_active = true; }, "系统专注模式已开启，消息继续积累"},
      {[](World& w) { w.s.calendar_enabled = true; w.d.presence.calendar_busy = true; }, "日历日程进行中，会议保护中"},
      {[](World& w) { w.d.presence.camera_busy = true; }, "摄像头正在被其他应用使用，会议保护中"},
      {[](World& w) { w.d.presence.microphone_busy = true; }, "麦克风正在使用，会议保护中"},
      {[](World& w) { w.s.quiet_schedule_enabled = true; w.s.quiet_start = "11:00"; w.s.quiet_end = "13:00"; },
       "勿扰时段，消息继续积累"},
      {[](World& w) { w.s.presence_enabled = false; }, "自动播报未开启，可手动播放"},
      {[](World& w) { w.d.paused = true; }, "手动暂停"},
      {[](World& w) { w.s.muted_until = kNow + 1; }, "已临时静音，消息继续积累"},
      {[](World& w) { w.s.muted = true; }, "已静音，消息继续积累"},
      {[](World& w) { w.s.speech.volume = 0.0F; }, "系统或播报音量已静音，等待恢复声音"},
      {[](World& w) { w.d.presence.locked = true; }, "电脑已锁屏或休眠"},
      {[](World& w) { w.d.presence.reason = kNoSessionReason; }, "没有找到你的桌面会话"},
  };
  World w;
  // Shows that the World starts unblocked; otherwise the first row could pass because of an
  // obstacle that was there already.
  EXPECT_FALSE(delivery_block_reason(w.s, w.d, false, w.now));
  EXPECT_FALSE(delivery_hold_reason(w.s, w.d, w.job, w.config, w.now));
  for (const auto& [change, expected] : rows) {
    change(w);
    EXPECT_EQ(text(delivery_block_reason(w.s, w.d, false, w.now)), expected);
    EXPECT_EQ(text(delivery_hold_reason(w.s, w.d, w.job, w.config, w.now)), expected);
  }
  // The hold adds its own checks before all of these.
  w.job.output_language = "en";
  // All the obstacles of the table are still set here. The language check outranks them, the
  // caption-only mark outranks the language, and stopping outranks both, so these three steps must
  // stay in this order.
  EXPECT_EQ(text(delivery_hold_reason(w.s, w.d, w.job, w.config, w.now)), "摘要语言或整理状态已改变，等待重新整理");
  w.job.caption_only = true;
  EXPECT_EQ(text(delivery_hold_reason(w.s, w.d, w.job, w.config, w.now)), "仅通过字幕显示");
  w.d.stopping = true;
  EXPECT_EQ(text(delivery_hold_reason(w.s, w.d, w.job, w.config, w.now)), "后台正在停止");
}

// Until the calendar step has read the feed (the state still says
// "disabled"), a meeting may be running: the guard holds.
TEST(DeliveryGateTest, TheCalendarGuardHoldsUntilTheFeedWasRead) {
  struct Case {
    bool enabled;
    bool guard;
    const char* status;
    bool busy;
    const char* expected;
  };
  // "disabled" holds even with busy false, while "error" and "not_configured" let speech go on, so
  // a feed that cannot be read does not silence it for good. With either the calendar or its guard
  // switched off, even a busy calendar holds nothing.
  const Case cases[] = {
      {true, true, "disabled", false, "日历日程进行中，会议保护中"},  // not read since start
      {true, true, "authorized", true, "日历日程进行中，会议保护中"},
      {true, true, "authorized", false, "-"},
      {true, true, "error", false, "-"},
      {true, true, "not_configured", false, "-"},
      {true, false, "disabled", true, "-"},
      {false, true, "disabled", true, "-"},
  };
  for (const Case& c : cases) {
    World w;
    w.s.calendar_enabled = c.enabled;
    w.s.calendar_meeting_guard = c.guard;
    w.d.presence.calendar_status = c.status;
    w.d.presence.calendar_busy = c.busy;
    SCOPED_TRACE(std::string(c.status) + (c.enabled ? " enabled" : "") + (c.guard ? " guard" : ""));
    EXPECT_EQ(text(delivery_block_reason(w.s, w.d, false, w.now)), c.expected);
    EXPECT_EQ(text(delivery_hold_reason(w.s, w.d, w.job, w.config, w.now)), c.expected);
  }
}

TEST(DeliveryGateTest, QuietHoursAndTemporaryMute) {
  struct Case {
    const char* start;
    const char* end;
    const char* now;
    bool quiet;
  } cases[] = {
      {"23:00", "08:00", "23:00", true},  {"23:00", "08:00", "07:59", true},
      {"23:00", "08:00", "08:00", false}, {"23:00", "08:00", "22:59", false},
      {"09:00", "17:00", "09:00", true},  {"09:00", "17:00", "16:59", true},
      {"09:00", "17:00", "17:00", false}, {"10:00", "10:00", "10:00", false},
  };
  for (const Case& c : cases) {
    Settings s;
    s.quiet_schedule_enabled = true;
    s.quiet_start = c.start;
    s.quiet_end = c.end;
    EXPECT_EQ(in_quiet_hours(s, at(c.now)), c.quiet) << c.start << "-" << c.end << " at " << c.now;
    s.quiet_schedule_enabled = false;
    EXPECT_FALSE(in_quiet_hours(s, at(c.now)));
  }
  World w;
  // The end of a mute is exclusive too: kNow no longer blocks, while kNow + 1 does in the order
  // test above.
  w.s.muted_until = kNow;  // ends this millisecond
  EXPECT_FALSE(delivery_block_reason(w.s, w.d, false, w.now));
  w.s.speech.volume = 0.01F;
  EXPECT_FALSE(delivery_block_reason(w.s, w.d, false, w.now));
}

TEST(DeliveryGateTest, VipBypassPassesQuietHoursOnly) {
  World w;
  w.s.quiet_schedule_enabled = true;
  w.s.quiet_start = "11:00";
  w.s.quiet_end = "13:00";
  EXPECT_EQ(text(delivery_hold_reason(w.s, w.d, w.job, w.config, w.now)), "勿扰时段，消息继续积累");
  // The bypass needs both halves, an urgent job and the flag in the config: the same config did
  // not help the normal job one step earlier.
  w.job.priority = "urgent";
  EXPECT_FALSE(delivery_hold_reason(w.s, w.d, w.job, w.config, w.now));
  EXPECT_TRUE(delivery_override(w.s, w.d, w.job, w.config, w.now));
  EXPECT_TRUE(summary_override(w.s, w.d, w.job, w.config, w.now));
  // Only a JSON true switches the bypass on. The string "true", the number 1 and a config that is
  // no object at all leave the urgent job held.
  for (const char* config : {R"({"vip_bypass_quiet":"true"})", R"({"vip_bypass_quiet":1})", "[]"}) {
    const Value other = *domain::json::parse(config);
    EXPECT_EQ(text(delivery_hold_reason(w.s, w.d, w.job, other, w.now)), "勿扰时段，消息继续积累") << config;
    EXPECT_FALSE(delivery_override(w.s, w.d, w.job, other, w.now)) << config;
  }
  w.s.muted = true;  // the bypass passes nothing else
  EXPECT_EQ(text(delivery_hold_reason(w.s, w.d, w.job, w.config, w.now)), "已静音，消息继续积累");
  w.s.muted = false;
  // The override reports that an exception is being used, not that the job may have one: the job
  // is still urgent and the flag still set, yet the answer is false.
  w.s.quiet_schedule_enabled = false;  // nothing in the way: no override needed
  EXPECT_FALSE(delivery_override(w.s, w.d, w.job, w.config, w.now));
}

TEST(DeliveryGateTest, JobKindsReplaysAndRequests) {
  World w;
  w.job.kind = "mail_review";
  w.job.text = std::string(1200, 'a');
  EXPECT_FALSE(delivery_hold_reason(w.s, w.d, w.job, w.config, w.now));
  // 1200 characters is the longest review that passes. One more is held, and so is a text of
  // blanks alone, with the same message.
  for (std::string bad : {std::string(1201, 'a'), std::string("  ")}) {
    w.job.text = bad;
    EXPECT_EQ(text(delivery_hold_reason(w.s, w.d, w.job, w.config, w.now)), "旧汇总过长，请重新检查范围并整理");
  }
  w.job.kind = "reminder";
  // A reminder may have no language at all, but one that is set has to match, so "en" is held as
  // for the other kinds.
  w.job.output_language = "";
  w.job.text = "t";
  EXPECT_FALSE(delivery_hold_reason(w.s, w.d, w.job, w.config, w.now));
  w.job.output_language = "en";
  EXPECT_EQ(text(delivery_hold_reason(w.s, w.d, w.job, w.config, w.now)), "摘要语言或整理状态已改变，等待重新整理");

  w.job.output_language = "zh";
  w.job.replay_of = "j0";
  // Being in the released set is not enough for a replay. It goes out once play_request names it,
  // and that request also carries it past the "away" set below.
  w.d.released_jobs.insert("j1");
  EXPECT_EQ(text(delivery_hold_reason(w.s, w.d, w.job, w.config, w.now)), "重播等待手动继续");
  w.d.play_request = "j1";
  w.d.presence.state = "away";
  EXPECT_FALSE(delivery_hold_reason(w.s, w.d, w.job, w.config, w.now));  // requested: goes past presence

  // "stopping" with its lock reads as locked to the general gate.
  World stop;
  stop.d.stopping = true;
  stop.d.presence.locked = true;
  stop.d.presence.state = "stopping";
  EXPECT_EQ(text(delivery_block_reason(stop.s, stop.d, false, stop.now)), "电脑已锁屏或休眠");
  EXPECT_EQ(text(delivery_hold_reason(stop.s, stop.d, stop.job, stop.config, stop.now)), "后台正在停止");
}

TEST(DeliveryGateTest, Captions) {
  World w;
  EXPECT_FALSE(caption_block_reason(w.s, w.d, w.job, w.now));
  // From here the obstacles pile up, each outranking those before it, so the order of the steps
  // matters. The kind "caption_test" is exempt from the manual wait, but not from the checks that
  // follow.
  w.s.presence_enabled = false;
  EXPECT_EQ(text(caption_block_reason(w.s, w.d, w.job, w.now)), "等待手动显示字幕");
  w.job.kind = "caption_test";
  EXPECT_FALSE(caption_block_reason(w.s, w.d, w.job, w.now));
  w.d.presence.state = "away";
  w.d.presence.reason = "键鼠已空闲，等待你回来";
  EXPECT_EQ(text(caption_block_reason(w.s, w.d, w.job, w.now)), "键鼠已空闲，等待你回来");
  w.s.respect_system_focus = true;
  w.d.presence.focus_active = true;
  EXPECT_EQ(text(caption_block_reason(w.s, w.d, w.job, w.now)), "勿扰期间暂缓显示字幕");
  w.s.caption_mode = "off";
  EXPECT_EQ(text(caption_block_reason(w.s, w.d, w.job, w.now)), "字幕已关闭，等待重新开启");
  w.d.paused = true;
  EXPECT_EQ(text(caption_block_reason(w.s, w.d, w.job, w.now)), "手动暂停");
  // Stopping alone gives the lock's text here, with presence.locked never set; the speech hold has
  // a text of its own for it.
  w.d.stopping = true;
  EXPECT_EQ(text(caption_block_reason(w.s, w.d, w.job, w.now)), "电脑已锁屏或休眠");

  struct Case {
    const char* mode;
    bool billing;
    std::function<void(World&)> change;
    const char* expected;
  } cases[] = {
      {"off", true, [](World&) {}, "-"},
      {"billing_fallback_only", true, [](World&) {}, "语音余额或额度不足，已切换为纯字幕显示"},
      {"billing_fallback_only", false, [](World& x) { x.s.muted = true; }, "-"},
      {"only", false, [](World&) {}, "纯字幕模式"},
      {"always", false, [](World&) {}, "-"},
      {"always", false, [](World& x) { x.d.muted = true; }, "当前静音，已切换为纯字幕显示"},
      {"when_muted_or_unavailable", false, [](World& x) { x.s.speech.volume = 0; }, "当前静音，已切换为纯字幕显示"},
      {"when_muted_or_unavailable", false, [](World& x) { x.d.presence.microphone_busy = true; },
       "当前静音或处于防打扰保护，已切换为纯字幕显示"},
      {"when_muted_or_unavailable", false, [](World&) {}, "-"},
      {"only", false, [](World& x) { x.d.presence.state = "away"; }, "-"},  // the user must be present
  };
  // Each row gets a fresh World, so these rows do not build on each other and can be reordered.
  for (const Case& c : cases) {
    World x;
    x.s.caption_mode = c.mode;
    c.change(x);
    EXPECT_EQ(text(caption_fallback_reason(x.s, x.d, c.billing, x.now)), c.expected) << c.mode;
  }
  // Caption-only mode holds speech while the fallback shows captions.
  World only;
  only.s.caption_mode = "only";
  EXPECT_EQ(text(delivery_hold_reason(only.s, only.d, only.job, only.config, only.now)), "仅通过字幕显示");
  // The override is true for a job of normal priority, so it covers caption-only mode as well as
  // the VIP bypass.
  EXPECT_TRUE(delivery_override(only.s, only.d, only.job, only.config, only.now));
}

TEST(ErrorCategoryTest, FirstRowWins) {
  struct Case {
    const char* text;
    const char* category;
  } cases[] = {
      {"Request TIMED OUT", "timeout"},    {"tls handshake timeout", "timeout"},
      {"bad certificate", "tls"},          {"HTTP 401", "authentication"},
      {"permission denied", "permission"}, {"数据库已停止", "storage"},
      {"SQLite busy", "storage"},          {"配置无效", "configuration"},
      {"", "redacted_error"},              {"the server said: hello", "redacted_error"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_category(c.text), c.category) << c.text;
}

}  // namespace
}  // namespace vurn::app::scheduler
