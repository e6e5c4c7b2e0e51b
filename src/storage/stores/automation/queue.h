#pragma once
// The automation dispatch queue as the worker and the start-up see it:
// raising an event with no transaction of its own, claiming the next due
// dispatch, recording a run stopped on request and, once per start, the runs
// a stopped service left unfinished. A dispatch is never run twice: one that
// may have started and has no recorded outcome ends "outcome_unknown".
// One database job each.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/automation.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_automation {

inline constexpr std::size_t kClaimWindow = 32;
inline constexpr const char* kRuleChangedBeforeExecutionText = "Rule changed or was disabled before execution";
inline constexpr const char* kStoppedOnRequestText =
    "Execution stopped on request; external effects may already have occurred. This script will not be repeated "
    "automatically.";
inline constexpr const char* kServiceStoppedDuringRunText =
    "The service stopped after execution began; the external outcome is unknown. This script will not be repeated "
    "automatically.";

// A dispatch moved to "running": its run record as the claim left it, the
// rule as it was when the dispatch was queued, and the event payload
// {"data","event","source_id"}.
struct ClaimedAutomationDispatch {
  domain::model::AutomationRun run;
  domain::model::AutomationRule rule;
  domain::json::Value payload;
};

// Enqueues the dispatches of a trigger under a new random event identity.
[[nodiscard]] boost::asio::awaitable<Result<void>> record_automation_event(const Database& db, std::string trigger,
                                                                           std::optional<std::string> source_id,
                                                                           domain::json::Value data);

// Looks at the 32 oldest accepted dispatches in order: one whose source is
// disabled or gone, or whose rule is gone, disabled or of another version, is
// cancelled; the first that is still wanted is claimed. None when no
// dispatch was claimed; the cancellations stay.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<ClaimedAutomationDispatch>>> claim_automation_dispatch(
    const Database& db);
[[nodiscard]] Result<std::optional<ClaimedAutomationDispatch>> claim_automation_dispatch_body(
    sqlite::Connection& connection);

// A running dispatch becomes "outcome_unknown" with the stop text; one that
// is no longer running is left as it is.
[[nodiscard]] boost::asio::awaitable<Result<void>> stop_automation_run(const Database& db,
                                                                       domain::model::AutomationRun run);

// Every automation operation still "running" or "outcome_unknown" is set to
// "outcome_unknown" and its stored copies dropped; a run record not yet
// "outcome_unknown" gets the start-up text. A record already so (a run
// stopped on request, or one recovered before) keeps its text and end time.
[[nodiscard]] boost::asio::awaitable<Result<void>> recover_automation_runs(const Database& db);
[[nodiscard]] Result<void> recover_automation_runs_body(sqlite::Connection& connection);

}  // namespace vurn::storage::db_automation
