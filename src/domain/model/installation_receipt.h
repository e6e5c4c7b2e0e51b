#pragma once
// Receipt: what the installer recorded when it prepared a data directory
// ("control/installation.json"). The service only reads it. Plain value.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/json/record.h"

namespace vurn::domain::model {

struct Receipt {
  std::uint32_t schema = 0;    // layout of the receipt; 1
  std::string phase;           // "ready" once preparation finished
  std::string database_id;     // identity of the database the installation prepared
  std::string backup;          // the installer's backup path
  std::int64_t prepared_at = 0;
  std::uint32_t contract = 0;  // installation contract; 1
  // Set together for a migrated legacy dataset.
  std::optional<std::string> legacy_data_dir;
  std::optional<std::string> legacy_executable;
  std::optional<std::string> legacy_executable_sha256;
  std::optional<std::string> legacy_source_sha256;  // digest of the legacy database files
  std::optional<std::string> legacy_credentials_dir;

  friend bool operator==(const Receipt&, const Receipt&) = default;
};

}  // namespace vurn::domain::model

namespace vurn::domain::json {

template <>
struct Record<model::Receipt> : RecordDefaults {
  using T = model::Receipt;
  static constexpr std::string_view name = "Receipt";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("schema", &T::schema),
      field("phase", &T::phase),
      field("database_id", &T::database_id),
      field("backup", &T::backup),
      field("prepared_at", &T::prepared_at),
      field("contract", &T::contract),
      field("legacy_data_dir", &T::legacy_data_dir, Presence::kOptional, WriteRule::kSkipIfUnset),
      field("legacy_executable", &T::legacy_executable, Presence::kOptional, WriteRule::kSkipIfUnset),
      field("legacy_executable_sha256", &T::legacy_executable_sha256, Presence::kOptional,
            WriteRule::kSkipIfUnset),
      field("legacy_source_sha256", &T::legacy_source_sha256, Presence::kOptional,
            WriteRule::kSkipIfUnset),
      field("legacy_credentials_dir", &T::legacy_credentials_dir, Presence::kOptional,
            WriteRule::kSkipIfUnset),
  };
};

}  // namespace vurn::domain::json
