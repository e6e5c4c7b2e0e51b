#pragma once
// The service program's command line: which launch form the arguments
// choose, and the options of the executor form. Pure functions; no refusal
// opens, locks or logs anything.

#include <optional>
#include <span>
#include <string>

#include "domain/error.h"

namespace vurn::service {

enum class LaunchForm {
  launcher,       // no argument
  uninstall,      // exactly "--uninstall"
  beta_launcher,  // exactly "--launch-beta" or "--launch-user"
  executor,       // anything else
};

// The parsed executor command line; paths exactly as they were passed.
struct ServiceOptions {
  std::string data_dir;
  std::string resources;
  std::optional<std::string> gui_app;
  bool workers = true;
  bool background = false;
  bool platform_ui = false;

  friend bool operator==(const ServiceOptions&, const ServiceOptions&) = default;
};

LaunchForm launch_form(std::span<const std::string> args);

// Left to right; the first refusal ends parsing.
Result<ServiceOptions> parse_service_options(std::span<const std::string> args);

}  // namespace vurn::service
