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
#include "domain/json/record.h"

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

namespace vurn::domain::json {

template <>
struct Enum<agent::Client> {
  static std::span<const EnumName<agent::Client>> names() { return agent::client_texts(); }
};
template <>
struct Enum<agent::Kind> {
  static std::span<const EnumName<agent::Kind>> names() { return agent::kind_texts(); }
};
template <>
struct Enum<agent::Route> {
  static std::span<const EnumName<agent::Route>> names() { return agent::route_texts(); }
};

template <>
struct Record<model::Signal> : RecordDefaults {
  using T = model::Signal;
  static constexpr std::string_view name = "Signal";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("client", &T::client),
      field("kind", &T::kind),
      field("project", &T::project),
      field("project_id", &T::project_id),
      field("session", &T::session),
      field("turn", &T::turn, Presence::kOptional),
      field("event_id", &T::event_id),
      field("occurred_at", &T::occurred_at),
      field("terminal", &T::terminal, Presence::kOptional),
  };
};

template <>
struct Record<model::ProjectRule> : RecordDefaults {
  using T = model::ProjectRule;
  static constexpr std::string_view name = "ProjectRule";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("project_id", &T::project_id),
      field("alias", &T::alias),
      field("route", &T::route),
  };
};

template <>
struct Record<model::Preferences> : RecordDefaults {
  using T = model::Preferences;
  static constexpr std::string_view name = "Preferences";
  static constexpr bool all_defaulted = true;
  static constexpr bool deny_unknown = true;
  // An absent key reads as false, unlike the defaults of new settings.
  static T missing() {
    T t;
    t.announce_completion = false;
    return t;
  }
  static constexpr auto fields = std::tuple{
      field("announce_completion", &T::announce_completion),
      field("include_project", &T::include_project),
      field("mcp_reminders", &T::mcp_reminders),
      field("mcp_playback", &T::mcp_playback),
      field("mcp_presence", &T::mcp_presence),
      field("rules", &T::rules),
  };
};

}  // namespace vurn::domain::json
