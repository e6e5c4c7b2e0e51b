#pragma once
// The signal of a text that a coding agent asks the service to speak.

#include <cstdint>
#include <optional>
#include <string_view>

#include "domain/model/agent.h"

namespace vurn::domain::agent {

// Kind report (test for the system itself). The project is `project` when it
// is a valid label, else the client's display name; project_id, session and
// event_id are SHA-256 digests of that project, of the display name and of
// `event_identifier`, so no agent text travels in the clear.
model::Signal report_signal(Client client, std::optional<std::string_view> project,
                            std::string_view event_identifier, std::int64_t occurred_at);

}  // namespace vurn::domain::agent
