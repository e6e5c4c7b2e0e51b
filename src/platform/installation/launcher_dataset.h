#pragma once
// The data directory of the service's launcher forms: the legacy dataset
// ".vurn" in the profile folder or the beta dataset "VURN Beta Data" in the
// local application data folder, found, checked and (an empty legacy
// folder) adopted for development. Blocking; any thread.

#include <string>

#include "domain/error.h"

namespace vurn::platform::installation {

// The one of the two that exists (the legacy path when neither does);
// both present is refused and neither is touched.
Result<std::string> choose_launcher_dataset();

// The verified, canonical data directory of the launcher forms.
Result<std::string> launcher_dataset();

}  // namespace vurn::platform::installation
