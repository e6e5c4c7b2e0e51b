#pragma once
// The identities a coding-agent delivery is stored under, computed from the
// delivery alone (no database access): the session key shared by the events
// of one agent session, the activity id of the event and the fingerprint of
// its content.

#include <optional>
#include <string>

#include "domain/model/agent.h"

namespace vurn::storage::db_agents {

struct AgentIdentity {
  std::string session_key;  // H(display name ":" project_id of a report ":" session)
  std::string id;           // H(session key ":" event_id)
  std::string fingerprint;  // H of the compact ["kind", turn|null, text|null]
};

// H is the lower-case hexadecimal SHA-256 of the UTF-8 text.
AgentIdentity agent_event_identity(const domain::model::Signal& signal, const std::optional<std::string>& text);

}  // namespace vurn::storage::db_agents
