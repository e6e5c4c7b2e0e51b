/*
 * Checks a settings record against fixed limits and gives the user's text of the first rule it
 * breaks. Small predicates on texts, numbers and times serve the checks of profiles, dictionary,
 * shortcuts and URLs, and Settings::validate runs these in a fixed order, so that order decides
 * which text a record with several faults gets. The URL checks can also be run alone through
 * refused_service_url, which adds the key of the setting. The refusal texts are gathered in one
 * table, so that a text can later be recognised as one of them.
 */
#include "domain/model/settings_validation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <set>

#include "domain/agent/label.h"
#include "domain/content/control_character.h"
#include "domain/content/utf8_text.h"
#include "domain/model/calendar_ics_url.h"
#include "domain/model/settings.h"
#include "domain/url/url.h"

namespace vurn::domain::model {
namespace {

using Problem = std::optional<std::string>;

constexpr std::size_t kMaxAgentRules = 100;
constexpr std::size_t kProjectIdLength = 64;
// Limits named Characters are compared with character_count, those named Bytes with size(). A
// Chinese character takes three bytes in UTF-8, so 40 of them are 120 bytes and still within this
// limit.
constexpr std::size_t kMaxSalutationCharacters = 40;
constexpr std::size_t kMaxFallbackModelBytes = 200;
constexpr std::size_t kMaxSpeechVoiceBytes = 256;
constexpr std::size_t kMaxOpenAiVoiceBytes = 128;
constexpr std::size_t kMaxCameraIdBytes = 512;
constexpr std::size_t kMaxDictionaryEntries = 100;
constexpr std::size_t kMaxDictionaryEntryBytes = 512;
constexpr std::size_t kMaxInstructionCharacters = 500;

// A text added here for validate() also needs a row in kRefusalTexts; nothing at compile time
// notices a missing one, and is_settings_refusal_text would then answer false for it.
constexpr std::string_view kAgentRulesText = "Invalid agent project preferences";
constexpr std::string_view kContextBudgetText = "模型上下文预算须为4096至262144 tokens";
constexpr std::string_view kSummaryStyleText = "摘要风格无效";
constexpr std::string_view kFallbackModelText = "回退模型标识无效";
constexpr std::string_view kOutputLanguageText = "摘要与播报语言无效";
constexpr std::string_view kThemeText = "外观设置无效";
constexpr std::string_view kSalutationText = "称呼最多 40 个字符，不能包含换行或控制字符";
constexpr std::string_view kServerAddressText = "接口地址必须为 127.0.0.1 或 0.0.0.0，端口须大于零";
constexpr std::string_view kSpeechProviderText = "不支持的语音服务商";
constexpr std::string_view kCaptionModeText = "字幕显示模式无效";
constexpr std::string_view kOpenAiSpeedText = "OpenAI TTS 语速范围为 0.25–4.0";
constexpr std::string_view kPreMeetingText = "会前提醒提前时间仅支持关闭、5、10 或 15 分钟";
constexpr std::string_view kRangesText = "保留天数或检测时间超出允许范围";
constexpr std::string_view kShortcutsText = "全局热键不能使用同一个组合键";
constexpr std::string_view kCameraIdText = "摄像头设备标识无效";
constexpr std::string_view kDictionaryText = "发音词典最多 100 条，每条使用 原词/读法 格式，且不能包含换行";
constexpr std::string_view kInstructionsText = "语音风格提示最多 500 个字符";
constexpr std::string_view kQuietTimeText = "勿扰时间须使用 HH:MM";
constexpr std::string_view kSpeechRange = "语速范围为 0.5–2，声调 −12–12，音量 0–1";
constexpr std::string_view kProfileLanguage = "声音配置语言无效";
constexpr std::string_view kVoiceId = "音色标识无效";

bool one_of(std::string_view text, std::initializer_list<std::string_view> accepted) {
  for (std::string_view a : accepted) {
    if (text == a) return true;
  }
  return false;
}

// Walks the UTF-8 text and counts steps, since size() would give bytes.
std::size_t character_count(std::string_view text) {
  std::size_t n = 0;
  for ([[maybe_unused]] const content::Utf8Char& c : content::Utf8Chars(text)) ++n;
  return n;
}

bool blank(std::string_view text) { return content::trim(text).empty(); }

// Accepts the empty text; a caller that needs a value must test for that itself, as validate()
// does for the camera id.
bool plain_text(std::string_view text, std::size_t max_bytes) {
  return text.size() <= max_bytes && !content::contains_control_character(text);
}

// Comparisons are false for not-a-number, so NaN is out of every range.
bool in_range(float value, double low, double high) {
  // Widening a float is exact and both bounds are included, so a speed of exactly 2.0 passes a
  // limit of 2.0.
  const double v = value;
  return std::isfinite(v) && v >= low && v <= high;
}

bool hex_project_id(std::string_view id) {
  if (id.size() != kProjectIdLength) return false;
  for (char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Splits at the first slash, so "a/b/c" is the word "a" with the reading "b/c". Both sides must be
// more than white space.
bool valid_tone_entry(std::string_view entry) {
  if (!plain_text(entry, kMaxDictionaryEntryBytes)) return false;
  const std::size_t slash = entry.find('/');
  if (slash == std::string_view::npos) return false;
  return !blank(entry.substr(0, slash)) && !blank(entry.substr(slash + 1));
}

// The word may not contain a slash, because the joined "word/pronunciation" text is split at its
// first one; the pronunciation may. The 1 added to the sizes is that slash: 200 and 311 bytes make
// 512 and pass, 200 and 312 do not.
bool valid_rule(const PronunciationRule& rule) {
  return one_of(rule.scope, {"zh", "en", "all"}) && !blank(rule.word) &&
         !blank(rule.pronunciation) && rule.word.find('/') == std::string::npos &&
         !content::contains_control_character(rule.word) &&
         !content::contains_control_character(rule.pronunciation) &&
         rule.word.size() + rule.pronunciation.size() + 1 <= kMaxDictionaryEntryBytes;
}

// The limit of 100 holds for `tone` and for `rules` separately, and is tested before the entries
// are read.
bool valid_dictionary(const PronunciationDictionary& dict) {
  if (dict.tone.size() > kMaxDictionaryEntries) return false;
  for (const std::string& entry : dict.tone) {
    if (!valid_tone_entry(entry)) return false;
  }
  if (dict.rules.size() > kMaxDictionaryEntries) return false;
  for (const PronunciationRule& rule : dict.rules) {
    if (!valid_rule(rule)) return false;
  }
  return true;
}

// The map runs in key order, so when both languages are faulty the text comes from "en".
Problem check_speech_profiles(const SpeechProfiles& profiles) {
  for (const auto& [language, profile] : profiles) {
    if (!one_of(language, {"zh", "en"})) return std::string(kProfileLanguage);
    if (!in_range(profile.speed, 0.5, 2.0) || profile.pitch < -12 || profile.pitch > 12) {
      return std::string(kSpeechRange);
    }
    if (!plain_text(profile.voice_id, kMaxSpeechVoiceBytes)) return std::string(kVoiceId);
  }
  return std::nullopt;
}

// OpenAI has its own limits: a wider speed range than the MiniMax profiles, a shorter voice id and
// no pitch.
Problem check_openai_profiles(const OpenAiVoiceProfiles& profiles) {
  for (const auto& [language, profile] : profiles) {
    if (!one_of(language, {"zh", "en"})) return std::string(kProfileLanguage);
    if (!in_range(profile.speed, 0.25, 4.0)) return std::string(kOpenAiSpeedText);
    if (!plain_text(profile.voice_id, kMaxOpenAiVoiceBytes)) return std::string(kVoiceId);
  }
  return std::nullopt;
}

// The two refusals of check_service_url, passed in so that one check can speak of either the main
// or the fallback address.
struct UrlTexts {
  std::string_view unparsable;
  std::string_view not_http;
};
constexpr UrlTexts kServiceUrl{"服务地址不是有效 URL", "服务地址须使用 HTTP 或 HTTPS"};
constexpr UrlTexts kFallbackUrl{"回退模型服务地址不是有效 URL",
                                "回退模型服务地址须使用 HTTP 或 HTTPS"};

// Every text a refusal of validate() may give: each names a rule, never a value.
constexpr auto kRefusalTexts = std::to_array<std::string_view>({
    kAgentRulesText, kContextBudgetText, kSummaryStyleText, kFallbackModelText, kOutputLanguageText, kThemeText,
    kSalutationText, kServerAddressText, kSpeechProviderText, kCaptionModeText, kOpenAiSpeedText, kPreMeetingText,
    kRangesText, kShortcutsText, kCameraIdText, kDictionaryText, kInstructionsText, kQuietTimeText, kSpeechRange,
    kProfileLanguage, kVoiceId, kServiceUrl.unparsable, kServiceUrl.not_http, kFallbackUrl.unparsable,
    kFallbackUrl.not_http, kCalendarLinkTooLongText, kCalendarLinkFormatText, kCalendarLinkSchemeText,
    kCalendarLinkHostText,
});

// An absolute http or https URL with a host.
Problem check_service_url(std::string_view text, const UrlTexts& texts) {
  auto url = url::parse_url(text);
  if (!url) return std::string(texts.unparsable);
  // A URL that parses but has no host, or an empty one, gets the same text as a wrong scheme such
  // as "ftp".
  if ((url->scheme != "http" && url->scheme != "https") || !url->has_host() ||
      url->host_text().empty()) {
    return std::string(texts.not_http);
  }
  return std::nullopt;
}

bool two_digits(std::string_view text, int max) {
  // The length is tested first, so the two indexes stay within the text.
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') {
    return false;
  }
  return (text[0] - '0') * 10 + (text[1] - '0') <= max;
}

// "HH:MM", hours 00 to 23 and minutes 00 to 59.
bool time_of_day(std::string_view text) {
  // The length test comes first and makes the fixed positions valid. "9:30" fails on length,
  // "24:00" because 24 is over 23.
  return text.size() == 5 && text[2] == ':' && two_digits(text.substr(0, 2), 23) &&
         two_digits(text.substr(3), 59);
}

// Unset bindings are skipped, so several may be unset; two set ones may not have the same text.
bool distinct_shortcuts(const ShortcutSettings& shortcuts) {
  std::set<std::string_view> seen;
  for (const std::optional<std::string>* binding : shortcuts.bindings()) {
    if (binding->has_value() && !seen.insert(**binding).second) return false;
  }
  return true;
}

}  // namespace

bool valid_project_alias(std::string_view alias) { return agent::valid_agent_label(alias); }

bool is_settings_refusal_text(std::string_view text) {
  return std::find(kRefusalTexts.begin(), kRefusalTexts.end(), text) != kRefusalTexts.end();
}

bool known_speech_provider(std::string_view id) { return one_of(id, {"minimax", "openai", "system"}); }

std::optional<std::string> validate_agent_rules(const std::vector<ProjectRule>& rules) {
  const std::string invalid(kAgentRulesText);
  if (rules.size() > kMaxAgentRules) return invalid;
  std::set<std::string_view> ids;
  for (const ProjectRule& rule : rules) {
    // The id enters the set only once its form is right; a failed insert means an earlier rule has
    // the same id.
    if (!hex_project_id(rule.project_id) || !ids.insert(rule.project_id).second) return invalid;
    // An empty alias means none is given and must be let through here, since valid_project_alias
    // refuses blank text.
    if (!rule.alias.empty() && !valid_project_alias(rule.alias)) return invalid;
  }
  return std::nullopt;
}

std::optional<std::string> validate_agent_preferences(const Preferences& agents) {
  return validate_agent_rules(agents.rules);
}

std::optional<RefusedSetting> refused_service_url(const Settings& settings) {
  // The order of the rows is the order of refusal. The keys are literals, so the view in the
  // returned RefusedSetting stays valid after `settings` is gone.
  const std::pair<std::string_view, const std::string*> addresses[] = {
      {"speech.base_url", &settings.speech.base_url},
      {"speech.openai.base_url", &settings.speech.openai.base_url},
      {"summary.base_url", &settings.summary.base_url},
  };
  for (const auto& [key, address] : addresses) {
    if (auto problem = check_service_url(*address, kServiceUrl)) return RefusedSetting{key, std::move(*problem)};
  }
  // A blank fallback address is accepted, because effective_fallback_base_url then takes the
  // primary one. It is checked trimmed, which is also how that function returns it.
  if (const std::string_view fallback = content::trim(settings.summary.fallback_base_url); !fallback.empty()) {
    if (auto problem = check_service_url(fallback, kFallbackUrl)) {
      return RefusedSetting{"summary.fallback_base_url", std::move(*problem)};
    }
  }
  return std::nullopt;
}

// Returns at the first broken rule: a record with an unknown theme and port 0 gets kThemeText, as
// the theme is tested earlier.
std::optional<std::string> Settings::validate() const {
  if (auto problem = validate_agent_preferences(agents)) return problem;
  if (summary.context_tokens < 4096 || summary.context_tokens > 262144) {
    return std::string(kContextBudgetText);
  }
  if (!one_of(summary.style, {"concise", "standard", "detailed"})) return std::string(kSummaryStyleText);
  if (!plain_text(summary.fallback_model, kMaxFallbackModelBytes)) return std::string(kFallbackModelText);
  if (!one_of(output_language, {"zh", "en"})) return std::string(kOutputLanguageText);
  if (!one_of(theme, {"dark", "light", "system"})) return std::string(kThemeText);
  if (character_count(salutation) > kMaxSalutationCharacters ||
      content::contains_control_character(salutation)) {
    return std::string(kSalutationText);
  }
  if (!one_of(server.host, {"127.0.0.1", "0.0.0.0"}) || server.port == 0) {
    return std::string(kServerAddressText);
  }
  if (!known_speech_provider(speech.provider)) return std::string(kSpeechProviderText);
  // The text here is the calendar check's own; the kCalendarLink rows of kRefusalTexts cover it.
  if (auto link = validate_calendar_ics_url(calendar_ics_url); !link) {
    return link.error().message();
  }
  if (!caption_mode.known()) return std::string(kCaptionModeText);
  // The flat voice fields are tested apart from the profiles, with the same speed and pitch
  // limits; the volume exists only here.
  if (!in_range(speech.speed, 0.5, 2.0) || speech.pitch < -12 || speech.pitch > 12 ||
      !in_range(speech.volume, 0.0, 1.0)) {
    return std::string(kSpeechRange);
  }
  if (auto problem = check_speech_profiles(speech.profiles)) return problem;
  // 0 turns the reminder off.
  if (const auto m = calendar_pre_meeting_minutes; m != 0 && m != 5 && m != 10 && m != 15) {
    return std::string(kPreMeetingText);
  }
  // The limits themselves are accepted. Only the idle time has a lower one, 15 seconds.
  if (retention_days > 365 || merge_window_seconds > 60 || idle_seconds < 15 ||
      idle_seconds > 3600) {
    return std::string(kRangesText);
  }
  if (!distinct_shortcuts(shortcuts)) return std::string(kShortcutsText);
  if (camera_device_id.empty() || !plain_text(camera_device_id, kMaxCameraIdBytes)) {
    return std::string(kCameraIdText);
  }
  if (!valid_dictionary(speech.pronunciation_dict)) {
    return std::string(kDictionaryText);
  }
  if (auto problem = check_openai_profiles(speech.openai.profiles)) return problem;
  // Only the length counts here, so unlike the salutation the instructions may contain line
  // breaks.
  if (character_count(speech.openai.instructions) > kMaxInstructionCharacters) {
    return std::string(kInstructionsText);
  }
  // Drops the key and keeps the text; the move is needed to avoid a copy, as `text` is a member
  // and not the local itself.
  if (auto refused = refused_service_url(*this)) return std::move(refused->text);
  // The two times are not compared, so a span over midnight such as 22:00 to 07:00 passes.
  if (!time_of_day(quiet_start) || !time_of_day(quiet_end)) return std::string(kQuietTimeText);
  return std::nullopt;
}

}  // namespace vurn::domain::model
