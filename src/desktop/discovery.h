#pragma once
// Which service the desktop program belongs to: the installed copy's, or the
// data directory named by VURN_SERVICE_DATA_DIR, found from files alone
// (the service is never asked and never started). Blocking; reads only.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::desktop {

inline constexpr std::string_view kNoOwnedDatasetText = "No owned developer dataset; start its Service explicitly first";

// The role object of the desktop program: the installation contract of
// role "client" with `desktop` true, `identifier` and `frontend_embedded`.
domain::json::Value print_runtime_role();

// The service's data directory (its connection path).
Result<std::string> discover_gui_connection(const std::optional<std::string>& override_dir);

}  // namespace vurn::desktop
