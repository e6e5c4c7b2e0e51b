#pragma once
// Development: the ownership marker of a development data directory and the
// flags its service was last started with ("control/windows-development.json").
// Written compactly by the service. Plain value.

#include <cstdint>
#include <string>

#include "domain/json/record.h"

namespace vurn::domain::installation {

struct Development {
  std::uint8_t schema = 0;
  std::string user_sid;
  std::string dataset_id;  // a random version-4 UUID, hyphenated lower case
  std::string data_dir;    // the canonical data directory
  bool no_workers = false;
  bool platform_ui = false;

  friend bool operator==(const Development&, const Development&) = default;
};

}  // namespace vurn::domain::installation

template <>
struct vurn::domain::json::Record<vurn::domain::installation::Development> : RecordDefaults {
  using T = vurn::domain::installation::Development;
  static constexpr std::string_view name = "Development";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("schema", &T::schema),
      field("user_sid", &T::user_sid),
      field("dataset_id", &T::dataset_id),
      field("data_dir", &T::data_dir),
      field("no_workers", &T::no_workers, Presence::kDefaulted),
      field("platform_ui", &T::platform_ui, Presence::kDefaulted),
  };
};
