#pragma once
// The coding-agent activity store: every delivery of a coding agent becomes
// one row of `agent_activity`, settles the earlier activity of its session it
// supersedes and, when it has something to say, a job of the built-in source
// "local-ui". A repeated delivery is a duplicate, a delivery after its turn
// was settled is stale; neither writes anything.
//
// The row functions issue statements on the database thread. record and
// dismiss open and commit their own transaction; close_agent_session and
// resolve_agent_activity run inside the caller's. The Database forms are one
// database job each.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/agent.h"
#include "storage/sqlite/connection.h"
#include "storage/stores/agents/identity.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_agents {

inline constexpr const char* kConflictingIdentityText = "Conflicting agent event identity";

// A delivery that passed the receipt checks, with how it is announced.
struct AgentDeliveryInput {
  domain::model::Signal signal;
  std::optional<std::string> text;        // a report's text; none for every other kind
  domain::model::Preferences preferences;  // the `agents` settings in force
  bool english = false;                    // the output language is "en"
  bool captions_only = false;              // agent jobs are shown as captions only
};

struct AgentRecording {
  // {"accepted": true, "job_id"}, {"accepted": true, "duplicate": true,
  // "job_id"} or {"accepted": false, "stale": true}.
  domain::json::Value answer;
  // The jobs of earlier activity this delivery cancelled (recorded only).
  std::vector<std::string> superseded;
};

// Creates the table and its four indexes when missing (a store step).
[[nodiscard]] Result<void> migrate_agent_activity(sqlite::Connection& connection);

// Records one delivery under its identity (agent_event_identity of its
// signal and text) in its own transaction; kConflictingIdentityText for a
// known activity id with another fingerprint.
[[nodiscard]] Result<AgentRecording> record_agent_signal(sqlite::Connection& connection,
                                                         const AgentDeliveryInput& delivery,
                                                         const AgentIdentity& identity, std::int64_t now_ms);

// Resolves the pending activity a new signal of session `session_key`
// settles; the ids of the jobs it cancelled, in the order resolved.
[[nodiscard]] Result<std::vector<std::string>> close_agent_session(sqlite::Connection& connection,
                                                                   std::string_view session_key,
                                                                   const domain::model::Signal& signal,
                                                                   std::int64_t now_ms);

// Clears `pending` of a pending activity (setting `dismissed` as given) and
// cancels its job unless the job already finished; the id of the job
// cancelled, or none.
[[nodiscard]] Result<std::optional<std::string>> resolve_agent_activity(sqlite::Connection& connection,
                                                                        std::string_view id, bool dismissed,
                                                                        std::int64_t now_ms);

// resolve_agent_activity with `dismissed` set, in its own transaction.
[[nodiscard]] Result<std::optional<std::string>> dismiss_agent_activity(sqlite::Connection& connection,
                                                                        std::string_view id, std::int64_t now_ms);

// One database job each.
[[nodiscard]] boost::asio::awaitable<Result<AgentRecording>> record_agent_signal(const Database& db,
                                                                                 AgentDeliveryInput delivery);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>> dismiss_agent_activity(const Database& db,
                                                                                                std::string id);

}  // namespace vurn::storage::db_agents
