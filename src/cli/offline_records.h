#pragma once
// The record forms of the offline installation and backup commands: the
// backup manifest text, the installation journal's plan record and the
// readiness test of a binding's state. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "domain/error.h"
#include "domain/json/record.h"
#include "domain/json/value.h"

namespace vurn::cli {

// `manifest.json` beside the files of an offline backup, in the pretty form
// with the members schema, created_at, files in that order.
Result<std::string> write_backup_manifest(std::uint64_t schema, std::int64_t created_at,
                                          const domain::json::Array& files);

// One record of the installation journal; `before` and `next` are the
// installer's own forms.
struct InstallationPlan {
  std::uint64_t schema = 0;
  std::string user_sid;
  domain::json::Value before;
  domain::json::Value next;

  friend bool operator==(const InstallationPlan&, const InstallationPlan&) = default;
};

// The members in their order, compact or pretty.
std::string write_installation_plan(const InstallationPlan& plan, bool pretty);
// Members in any order; any other member name is refused.
Result<InstallationPlan> read_installation_plan(std::string_view text);

// The state text when it is exactly "ready".
std::optional<std::string> ready_state(const std::optional<std::string>& state);

}  // namespace vurn::cli

template <>
struct vurn::domain::json::Record<vurn::cli::InstallationPlan> : RecordDefaults {
  using T = vurn::cli::InstallationPlan;
  static constexpr std::string_view name = "InstallationPlan";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{json::field("schema", &T::schema), json::field("user_sid", &T::user_sid),
                                            json::field("before", &T::before), json::field("next", &T::next)};
};
