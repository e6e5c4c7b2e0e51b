/*
 * Turns a MiniMax voice-list answer into voices tagged "zh" or "en", and derives the address to
 * ask and the cache key. parse_minimax_voice_list checks the service status, then the list, and
 * keeps an entry only when tag_voice_language can settle its language. Tagging goes from the id's
 * prefix to words in the description; conflicting or absent hints give no tag, and the voice is
 * dropped.
 */
#include "integrations/speech/voice_list.h"

#include <array>
#include <limits>
#include <set>

#include "domain/operation/fingerprint.h"
#include "domain/text/case_mapping.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"
#include "domain/url/url.h"
#include "integrations/http/provider_url.h"

namespace vurn::integrations::speech {
namespace {

using domain::json::Value;

// An id with one of these prefixes is not tagged, whatever its description says.
constexpr std::array<std::string_view, 21> kForeignIdPrefixes = {
    "Japanese_", "Korean_", "Spanish_",   "Portuguese_", "French_", "German_",   "Russian_",
    "Italian_",  "Indonesian_", "Hindi_", "Arabic_",     "Turkish_", "Ukrainian_", "Dutch_",
    "Vietnamese_", "Thai_",  "Polish_",   "Romanian_",   "Greek_",  "Czech_",    "Finnish_"};

// Matched as substrings of lower-cased text, so Latin entries in this and the following word lists
// must be lower case.
constexpr std::array<std::string_view, 31> kForeignWords = {
    "日语",     "日文",   "韩语",     "韩文",      "法语",       "法文",    "德语",    "德文",
    "西班牙语", "葡萄牙语", "俄语",   "印地语",    "印尼语",     "印度尼西亚语", "意大利语", "阿拉伯语",
    "泰语",     "越南语", "japanese", "korean",    "french",     "german",  "spanish", "portuguese",
    "russian",  "hindi",  "indonesian", "italian", "arabic",     "thai",    "vietnamese"};

// Tested before the Chinese and English phrases, because "non-english voice" also contains
// "english voice".
constexpr std::array<std::string_view, 6> kNegations = {"non-english", "not english", "非英语",
                                                        "不是英语",    "不是中文",    "非中文"};

constexpr std::array<std::string_view, 28> kChineseWords = {
    "标准普通话",     "中文音色",       "中文声音",         "汉语音色",          "普通话音色",      "普通话声音",
    "粤语音色",       "粤语声音",       "语言：中文",       "语言:中文",         "语言：粤语",      "语言:粤语",
    "language: chinese", "language: mandarin", "language: cantonese", "chinese voice", "mandarin voice",
    "cantonese voice", "四川话声音",    "四川话音色",       "东北话声音",        "东北话音色",      "上海话声音",
    "上海话音色",     "闽南语声音",     "闽南语音色",       "客家话声音",        "客家话音色"};

constexpr std::array<std::string_view, 11> kEnglishWords = {
    "英语音色",    "英语声音",       "英文音色",      "英文声音", "语言：英语", "语言:英语", "语言：英文",
    "语言:英文",   "language: english", "english voice", "english-language voice"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// "Chinese (" + something + ")_" + something.
bool is_chinese_dialect_id(std::string_view id) {
  constexpr std::string_view kOpen = "Chinese (";
  if (!id.starts_with(kOpen)) return false;
  // For "Chinese (Mandarin)_News" rest is "Mandarin)_News" and close is 8: 8 > 0 and 8 + 2 < 14,
  // so it matches; "Chinese ()_News" and "Chinese (Mandarin)_" do not.
  const std::string_view rest = id.substr(kOpen.size());
  const auto close = rest.find(")_");
  return close != std::string_view::npos && close > 0 && close + 2 < rest.size();
}

bool non_blank_text(const Value* value) {
  return value != nullptr && value->is_string() && !domain::text::is_blank(value->as_string());
}

std::string first_chars(const std::string& text, std::size_t count) {
  return text.substr(0, domain::text::advance_chars(text, 0, count));
}

std::vector<std::string> description_of(const Value* value) {
  // Accepts one string or an array of them; ["a", "", 3] gives just "a", and any other kind gives
  // an empty list.
  std::vector<std::string> out;
  if (non_blank_text(value)) {
    out.push_back(value->as_string());
  } else if (value != nullptr && value->is_array()) {
    for (const auto& item : value->as_array()) {
      if (non_blank_text(&item)) out.push_back(item.as_string());
    }
  }
  return out;
}

std::optional<std::int64_t> status_code(const Value& answer) {
  const Value* base = answer.find("base_resp");
  const Value* code = base != nullptr ? base->find("status_code") : nullptr;
  if (code == nullptr) return std::nullopt;
  if (code->kind() == Value::Kind::kSigned) return code->as_signed();
  // An unsigned code too large for int64 counts as no code rather than wrapping to a negative
  // number.
  if (code->kind() == Value::Kind::kUnsigned &&
      code->as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(code->as_unsigned());
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> minimax_voice_list_url(std::string_view endpoint) {
  auto completed = validate_provider_url(endpoint, "t2a_v2");
  if (!completed) return std::unexpected(completed.error());
  auto url = domain::url::parse_url(*completed);
  // Only a path whose last segment is t2a_v2 is rewritten, so /v1/t2a_v2 becomes /v1/get_voice.
  if (!url || url->path.empty() || url->path.back() != "t2a_v2") return fail(kVoiceListUrlInvalidText);
  url->path.back() = "get_voice";
  return url->href();
}

std::optional<std::string> tag_voice_language(std::string_view id, const std::vector<std::string>& description) {
  // Decided before the description is looked at: English_ ids need none, while the Chinese
  // prefixes below count only when there is some description.
  if (id.starts_with("English_")) return "en";
  std::string joined;
  for (const auto& text : description) {
    const std::string_view trimmed = domain::text::trim_white_space(text);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += trimmed;
  }
  if (joined.empty()) return std::nullopt;
  for (std::string_view prefix : kForeignIdPrefixes) {
    if (id.starts_with(prefix)) return std::nullopt;
  }
  if (id.starts_with("Cantonese_") || id.starts_with("Chinese_") || is_chinese_dialect_id(id)) return "zh";
  const std::string text = domain::text::unicode_lowercase(joined);
  // A single foreign word or negation rules the voice out, even beside a Chinese or English
  // phrase.
  if (contains_any(text, kForeignWords) || contains_any(text, kNegations)) return std::nullopt;
  const bool zh = contains_any(text, kChineseWords);
  const bool en = contains_any(text, kEnglishWords);
  if (zh && !en) return "zh";
  if (en && !zh) return "en";
  return std::nullopt;
}

Result<std::vector<VoiceInfo>> parse_minimax_voice_list(const Value& answer) {
  const auto code = status_code(answer);
  if (!code) return fail(kVoiceStatusMissingText);
  // Checked before the list so that a service failure is reported with its code, not as a missing
  // list.
  if (*code != 0) {
    return fail("音色列表查询失败（服务状态 " + std::to_string(*code) + "），请检查已保存的密钥和服务地址");
  }
  const Value* list = answer.is_object() ? answer.find("system_voice") : nullptr;
  if (list == nullptr) return fail(kVoiceListMissingText);
  std::vector<VoiceInfo> voices;
  // A null list is an empty success, unlike an absent one.
  if (list->is_null()) return voices;
  if (!list->is_array()) return fail(kVoiceListFormatText);
  std::set<std::string> seen;
  for (const auto& element : list->as_array()) {
    const Value* id = element.is_object() ? element.find("voice_id") : nullptr;
    // One entry without an id fails the whole answer, while an entry without a language is only
    // skipped.
    if (!non_blank_text(id)) return fail(kVoiceIdMissingText);
    VoiceInfo voice;
    voice.id = id->as_string();
    const Value* name = element.find("voice_name");
    if (non_blank_text(name)) voice.name = first_chars(name->as_string(), kVoiceNameMaxChars);
    voice.description = description_of(element.find("description"));
    auto language = tag_voice_language(voice.id, voice.description);
    // Untagged entries do not enter seen, so a later entry with the same id can still be taken;
    // among tagged ones the first wins.
    if (!language || seen.contains(voice.id)) continue;
    seen.insert(voice.id);
    voice.language = std::move(*language);
    voices.push_back(std::move(voice));
  }
  return voices;
}

std::string VoiceListCache::key_for(std::string_view url, std::string_view api_key) {
  std::string text(url);
  // The newline separates the parts: without it "ab" with key "c" and "a" with key "bc" would
  // share a cache key.
  text += '\n';
  text += api_key;
  return domain::operation::sha256_hex(text);
}

VoiceListCache& voice_list_cache() {
  static VoiceListCache cache;
  return cache;
}

}  // namespace vurn::integrations::speech
