#pragma once
// The voice preview: one short greeting spoken with the current speech
// settings (as they are, with the voice of a language, or on a MiniMax site)
// on an audio worker of its own, never the delivery player. At most one
// preview plays: a new one replaces it, and "stop" with its id ends it. A
// preview that played to its end records its speech configuration as tested
// and the sample as heard.
//
//   PreviewServices services{core.delivery, core.settings, core.db, core.stopping, core.audio_output};
//   auto done = co_await run_voice_preview(services, caller, "lang_en", id);  // "completed"
//   co_await run_voice_preview(services, caller, "stop", id);                 // "stopped"
//
// The request that started a preview stays open until it ends; the
// preview's audio commands run on the blocking pool.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/playback/audio_output.h"
#include "control/request_handler.h"
#include "domain/error.h"
#include "platform/system_state.h"
#include "storage/database/database.h"

namespace vurn::app::core {
class DeliveryService;
class SettingsService;
}  // namespace vurn::app::core

namespace vurn::app::playback {

inline constexpr const char* kPreviewStoppedText = "试听已停止";
inline constexpr const char* kPreviewNotNowText = "当前无法播放试听";
inline constexpr const char* kPreviewCaptionOnlyText = "请先退出纯字幕模式再试听";
inline constexpr const char* kPreviewMutedText = "请先取消静音并调高播报音量";
inline constexpr const char* kUnsupportedPreviewLanguageText = "Unsupported preview language";

// The core's services a preview uses: the preview slot, the player's mute
// and the history lock (delivery), the speech settings, the database (its
// keys, the tested voice; its clock is the core's), the stopping flag and
// the sound system of the preview's own audio worker. References to the
// core's: the caller keeps the core alive until the preview ends.
struct PreviewServices {
  core::DeliveryService& delivery;
  core::SettingsService& settings;
  storage::Database db;
  const std::atomic<bool>& stopping;
  AudioOutputFactory audio_output;  // empty: this desktop's
};

// What a preview reads of the world besides the core.
struct PreviewOptions {
  // The session state; null reads this machine's.
  std::shared_ptr<const platform::SystemState> system_state;
  std::chrono::milliseconds watch_interval{100};
};

// The canonical form of a preview id (32 lower-case hex digits) when the
// text is a UUID in any standard form.
std::optional<std::string> canonical_preview_id(std::string_view text);

// `suffix` is "stop", "active", "lang_zh", "lang_en" or a MiniMax site
// ("cn", "global", "original"); `preview_id` a canonical id. "stopped",
// "completed" or the failure's text.
boost::asio::awaitable<Result<std::string>> run_voice_preview(PreviewServices services,
                                                              const control::RequestContext* caller,
                                                              std::string suffix, std::string preview_id,
                                                              PreviewOptions options = {});

}  // namespace vurn::app::playback
