#pragma once
// NotificationOptions: the options a client sends when it creates or changes a
// notification source. Only read (it rejects unknown keys); the settings model
// checks it and stores it into the source: `summary_enabled` on the source
// itself, the other nine under the same names in the source's `config`.

#include <cstdint>
#include <string>
#include <vector>

#include "domain/error.h"
#include "domain/json/record.h"
#include "domain/model/source.h"

namespace vurn::domain::model {

struct NotificationOptions {
  bool summary_enabled = false;
  bool sender_only = false;
  bool debounce_enabled = false;
  std::uint64_t debounce_seconds = 0;
  std::vector<std::string> include_keywords;
  std::vector<std::string> exclude_keywords;
  std::vector<std::string> urgent_keywords;
  std::vector<std::string> vip_senders;
  std::vector<std::string> muted_senders;
  bool vip_bypass_quiet = false;  // kept and returned; no decision reads it

  // The first failing bound: the merge wait, then each list (entries are
  // measured as given, before trimming).
  Result<void> validate() const;

  // Sets the source's `summary_enabled` and the nine option keys of its
  // `config`, keeping its other keys. Lists are trimmed, empty entries
  // dropped, and cut to their first kMaxListEntries entries. A config that is
  // not an object (null included) is replaced by a new object first.
  void write_into(Source& source) const;

  friend bool operator==(const NotificationOptions&, const NotificationOptions&) = default;
};

inline constexpr std::uint64_t kMinDebounceSeconds = 1;
inline constexpr std::uint64_t kMaxDebounceSeconds = 60;
inline constexpr std::size_t kMaxListEntries = 50;
inline constexpr std::size_t kMaxListEntryChars = 200;

inline constexpr std::string_view kDebounceRangeError = "合并等待时长须为1至60秒";
inline constexpr std::string_view kKeywordListError = "每组过滤关键词最多 50 项，每项不超过 200 字符";

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::NotificationOptions> : RecordDefaults {
  using T = vurn::domain::model::NotificationOptions;
  static constexpr std::string_view name = "NotificationOptions";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("summary_enabled", &T::summary_enabled),
      field("sender_only", &T::sender_only),
      field("debounce_enabled", &T::debounce_enabled),
      field("debounce_seconds", &T::debounce_seconds),
      field("include_keywords", &T::include_keywords, Presence::kDefaulted),
      field("exclude_keywords", &T::exclude_keywords, Presence::kDefaulted),
      field("urgent_keywords", &T::urgent_keywords, Presence::kDefaulted),
      field("vip_senders", &T::vip_senders, Presence::kDefaulted),
      field("muted_senders", &T::muted_senders, Presence::kDefaulted),
      field("vip_bypass_quiet", &T::vip_bypass_quiet, Presence::kDefaulted),
  };
};
