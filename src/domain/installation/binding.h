#pragma once
// Binding: the installation binding of a data directory
// ("control/windows-deployment.json"), written by the installer. Plain value.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/json/record.h"

namespace vurn::domain::installation {

struct Binding {
  std::uint32_t schema = 0;
  std::string installation_id;
  std::string phase;  // "ready", "changing", "removing" or "uninstalled"
  std::string user_sid;
  std::string data_dir;
  std::string package;
  std::string database_id;
  std::string build_id;
  std::string version;
  std::string manifest_sha256;
  std::string catalog_sha256;  // empty for an uncatalogued package
  std::optional<std::string> signer_sha256;
  bool development = false;
  bool supervised = false;
  bool workers = false;

  friend bool operator==(const Binding&, const Binding&) = default;
};

inline constexpr std::string_view kInvalidBinding = "Invalid Windows installation binding";

// The first value rule the binding breaks, or empty. The owner and data
// directory are compared by the reader.
std::string_view binding_value_error(const Binding& binding);

}  // namespace vurn::domain::installation

template <>
struct vurn::domain::json::Record<vurn::domain::installation::Binding> : RecordDefaults {
  using T = vurn::domain::installation::Binding;
  static constexpr std::string_view name = "Binding";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("schema", &T::schema),
      field("installation_id", &T::installation_id),
      field("phase", &T::phase),
      field("user_sid", &T::user_sid),
      field("data_dir", &T::data_dir),
      field("package", &T::package),
      field("database_id", &T::database_id),
      field("build_id", &T::build_id),
      field("version", &T::version),
      field("manifest_sha256", &T::manifest_sha256),
      field("catalog_sha256", &T::catalog_sha256),
      field("signer_sha256", &T::signer_sha256, Presence::kOptional),
      field("development", &T::development),
      field("supervised", &T::supervised),
      field("workers", &T::workers),
  };
};
