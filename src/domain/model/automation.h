#pragma once
// Automation records: a rule that runs a script of the user's choice when a
// named event occurs (AutomationRule), and the record of one execution of a
// rule for one event (AutomationRun). The readers accept any trigger, path,
// arguments and time limit; validate_automation_rule is the save check.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

struct AutomationRule {
  std::uint64_t revision = 0;  // a save names the revision it read
  std::string id;
  std::string name;
  std::string trigger;                   // one of kAutomationTriggers
  std::optional<std::string> source_id;  // unset: events of every source
  bool enabled = false;
  std::string executable;  // absolute path; run directly, never through a shell
  std::vector<std::string> args;
  std::uint64_t timeout_seconds = 0;

  friend bool operator==(const AutomationRule&, const AutomationRule&) = default;
};

struct AutomationRun {
  std::string id;  // UUID v4; also its control operation's and dispatch's id
  std::optional<std::string> operation_id;
  std::string state;  // one of the kRun* states below
  std::optional<std::string> event_id;
  std::optional<std::string> rule_version;  // automation_rule_version at dispatch
  std::string rule_id;
  std::string rule_name;
  std::string event;  // the trigger that fired
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;  // unset while pending or running
  bool success = false;
  std::string output;
  std::optional<std::string> error;

  friend bool operator==(const AutomationRun&, const AutomationRun&) = default;
};

inline constexpr std::array<std::string_view, 4> kAutomationTriggers = {
    "message.received", "summary.ready", "speech.completed", "presence.returned"};

inline constexpr std::string_view kRunAccepted = "accepted";
inline constexpr std::string_view kRunRunning = "running";
inline constexpr std::string_view kRunSucceeded = "succeeded";
inline constexpr std::string_view kRunFailed = "failed";
inline constexpr std::string_view kRunCancelled = "cancelled";
inline constexpr std::string_view kRunOutcomeUnknown = "outcome_unknown";

// The rule's version: the "automation.rule" fingerprint of the rule as a JSON
// value, without its `revision` key when the revision is 0.
Result<std::string> automation_rule_version(const AutomationRule& rule);

// The check of a rule that a client saves: a name that is not blank, one of
// the four triggers, an absolute executable path and a time limit of 1 to
// 120 seconds.
Result<void> validate_automation_rule(const AutomationRule& rule);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::AutomationRule> : RecordDefaults {
  using T = vurn::domain::model::AutomationRule;
  static constexpr std::string_view name = "AutomationRule";
  static constexpr auto fields = std::tuple{
      field("revision", &T::revision, Presence::kDefaulted),
      field("id", &T::id),
      field("name", &T::name),
      field("trigger", &T::trigger),
      field("source_id", &T::source_id, Presence::kOptional),
      field("enabled", &T::enabled),
      field("executable", &T::executable),
      field("args", &T::args),
      field("timeout_seconds", &T::timeout_seconds),
  };
};

template <>
struct vurn::domain::json::Record<vurn::domain::model::AutomationRun> : RecordDefaults {
  using T = vurn::domain::model::AutomationRun;
  static constexpr std::string_view name = "AutomationRun";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("operation_id", &T::operation_id, Presence::kDefaulted),
      field("state", &T::state, Presence::kDefaulted),
      field("event_id", &T::event_id, Presence::kDefaulted),
      field("rule_version", &T::rule_version, Presence::kDefaulted),
      field("rule_id", &T::rule_id),
      field("rule_name", &T::rule_name),
      field("event", &T::event),
      field("started_at", &T::started_at),
      field("finished_at", &T::finished_at, Presence::kOptional),
      field("success", &T::success),
      field("output", &T::output),
      field("error", &T::error, Presence::kOptional),
  };
};
