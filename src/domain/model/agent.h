#pragma once
// Coding-agent records: the signal an agent sends about its session, and the
// user's agent preferences with their per-project rules. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/agent/client.h"
#include "domain/agent/kind.h"
#include "domain/agent/route.h"

namespace vurn::domain::model {

// One event of a coding agent's session. The digests are 64 hexadecimal
// digits (SHA-256); the service checks them and the project label on receipt.
struct Signal {
  agent::Client client = agent::Client::claude;
  agent::Kind kind = agent::Kind::started;
  std::string project;     // display name, a valid agent label
  std::string project_id;  // ties the signal to a ProjectRule
  std::string session;     // groups the signals of one conversation
  std::optional<std::string> turn;
  std::string event_id;  // the same for a repeated delivery of one event
  std::int64_t occurred_at = 0;  // Unix milliseconds, sender's clock
  std::optional<std::string> terminal;  // UUID of the agent's terminal session

  friend bool operator==(const Signal&, const Signal&) = default;
};

// How one project is named and treated; an empty alias means none.
struct ProjectRule {
  std::string project_id;
  std::string alias;
  agent::Route route = agent::Route::normal;

  friend bool operator==(const ProjectRule&, const ProjectRule&) = default;
};

// The initialisers are the values of new settings. A key absent from a
// present record reads as false (and no rules) instead.
struct Preferences {
  bool announce_completion = true;  // "finished" gets a phrase
  bool include_project = false;     // name projects by text, not short id
  bool mcp_reminders = false;
  bool mcp_playback = false;
  bool mcp_presence = false;
  std::vector<ProjectRule> rules;  // the first rule for a project_id governs

  friend bool operator==(const Preferences&, const Preferences&) = default;
};

}  // namespace vurn::domain::model
