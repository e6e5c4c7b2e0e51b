#pragma once
// Runtime: the role file beside a program ("<program>.runtime.json"),
// written by the build: the program's installation contract object as it
// prints it for "--runtime-role" and the SHA-256 of the program's bytes.
// Plain value.

#include <cstdint>
#include <string>

#include "domain/json/record.h"
#include "domain/json/value.h"

namespace vurn::domain::installation {

struct Runtime {
  // Read this wide so that the package comparison can tell a schema it does
  // not know from a file it cannot read; the check before a start admits
  // only 8-bit values.
  std::uint32_t schema = 0;
  std::string sha256;
  json::Value identity;

  friend bool operator==(const Runtime&, const Runtime&) = default;
};

inline constexpr std::string_view kInvalidRuntime = "Invalid runtime role metadata";

}  // namespace vurn::domain::installation

template <>
struct vurn::domain::json::Record<vurn::domain::installation::Runtime> : RecordDefaults {
  using T = vurn::domain::installation::Runtime;
  static constexpr std::string_view name = "Runtime";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("schema", &T::schema),
      field("sha256", &T::sha256),
      field("identity", &T::identity),
  };
};
