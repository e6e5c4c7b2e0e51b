#pragma once
// LaunchSpec: how the service of a data directory is launched
// ("control/launch.json"), written by the service at each start. Plain value.

#include <optional>
#include <string>

#include "domain/json/record.h"

namespace vurn::domain::installation {

struct LaunchSpec {
  std::string data_dir;
  std::string resources;
  std::string service_binary;
  std::optional<std::string> gui_app;
  bool installed = false;  // the launch belongs to the installed service

  friend bool operator==(const LaunchSpec&, const LaunchSpec&) = default;
};

inline constexpr std::string_view kInvalidLaunchSpec = "Invalid launch metadata";

// The file text: one line per key, two-space indent, "gui_app" null when
// absent.
std::string launch_spec_text(const LaunchSpec& spec);

}  // namespace vurn::domain::installation

template <>
struct vurn::domain::json::Record<vurn::domain::installation::LaunchSpec> : RecordDefaults {
  using T = vurn::domain::installation::LaunchSpec;
  static constexpr std::string_view name = "LaunchSpec";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("data_dir", &T::data_dir),
      field("resources", &T::resources),
      field("service_binary", &T::service_binary),
      field("gui_app", &T::gui_app, Presence::kOptional),
      field("installed", &T::installed),
  };
};
