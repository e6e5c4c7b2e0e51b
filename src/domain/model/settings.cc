#include "domain/model/settings.h"

#include <cmath>

#include "domain/text/white_space.h"

namespace vurn::domain::model {
namespace {

// round(x * scale) / scale on the value widened to 64 bits, half away from
// zero; a result that is not finite becomes null.
json::Value rounded(float value, double scale) {
  return json::Value(std::round(static_cast<double>(value) * scale) / scale);
}

// Rounds the `speed` of every entry of the object at `key` in `parent` that
// has a profile of the same language in `profiles`.
template <class Profiles>
void round_profile_speeds(json::Value& parent, std::string_view key, const Profiles& profiles) {
  if (!parent.is_object()) return;
  auto it = parent.as_object().find(key);
  if (it == parent.as_object().end() || !it->second.is_object()) return;
  json::Object& entries = it->second.as_object();
  for (const auto& [language, profile] : profiles) {
    auto entry = entries.find(language);
    if (entry == entries.end() || !entry->second.is_object()) continue;
    entry->second.set("speed", rounded(profile.speed, 100));
  }
}

}  // namespace

Result<Settings> Settings::deserialize(std::string_view text) {
  return json::from_text<Settings>(text);
}

Result<Settings> Settings::deserialize(const json::Value& value) {
  return json::from_value<Settings>(value);
}

json::Value Settings::serialize() const { return json::to_value(*this); }

json::Value Settings::to_json_value() const {
  Settings copy = *this;
  ensure_language_profile(copy.speech, copy.output_language);
  json::Value value = json::to_value(copy);
  auto speech = value.as_object().find("speech");
  if (speech == value.as_object().end() || !speech->second.is_object()) return value;
  json::Value& s = speech->second;
  s.set("speed", rounded(copy.speech.speed, 100));
  s.set("volume", rounded(copy.speech.volume, 10));
  round_profile_speeds(s, "profiles", copy.speech.profiles);
  if (auto openai = s.as_object().find("openai"); openai != s.as_object().end()) {
    round_profile_speeds(openai->second, "profiles", copy.speech.openai.profiles);
  }
  return value;
}

std::size_t settings_field_index(std::string_view key) { return settings_key_index<Settings>(key); }

std::size_t summary_settings_field_index(std::string_view key) {
  return settings_key_index<SummarySettings>(key);
}

std::string effective_fallback_base_url(const SummarySettings& summary) {
  std::string_view fallback = text::trim_white_space(summary.fallback_base_url);
  return std::string(fallback.empty() ? text::trim_white_space(summary.base_url) : fallback);
}

}  // namespace vurn::domain::model
