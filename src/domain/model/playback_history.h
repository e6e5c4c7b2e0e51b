#pragma once
// PlaybackHistory: how often and when a job was played to the end, and the
// state of a replay that is under way.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/json/record.h"

namespace vurn::domain::model {

struct PlaybackHistory {
  std::uint64_t successes = 0;
  bool earlier_unknown = false;
  std::optional<std::int64_t> last_success;
  // Newest first.
  std::vector<std::int64_t> completed_times;
  std::optional<std::string> active_state;
  std::optional<std::string> active_error;

  friend bool operator==(const PlaybackHistory&, const PlaybackHistory&) = default;
};

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::PlaybackHistory> : RecordDefaults {
  using T = vurn::domain::model::PlaybackHistory;
  static constexpr std::string_view name = "PlaybackHistory";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("successes", &T::successes),
      field("earlier_unknown", &T::earlier_unknown),
      field("last_success", &T::last_success),
      field("completed_times", &T::completed_times),
      field("active_state", &T::active_state),
      field("active_error", &T::active_error),
  };
};
