#pragma once
// Publication: the intent of an installation being published
// ("control/windows-publication.json"), written by the installer. Plain value.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/installation/binding.h"
#include "domain/json/record.h"

namespace vurn::domain::installation {

struct Publication {
  std::uint32_t schema = 0;
  std::string operation_id;
  std::string phase;  // "planned", "copied", "binding-staged" or "ready"
  std::string user_sid;
  std::string data_dir;
  std::string database_id;
  std::string source;
  std::string target;
  std::string manifest_sha256;
  std::string catalog_sha256;
  std::optional<std::string> signer_sha256;
  bool development = false;
  bool workers = false;
  bool rollback = false;
  std::string build_id;
  std::string version;

  friend bool operator==(const Publication&, const Publication&) = default;
};

inline constexpr std::string_view kInvalidPublication = "Invalid Windows publication intent";

// The binding the publication would produce, in phase "changing".
Binding binding_of(const Publication& publication);

// The first value rule broken (the binding rules first), or empty.
std::string_view publication_value_error(const Publication& publication);

}  // namespace vurn::domain::installation

template <>
struct vurn::domain::json::Record<vurn::domain::installation::Publication> : RecordDefaults {
  using T = vurn::domain::installation::Publication;
  static constexpr std::string_view name = "Publication";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("schema", &T::schema),
      field("operation_id", &T::operation_id),
      field("phase", &T::phase),
      field("user_sid", &T::user_sid),
      field("data_dir", &T::data_dir),
      field("database_id", &T::database_id),
      field("source", &T::source),
      field("target", &T::target),
      field("manifest_sha256", &T::manifest_sha256),
      field("catalog_sha256", &T::catalog_sha256),
      field("signer_sha256", &T::signer_sha256, Presence::kOptional),
      field("development", &T::development),
      field("workers", &T::workers),
      field("rollback", &T::rollback),
      field("build_id", &T::build_id),
      field("version", &T::version),
  };
};
