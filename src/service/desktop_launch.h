#pragma once
// The desktop program's launch for a launch record: only in an unlocked
// session, only a program whose role file declares it the client, started
// detached in its own folder with the pass-through environment and
// VURN_SERVICE_DATA_DIR. Blocking; run it off the runtime's threads.

#include "domain/error.h"
#include "domain/installation/launch_record.h"
#include "platform/system_state.h"

namespace vurn::service {

Result<void> launch_desktop_client(const domain::installation::LaunchSpec& launch,
                                   const platform::SystemState& system_state);

}  // namespace vurn::service
