/*
 * Derives the three hashes from the signal and text alone, each activity id building on its
 * session key. Stored rows are matched by these values, so a changed separator or order would make
 * repeated deliveries look new.
 */
#include "storage/stores/agents/identity.h"

#include "domain/json/text_writer.h"
#include "domain/json/value.h"
#include "storage/config/sha256_hex.h"

namespace vurn::storage::db_agents {

namespace json = domain::json;
using domain::agent::Kind;

AgentIdentity agent_event_identity(const domain::model::Signal& signal, const std::optional<std::string>& text) {
  AgentIdentity identity;
  std::string session_text(domain::agent::client_display_name(signal.client));
  session_text += ':';
  // Gives "Claude Code::s1" for most kinds, but "Claude Code:p1:s1" for a report of project p1.
  if (signal.kind == Kind::report) session_text += signal.project_id;
  session_text += ':';
  session_text += signal.session;
  identity.session_key = sha256_hex(session_text);
  identity.id = sha256_hex(identity.session_key + ":" + signal.event_id);
  // The time is left out, so a repeat that differs only there remains a duplicate.
  json::Array content{json::Value(std::string(domain::agent::kind_name(signal.kind))),
                      signal.turn ? json::Value(*signal.turn) : json::Value(),
                      text ? json::Value(*text) : json::Value()};
  identity.fingerprint = sha256_hex(json::to_text(json::Value(std::move(content))));
  return identity;
}

}  // namespace vurn::storage::db_agents
