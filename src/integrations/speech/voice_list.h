#pragma once
// The MiniMax system voices a user can pick from: the voice-list address
// that belongs to a speech endpoint, the reading of the service's answer,
// the language tag of one voice, and the one process-wide cache of the last
// list fetched (per address and key; memory only).
//
//   auto url = minimax_voice_list_url(settings.speech.base_url);
//   auto voices = parse_minimax_voice_list(answer);

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/json/record.h"
#include "domain/json/value.h"
#include "runtime/async_mutex.h"

namespace vurn::integrations::speech {

inline constexpr std::size_t kVoiceListAnswerLimit = 2097152;
inline constexpr std::size_t kVoiceNameMaxChars = 120;
inline constexpr const char* kVoiceListUrlInvalidText = "音色服务地址无效";
inline constexpr const char* kVoiceStatusMissingText = "音色服务未返回有效状态";
inline constexpr const char* kVoiceListMissingText = "音色服务未返回列表";
inline constexpr const char* kVoiceListFormatText = "音色列表格式无效";
inline constexpr const char* kVoiceIdMissingText = "音色缺少有效标识";

// One voice of the list; the fields are in the order of their JSON names.
struct VoiceInfo {
  std::vector<std::string> description;
  std::string id;
  std::string kind = "system";
  std::string language;  // "zh" or "en"
  std::string name;      // at most 120 characters; empty when none was sent

  friend bool operator==(const VoiceInfo&, const VoiceInfo&) = default;
};

// The endpoint completed to ".../t2a_v2" with that last path segment
// replaced by "get_voice"; the provider address texts, or
// kVoiceListUrlInvalidText when the path does not end in "t2a_v2".
Result<std::string> minimax_voice_list_url(std::string_view endpoint);

// The tagged system voices in the answer's order, each id once; the
// service-status and list texts when the answer is not a voice list.
Result<std::vector<VoiceInfo>> parse_minimax_voice_list(const domain::json::Value& answer);

// "en", "zh" or none, from the id's prefix or the description's words.
std::optional<std::string> tag_voice_language(std::string_view id, const std::vector<std::string>& description);

// The last list fetched, under `lock`; the key is the lower-case hex SHA-256
// of the voice-list URL, a line feed and the API key.
struct VoiceListCache {
  struct Entry {
    std::string key;
    std::vector<VoiceInfo> voices;
  };
  runtime::AsyncMutex lock;
  std::optional<Entry> entry;  // under `lock`

  static std::string key_for(std::string_view url, std::string_view api_key);
};

// The one cache of the process.
VoiceListCache& voice_list_cache();

}  // namespace vurn::integrations::speech

template <>
struct vurn::domain::json::Record<vurn::integrations::speech::VoiceInfo> : RecordDefaults {
  using T = vurn::integrations::speech::VoiceInfo;
  static constexpr std::string_view name = "VoiceInfo";
  static constexpr auto fields = std::tuple{
      field("description", &T::description),
      field("id", &T::id),
      field("kind", &T::kind),
      field("language", &T::language),
      field("name", &T::name),
  };
};
