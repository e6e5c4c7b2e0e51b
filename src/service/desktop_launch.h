#pragma once
// The desktop program's launch for a launch record. This build has no
// desktop program, so a launch that passes the session check and the check
// of the program against its role file is still refused with its text.
// Blocking; run it off the runtime's threads.

#include "domain/error.h"
#include "domain/installation/launch_record.h"
#include "platform/system_state.h"

namespace vurn::service {

Result<void> launch_desktop_client(const domain::installation::LaunchSpec& launch,
                                   const platform::SystemState& system_state);

}  // namespace vurn::service
