#pragma once
// The last stage of a delivery pass for a job that may be spoken now: its
// speech parts are prepared, the job is claimed, the audio of one part is
// found (cache, running prefetch) or synthesised, loaded, checked once more
// against fresh data and started. One part per call; active playback puts
// the job back in the queue for the next one.

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/core/delivery/delivery_state.h"
#include "app/playback/action_context.h"
#include "app/scheduler/delivery_services.h"
#include "domain/error.h"
#include "domain/model/job.h"
#include "domain/model/settings.h"
#include "domain/model/source.h"
#include "runtime/async_guarded.h"

namespace vurn::app::scheduler {

inline constexpr const char* kNothingToSpeakText = "没有可播报文本";
inline constexpr const char* kSpeechSettingsChangedText = "语音设置或凭据已更新，等待重新准备";
inline constexpr const char* kSpeechCredentialsChangedText = "语音凭据已更新，等待重新合成";
inline constexpr const char* kSystemVoiceCaptionNotice = "系统语音不可用，已切换为字幕";
inline constexpr const char* kContentChangedText = "播报内容已更新，等待重新准备";
inline constexpr const char* kOutputMutedText = "系统或播报音量已静音，等待恢复声音";
inline constexpr const char* kSessionLockedText = "电脑已锁屏或休眠";
inline constexpr const char* kConditionsChangedText = "播放条件已改变";

using DeliveryAccess = runtime::AsyncGuarded<core::DeliveryState>::Access;

// The key of the speech input: voice settings, text, language and the
// speech credential's fingerprint.
std::string speech_text_key(const domain::model::Settings& settings, std::string_view text,
                            std::string_view fingerprint);
// The return greeting with the trimmed salutation.
std::string welcome_greeting(const domain::model::Settings& settings);

// Takes over the delivery mutex held by the pass. False when nothing was
// started and the pass may try its next candidate; true once the player or
// the job was touched; a storage error ends the pass.
boost::asio::awaitable<Result<bool>> start_job_speech(const DeliveryServices& services, DeliveryAccess state,
                                                      domain::model::Settings settings, domain::model::Job job,
                                                      domain::model::Source source, std::string fingerprint,
                                                      playback::ActionContext context);

}  // namespace vurn::app::scheduler
