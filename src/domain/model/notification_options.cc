/*
 * Checks a client's notification options and stores them into a source. Both steps walk the same
 * table of five lists, so a list added there is checked and written alike. write_into does not
 * call validate: it trims and cuts the lists by itself, but writes debounce_seconds as given.
 */
#include "domain/model/notification_options.h"

#include <array>
#include <iterator>

#include "domain/content/utf8_text.h"

namespace vurn::domain::model {
namespace {

// The five lists in the order they are checked and written.
std::array<std::pair<std::string_view, const std::vector<std::string>*>, 5> lists_of(
    const NotificationOptions& o) {
  return {{{"include_keywords", &o.include_keywords},
           {"exclude_keywords", &o.exclude_keywords},
           {"urgent_keywords", &o.urgent_keywords},
           {"vip_senders", &o.vip_senders},
           {"muted_senders", &o.muted_senders}}};
}

// Counts decoded characters, not bytes: 200 Chinese characters of three bytes each fit the limit
// although they take 600 bytes.
std::size_t char_count(std::string_view text) {
  const content::Utf8Chars chars(text);
  return static_cast<std::size_t>(std::distance(chars.begin(), chars.end()));
}

json::Value normalised_list(const std::vector<std::string>& entries) {
  json::Array out;
  for (const std::string& e : entries) {
    // The limit counts kept entries, so blank ones use up no place: with 2 blanks among 52
    // entries, the other 50 are all kept.
    if (out.size() == kMaxListEntries) break;
    const std::string_view trimmed = content::trim(e);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return json::Value(std::move(out));
}

}  // namespace

Result<void> NotificationOptions::validate() const {
  // The range applies even while debounce_enabled is false, so the default of 0 is refused.
  if (debounce_seconds < kMinDebounceSeconds || debounce_seconds > kMaxDebounceSeconds) {
    return fail(std::string(kDebounceRangeError));
  }
  for (const auto& [key, list] : lists_of(*this)) {
    bool fits = list->size() <= kMaxListEntries;
    for (std::size_t i = 0; fits && i < list->size(); ++i) {
      fits = char_count((*list)[i]) <= kMaxListEntryChars;
    }
    if (!fits) return fail(std::string(kKeywordListError));
  }
  return {};
}

void NotificationOptions::write_into(Source& source) const {
  source.summary_enabled = summary_enabled;
  if (!source.config.is_object()) source.config = json::Value(json::Object{});
  json::Value& config = source.config;
  config.set("sender_only", json::Value(sender_only));
  config.set("debounce_enabled", json::Value(debounce_enabled));
  config.set("debounce_seconds", json::Value(debounce_seconds));
  for (const auto& [key, list] : lists_of(*this)) {
    config.set(std::string(key), normalised_list(*list));
  }
  config.set("vip_bypass_quiet", json::Value(vip_bypass_quiet));
}

}  // namespace vurn::domain::model
