/*
 * Builds a signal from plain values, putting digests in place of the session and event identifiers
 * and leaving turn and terminal untouched.
 */
#include "domain/agent/report_signal.h"

#include <string>

#include "domain/agent/label.h"
#include "domain/operation/fingerprint.h"

namespace vurn::domain::agent {

model::Signal report_signal(Client client, std::optional<std::string_view> project,
                            std::string_view event_identifier, std::int64_t occurred_at) {
  using operation::sha256_hex;
  const std::string_view display = client_display_name(client);
  model::Signal signal;
  signal.client = client;
  signal.kind = client == Client::vurn ? Kind::test : Kind::report;
  signal.project = std::string(project && valid_agent_label(*project) ? *project : display);
  // Hashes the name chosen just above, so it must come after it; an invalid project gets the id of
  // the display name.
  signal.project_id = sha256_hex(signal.project);
  signal.session = sha256_hex(display);
  signal.event_id = sha256_hex(event_identifier);
  signal.occurred_at = occurred_at;
  return signal;
}

}  // namespace vurn::domain::agent
