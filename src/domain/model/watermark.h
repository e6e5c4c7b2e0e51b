#pragma once
// Watermark: the SMS watcher's read position in the outside message database,
// kept as JSON text in `meta` under a key beginning "sms-watermark:". (The
// database's replay fence has a record of the same type name, 3 fields.)

#include <cstdint>
#include <string>

#include "domain/json/record.h"

namespace vurn::domain::model {

struct Watermark {
  std::string identity;       // which message database `row` refers to
  std::int64_t row = 0;       // ROWID of the last row read
  std::int64_t since_ms = 0;  // messages before this time are not processed
  std::int64_t observed_at = 0;

  friend bool operator==(const Watermark&, const Watermark&) = default;
};

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::Watermark> : RecordDefaults {
  using T = vurn::domain::model::Watermark;
  static constexpr std::string_view name = "Watermark";
  static constexpr auto fields = std::tuple{
      field("identity", &T::identity),
      field("row", &T::row),
      field("since_ms", &T::since_ms),
      field("observed_at", &T::observed_at, Presence::kDefaulted),
  };
};
