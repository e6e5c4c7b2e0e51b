#pragma once
// Security: the root record of security.json as its reader treats it (the
// file and its loader belong to the configuration store).

#include <map>
#include <optional>
#include <string>

#include "domain/json/record.h"

namespace vurn::domain::model {

struct Security {
  std::optional<std::string> history_password_hash;
  std::map<std::string, std::string> source_token_hashes;

  friend bool operator==(const Security&, const Security&) = default;
};

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::Security> : RecordDefaults {
  using T = vurn::domain::model::Security;
  static constexpr std::string_view name = "Security";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("history_password_hash", &T::history_password_hash),
      field("source_token_hashes", &T::source_token_hashes),
  };
};
