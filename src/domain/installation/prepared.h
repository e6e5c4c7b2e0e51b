#pragma once
// Prepared: the marker of an offline data preparation for a production
// installation ("control/windows-preparation.json"), written by the
// installer. Plain value.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/json/record.h"

namespace vurn::domain::installation {

struct Prepared {
  std::uint32_t schema = 0;
  std::string preparation_id;
  std::string user_sid;
  std::string data_dir;
  std::string phase;  // "preparing" or "prepared"
  std::optional<std::string> database_id;  // present once "prepared"
  std::string signer_sha256;

  friend bool operator==(const Prepared&, const Prepared&) = default;
};

inline constexpr std::string_view kInvalidPrepared = "Invalid production data preparation marker";

// "Invalid offline production data preparation identity" when a value rule
// is broken, else empty.
std::string_view prepared_value_error(const Prepared& prepared);

}  // namespace vurn::domain::installation

template <>
struct vurn::domain::json::Record<vurn::domain::installation::Prepared> : RecordDefaults {
  using T = vurn::domain::installation::Prepared;
  static constexpr std::string_view name = "Prepared";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("schema", &T::schema),
      field("preparation_id", &T::preparation_id),
      field("user_sid", &T::user_sid),
      field("data_dir", &T::data_dir),
      field("phase", &T::phase),
      field("database_id", &T::database_id, Presence::kOptional),
      field("signer_sha256", &T::signer_sha256),
  };
};
