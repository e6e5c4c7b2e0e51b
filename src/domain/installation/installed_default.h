#pragma once
// InstalledDefault (the record "Entry" of its readers): the per-user installed default ("default.json" in the folder
// "VURNService/installation" of the local application data folder), which
// names the one installed copy of the user. Written by the installer.
// Plain value.

#include <cstdint>
#include <string>

#include "domain/json/record.h"

namespace vurn::domain::installation {

struct InstalledDefault {
  std::uint32_t schema = 0;
  std::string user_sid;
  std::string installation_id;
  std::string database_id;
  std::string data_dir;
  std::string package;
  std::string manifest_sha256;
  std::string signer_sha256;

  friend bool operator==(const InstalledDefault&, const InstalledDefault&) = default;
};

inline constexpr std::string_view kInvalidInstalledDefault = "Invalid installed default metadata";

// Whether the record keeps every value rule; no owner check.
bool installed_default_valid(const InstalledDefault& entry);

// Equal records: schema and the texts byte for byte, the paths as paths.
bool same_installed_default(const InstalledDefault& a, const InstalledDefault& b);

}  // namespace vurn::domain::installation

template <>
struct vurn::domain::json::Record<vurn::domain::installation::InstalledDefault> : RecordDefaults {
  using T = vurn::domain::installation::InstalledDefault;
  static constexpr std::string_view name = "InstalledDefault";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("schema", &T::schema),
      field("user_sid", &T::user_sid),
      field("installation_id", &T::installation_id),
      field("database_id", &T::database_id),
      field("data_dir", &T::data_dir),
      field("package", &T::package),
      field("manifest_sha256", &T::manifest_sha256),
      field("signer_sha256", &T::signer_sha256),
  };
};
