/*
 * Decides by ordered checks in which the first one that applies supplies the wait sentence, so the
 * order of the checks also sets which reason is shown. The general gate has two halves: sound and
 * pause, then the user's situation. delivery_hold_reason puts the job's own checks before them and
 * lets a requested or released job pass between the halves. Captions have a gate of their own, and
 * caption_fallback_reason tells when they replace speech. The two override functions combine these
 * answers, taking a filled Reason as "blocked" from the gates but as "go ahead in captions" from
 * the fallback.
 */
#include "app/scheduler/delivery_gate.h"

#include <cstdio>

#include "domain/content/utf8_text.h"
#include "platform/clock/local_time.h"
#include "platform/log/log_field.h"

namespace vurn::app::scheduler {
namespace {

using core::DeliveryState;
using domain::model::CaptionMode;
using domain::model::Job;
using domain::model::JobKind;
using domain::model::Settings;
using domain::model::UserPresence;

constexpr const char* kVolumeMuted = "系统或播报音量已静音，等待恢复声音";
constexpr const char* kMuted = "已静音，消息继续积累";
constexpr const char* kTemporaryMute = "已临时静音，消息继续积累";
constexpr const char* kPaused = "手动暂停";
constexpr const char* kAutoSpeakOff = "自动播报未开启，可手动播放";
constexpr const char* kQuietHours = "勿扰时段，消息继续积累";
constexpr const char* kMicrophone = "麦克风正在使用，会议保护中";
constexpr const char* kCamera = "摄像头正在被其他应用使用，会议保护中";
constexpr const char* kCalendar = "日历日程进行中，会议保护中";
constexpr const char* kFocus = "系统专注模式已开启，消息继续积累";
constexpr const char* kDeviceMissing = "指定音频设备未连接，等待接入耳机后播报";
constexpr const char* kBuiltinSpeaker = "当前为本机外放扬声器，等待接入耳机后播报";
constexpr const char* kUnknownOutput = "无法确认当前音频输出是否为耳机，等待接入耳机后播报";
constexpr const char* kStopping = "后台正在停止";
constexpr const char* kCaptionOnly = "仅通过字幕显示";
constexpr const char* kDigestTooLong = "旧汇总过长，请重新检查范围并整理";
constexpr const char* kLanguageChanged = "摘要语言或整理状态已改变，等待重新整理";
constexpr const char* kReplayWaits = "重播等待手动继续";
constexpr const char* kCaptionWaits = "等待手动显示字幕";
constexpr const char* kCaptionQuiet = "勿扰期间暂缓显示字幕";
constexpr const char* kCaptionsOff = "字幕已关闭，等待重新开启";

constexpr std::size_t kMailReviewLimit = 1200;
constexpr core::CalendarStatus kCalendarUnread = core::CalendarStatus::disabled;

Reason reason(const char* text) { return std::string(text); }

// The wait of a "locked" presence: the lock, or no session of the user.
Reason locked_reason(const DeliveryState& d) {
  // A presence reason other than the missing session is replaced by the lock sentence, so a locked
  // presence yields one of two fixed texts.
  return reason(d.presence.reason == kNoSessionReason ? kNoSessionReason : kLockedReason);
}

bool volume_off(const Settings& s, const DeliveryState& d) {
  return d.presence.output_muted || s.speech.volume <= 0.0F;
}

// The first checks of the general gate: lock, sound, mute and pause.
Reason sound_and_pause_reason(const Settings& s, const DeliveryState& d, const GateTime& now) {
  // Lock comes first, so a locked and muted computer reports the lock. These checks also bind a
  // job the user asked to play, because delivery_hold_reason runs them before it looks at the
  // request.
  if (d.presence.locked) return locked_reason(d);
  if (volume_off(s, d)) return reason(kVolumeMuted);
  if (d.muted || s.muted) return reason(kMuted);
  // The end is exclusive: with muted_until at 5000, a now_ms of 4999 still waits and 5000 does
  // not.
  if (s.muted_until && now.now_ms < *s.muted_until) return reason(kTemporaryMute);
  if (d.paused) return reason(kPaused);
  return std::nullopt;
}

// Each of the four guards needs its own setting as well as the busy signal. They are separate
// functions because the caption gate asks the focus guard alone, while the fallback treats focus
// as a stop and the other three as grounds for captions.
bool microphone_guard(const Settings& s, const DeliveryState& d) {
  return s.pause_during_meetings && d.presence.microphone_busy;
}
bool camera_guard(const Settings& s, const DeliveryState& d) { return s.pause_during_camera && d.presence.camera_busy; }
// The calendar state reads "disabled" until the calendar step has read the
// feed since the calendar was turned on (at start, too): a meeting may be
// running that it does not show yet, so the guard holds until then.
bool calendar_guard(const Settings& s, const DeliveryState& d) {
  if (!s.calendar_enabled || !s.calendar_meeting_guard) return false;
  return d.presence.calendar_busy || d.presence.calendar_status == kCalendarUnread;
}
bool focus_guard(const Settings& s, const DeliveryState& d) { return s.respect_system_focus && d.presence.focus_active; }

// The rest of the general gate: the user's situation.
Reason situation_reason(const Settings& s, const DeliveryState& d, bool vip_bypass, const GateTime& now) {
  if (!s.presence_enabled) return reason(kAutoSpeakOff);
  // The bypass lifts quiet hours and nothing else: an urgent job still waits for a busy
  // microphone, a meeting or missing headphones.
  if (!vip_bypass && in_quiet_hours(s, now)) return reason(kQuietHours);
  if (microphone_guard(s, d)) return reason(kMicrophone);
  if (camera_guard(s, d)) return reason(kCamera);
  if (calendar_guard(s, d)) return reason(kCalendar);
  if (focus_guard(s, d)) return reason(kFocus);
  if (auto headphones = headphones_block_reason(s, d)) return headphones;
  return presence_block_reason(d);
}

}  // namespace

bool job_language_matches(const Settings& s, const Job& job) {
  // The mode can be absent or hold a value that is not recognised. Both give nullopt here and do
  // not count against the job, so the language alone then decides.
  const auto mode = job.summary_mode ? job.summary_mode->value() : std::nullopt;
  const bool rearranged = mode && traits_of(*mode).unsummarised;
  return job.output_language == s.output_language && !rearranged;
}

bool language_checked(const Job& job) {
  return !(domain::model::has_own_text(job.kind) && job.output_language.empty());
}

// When the local time cannot be had, local_hhmm stays empty while now_ms is still set. The
// two-digit padding matters, as in_quiet_hours compares these texts character by character.
GateTime GateTime::at(std::int64_t now_ms) {
  GateTime now;
  now.now_ms = now_ms;
  if (auto local = platform::local_date_time(now.now_ms)) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", local->hour, local->minute);
    now.local_hhmm = text;
  }
  return now;
}

bool has_vip_bypass(const Job& job, const domain::json::Value& source_config) {
  if (job.priority != domain::model::Priority::urgent) return false;
  const domain::json::Value* flag = source_config.find("vip_bypass_quiet");
  // A missing key or a value of another type, such as 1 or "true", means no bypass.
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

bool in_quiet_hours(const Settings& s, const GateTime& now) {
  // Equal start and end mean an empty window, not a whole day.
  if (!s.quiet_schedule_enabled || s.quiet_start == s.quiet_end) return false;
  const std::string& t = now.local_hhmm;
  if (s.quiet_start < s.quiet_end) return s.quiet_start <= t && t < s.quiet_end;
  // The window runs over midnight, so either side of it is enough. With 22:00 to 07:00, 23:30
  // passes the first test and 06:59 the second, while 07:00 passes neither because the end is
  // exclusive.
  return t >= s.quiet_start || t < s.quiet_end;
}

Reason delivery_block_reason(const Settings& s, const DeliveryState& d, bool vip_bypass, const GateTime& now) {
  if (auto blocked = sound_and_pause_reason(s, d, now)) return blocked;
  return situation_reason(s, d, vip_bypass, now);
}

Reason headphones_block_reason(const Settings& s, const DeliveryState& d) {
  if (!s.require_headphones) return std::nullopt;
  // The chosen device is tested before the kind of output, so an unplugged headset is reported as
  // missing. The "default" choice names no device and goes straight to the speaker tests.
  if (s.output_device != "default" && !d.presence.output_device_available) return reason(kDeviceMissing);
  if (d.presence.output_builtin_speaker) return reason(kBuiltinSpeaker);
  if (d.presence.output_speaker_unknown) return reason(kUnknownOutput);
  return std::nullopt;
}

Reason presence_block_reason(const DeliveryState& d) {
  if (d.presence.state == UserPresence::present) return std::nullopt;
  return d.presence.reason;
}

Reason delivery_hold_reason(const Settings& s, const DeliveryState& d, const Job& job,
                            const domain::json::Value& source_config, const GateTime& now) {
  // Stopping and caption-only come first because no request or release may get round them; the
  // digest and language checks below bind a requested job in the same way.
  if (d.stopping) return reason(kStopping);
  if (s.caption_mode == CaptionMode::only || job.caption_only) return reason(kCaptionOnly);
  if (job.kind == JobKind::mail_review) {
    // The length is counted in characters, not bytes, which matters for Chinese text: 1200
    // characters pass and 1201 do not. A blank review is held with the same sentence.
    const std::size_t length = domain::content::char_count(job.text);
    if (domain::content::trim(job.text).empty() || length > kMailReviewLimit) return reason(kDigestTooLong);
  }
  if (language_checked(job) && !job_language_matches(s, job)) return reason(kLanguageChanged);
  if (auto blocked = sound_and_pause_reason(s, d, now)) return blocked;
  // From here on the order decides who skips the situation checks. A play request does, even for a
  // replay; a release does too, but a replay is stopped before its release is looked at and so
  // needs the request.
  if (d.play_request == job.id) return std::nullopt;
  if (job.replay_of) return reason(kReplayWaits);
  if (d.released_jobs.contains(job.id)) return std::nullopt;
  return situation_reason(s, d, has_vip_bypass(job, source_config), now);
}

Reason caption_block_reason(const Settings& s, const DeliveryState& d, const Job& job, const GateTime& now) {
  if (d.stopping) return reason(kLockedReason);
  if (d.presence.locked) return locked_reason(d);
  // Mute and volume are not asked here, since a caption makes no sound. Quiet hours are asked
  // without the urgent bypass that speech has.
  if (d.paused) return reason(kPaused);
  if (s.caption_mode == CaptionMode::off) return reason(kCaptionsOff);
  if (in_quiet_hours(s, now) || focus_guard(s, d)) return reason(kCaptionQuiet);
  if (d.presence.state != UserPresence::present) return d.presence.reason;
  // A caption test needs no request or release, but it has already had to pass the checks above.
  if (job.kind == JobKind::caption_test) return std::nullopt;
  if (d.play_request == job.id || d.released_jobs.contains(job.id) || (s.presence_enabled && !job.replay_of)) {
    return std::nullopt;
  }
  return reason(kCaptionWaits);
}

Reason caption_fallback_reason(const Settings& s, const DeliveryState& d, bool billing_blocked, const GateTime& now) {
  // These conditions hold captions back as well, so there is nothing to fall back to. The caller
  // then keeps the speech gate's answer.
  if (s.caption_mode == CaptionMode::off || d.stopping || d.presence.locked || d.paused || !s.presence_enabled ||
      in_quiet_hours(s, now) || focus_guard(s, d) || d.presence.state != UserPresence::present) {
    return std::nullopt;
  }
  // Tested before the mode, so blocked billing leads to captions in each mode except off,
  // including billing_fallback_only, which otherwise gives nullopt below.
  if (billing_blocked) return reason("语音余额或额度不足，已切换为纯字幕显示");
  const auto mode = s.caption_mode.value();
  if (!mode) return std::nullopt;
  switch (*mode) {
    case CaptionMode::off:
    case CaptionMode::billing_fallback_only: return std::nullopt;
    case CaptionMode::only: return reason("纯字幕模式");
    case CaptionMode::always:
      return speech_silenced(s, d, now) ? reason("当前静音，已切换为纯字幕显示") : std::nullopt;
    case CaptionMode::when_muted_or_unavailable:
      if (speech_silenced(s, d, now)) return reason("当前静音，已切换为纯字幕显示");
      if (microphone_guard(s, d) || camera_guard(s, d) || calendar_guard(s, d) || headphones_block_reason(s, d)) {
        return reason("当前静音或处于防打扰保护，已切换为纯字幕显示");
      }
      return std::nullopt;
  }
  return std::nullopt;
}

bool speech_silenced(const Settings& s, const DeliveryState& d, const GateTime& now) {
  return d.is_muted(s, now.now_ms) || volume_off(s, d);
}

bool delivery_override(const Settings& s, const DeliveryState& d, const Job& job,
                       const domain::json::Value& source_config, const GateTime& now) {
  if (d.play_request == job.id) return true;
  const bool billing = d.tts_billing_blocked.has_value();
  if (caption_fallback_reason(s, d, billing, now)) {
    // A fallback counts only if speech is really held, or billing blocks it. For example, mode
    // always with the sound muted gives a fallback, the hold reason is the mute, and the result is
    // true.
    if (billing || delivery_hold_reason(s, d, job, source_config, now)) return true;
  }
  if (has_vip_bypass(job, source_config)) {
    // With nothing blocking, the urgent job needs no override. At 23:00 in quiet hours the first
    // test finds a block, the hold check with the bypass finds none, and the job goes ahead.
    if (!delivery_block_reason(s, d, false, now)) return false;
    return !delivery_hold_reason(s, d, job, source_config, now);
  }
  return false;
}

bool summary_override(const Settings& s, const DeliveryState& d, const Job& job,
                      const domain::json::Value& source_config, const GateTime& now) {
  if (d.play_request == job.id) return true;
  // delivery_block_reason does not look at stopping, so it has to be tested here. Unlike
  // delivery_override, the job's own checks for language, length and replay play no part in this
  // decision.
  if (d.stopping) return false;
  if (caption_fallback_reason(s, d, d.tts_billing_blocked.has_value(), now)) return true;
  if (has_vip_bypass(job, source_config)) {
    if (!delivery_block_reason(s, d, false, now)) return false;
    return !delivery_block_reason(s, d, true, now);
  }
  return false;
}

std::string worker_failure_line(std::string_view event, std::string_view error_text) {
  return std::string(event) + platform::log_field("category", error_category(error_text));
}

}  // namespace vurn::app::scheduler
