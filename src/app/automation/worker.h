#pragma once
// The automation worker: claims the due automation dispatches one at a time,
// oldest first, and runs each claimed one in a task of its own, at most two
// at once (the core's automation permits, held from before the claim until
// the outcome is recorded). A run watches for a cancellation request of its
// operation while the script runs; a cancelled run stops the script's whole
// process group and is recorded "outcome_unknown", never repeated.
//
//   core->tasks->spawn(run_automation_worker(services));
//
// A run aborted with the service (its task dropped) records nothing: the
// next start's recovery marks it "outcome_unknown".

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/core/delivery/delivery_service.h"
#include "app/tasks/task_registry.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/automation.h"
#include "integrations/automation/script_runner.h"
#include "runtime/clock.h"
#include "runtime/lock_guard.h"
#include "runtime/semaphore.h"
#include "storage/database/database.h"
#include "storage/stores/automation/queue.h"

namespace vurn::app::automation {

inline constexpr std::string_view kAutomationTarget = "vurn_desktop_lib::app::automation";
inline constexpr const char* kClaimFailedLine = "AUTOMATION_CLAIM_FAILED; detail=redacted";
inline constexpr const char* kCancellationUnrecordedLine = "AUTOMATION_CANCELLATION_UNRECORDED; detail=redacted";
inline constexpr const char* kOutcomeUnrecordedLine = "AUTOMATION_OUTCOME_UNRECORDED; detail=redacted";

using ScriptRunner = std::function<boost::asio::awaitable<Result<integrations::automation::ScriptOutput>>(
    domain::json::Value payload, domain::model::AutomationRule rule)>;
using DispatchClaim = std::function<
    boost::asio::awaitable<Result<std::optional<storage::db_automation::ClaimedAutomationDispatch>>>(
        const storage::Database&)>;
using Pause = std::function<boost::asio::awaitable<void>(std::chrono::steady_clock::duration)>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// What the worker runs on; each part left empty is the real one (the
// script runner, the store's claim, a timer and the wait for a change of
// the database, the steady clock).
struct AutomationWorld {
  ScriptRunner script;
  DispatchClaim claim;
  Pause pause;
  SteadyClock now;
};

// The core's services the worker and its runs use: the database, whose
// clock is the core's, the change notification, the automation permits, the
// task registry of the runs and the stopping flag. `delivery` and `stopping`
// share the core's ownership (aliasing pointers), so a worker or run keeps
// the core alive.
struct AutomationServices {
  storage::Database db;
  std::shared_ptr<core::DeliveryService> delivery;
  std::shared_ptr<runtime::Semaphore> permits;  // the core's automation permits
  std::shared_ptr<tasks::TaskRegistry> tasks;
  std::shared_ptr<const std::atomic<bool>> stopping;

  const runtime::Clock& clock() const { return *db.clock(); }
};

// What a world's own pause is asked for in place of the idle wait.
inline constexpr std::chrono::milliseconds kIdlePause{250};
inline constexpr std::chrono::seconds kClaimFailurePause{1};
// After a claim that found nothing, a claim while no row of the database has
// changed would find nothing either: the worker waits for a change
// (QuietPasses), though never for longer than this (a row written by another
// connection is not counted). A claim that found work is followed by the
// next one at once.
inline constexpr std::chrono::seconds kEmptyClaimAtMost{5};

// The run's record after the script: success and output ("stdout" then
// "stderr") from the output, and "Script exit code: Some(N)" (or None) as
// the error when it did not succeed; a runner failure's text as the error.
void apply_script_result(domain::model::AutomationRun& run,
                         const Result<integrations::automation::ScriptOutput>& result);

// One claimed dispatch, to its recorded outcome; then the core is told of
// the change and the permit released. Never fails: what cannot be recorded
// is logged.
boost::asio::awaitable<void> run_automation(AutomationServices services,
                                            storage::db_automation::ClaimedAutomationDispatch dispatch,
                                            runtime::LockGuard permit, ScriptRunner script = {});

// Ends when the core is stopping (or its task registry aborts it).
boost::asio::awaitable<void> run_automation_worker(AutomationServices services, AutomationWorld world = {});

}  // namespace vurn::app::automation
