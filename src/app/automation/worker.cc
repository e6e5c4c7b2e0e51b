#include "app/automation/worker.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "app/scheduler/summary.h"
#include "platform/log/log.h"
#include "runtime/timer.h"
#include "storage/stores/automation/dispatches.h"
#include "storage/stores/operations/lifecycle.h"
#include "storage/stores/operations/resources.h"

namespace vurn::app::automation {

namespace {

using integrations::automation::ScriptOutput;
using storage::db_automation::ClaimedAutomationDispatch;

boost::asio::awaitable<Result<ScriptOutput>> run_script(const ScriptRunner& script, domain::json::Value payload,
                                                        domain::model::AutomationRule rule) {
  if (script) co_return co_await script(std::move(payload), std::move(rule));
  co_return co_await integrations::automation::run_automation_script(std::move(payload), std::move(rule));
}

}  // namespace

void apply_script_result(domain::model::AutomationRun& run, const Result<ScriptOutput>& result) {
  if (!result) {
    run.error = result.error().message();
    return;
  }
  run.success = result->success;
  run.output = result->standard_output + result->standard_error;
  if (!run.success) {
    run.error = "Script exit code: " +
                (result->exit_code ? "Some(" + std::to_string(*result->exit_code) + ")" : std::string("None"));
  }
}

boost::asio::awaitable<void> run_automation(AutomationServices services, ClaimedAutomationDispatch dispatch,
                                            runtime::LockGuard permit, ScriptRunner script) {
  domain::model::AutomationRun& run = dispatch.run;
  const std::string operation = run.operation_id.value_or(run.id);
  auto requested = co_await storage::db_operations::cancel_operation_requested(services.db, operation);
  bool cancelled = requested && *requested;
  if (!cancelled) {
    using namespace boost::asio::experimental::awaitable_operators;
    // The watch comes first: it wins when both are ready at once.
    auto watch = storage::db_operations::wait_for_cancellation(services.db, operation);
    auto ran = run_script(script, std::move(dispatch.payload), std::move(dispatch.rule));
    auto raced = co_await (std::move(watch) || std::move(ran));
    if (raced.index() == 0) {
      cancelled = true;
    } else {
      apply_script_result(run, std::get<1>(raced));
      if (auto finished = co_await storage::db_automation::finish_automation_dispatch(services.db, run); !finished) {
        platform::log(platform::LogLevel::error, kAutomationTarget, kOutcomeUnrecordedLine);
      }
    }
  }
  if (cancelled) {
    if (auto stopped = co_await storage::db_automation::stop_automation_run(services.db, run); !stopped) {
      platform::log(platform::LogLevel::error, kAutomationTarget, kCancellationUnrecordedLine);
    }
  }
  services.delivery->notify_changed();
  permit.unlock();
}

boost::asio::awaitable<void> run_automation_worker(AutomationServices services, AutomationWorld world) {
  auto pause = [&world, &services](std::chrono::steady_clock::duration duration) -> boost::asio::awaitable<void> {
    if (world.pause) co_return co_await world.pause(duration);
    co_await services.clock().wait_until(services.clock().steady_now() + duration);
  };
  auto now = [&world, &services] { return world.now ? world.now() : services.clock().steady_now(); };
  // After an empty claim: until a row changes or the full claim is due. A
  // pause of the world's own stands in for the wait.
  auto idle = [&world, &services](const scheduler::QuietPasses& quiet) -> boost::asio::awaitable<void> {
    if (world.pause) co_return co_await world.pause(kIdlePause);
    (void)co_await services.db.wait_for_change(quiet.changes, quiet.full_pass_by);
  };
  std::optional<scheduler::QuietPasses> empty;
  while (!services.stopping->load()) {
    if (empty && empty->hold(services.db.change_count(), services.clock().now_ms(), now())) {
      co_await idle(*empty);
      continue;
    }
    empty.reset();
    runtime::LockGuard permit = co_await services.permits->acquire();
    // Read before the claim: a change while it runs brings a claim next time.
    const std::uint64_t changes = services.db.change_count();
    // Not a conditional expression: g++ 12 destroys the result of a co_await
    // inside one twice.
    Result<std::optional<ClaimedAutomationDispatch>> claimed = std::nullopt;
    if (world.claim) {
      claimed = co_await world.claim(services.db);
    } else {
      claimed = co_await storage::db_automation::claim_automation_dispatch(services.db);
    }
    if (!claimed) {
      permit.unlock();
      platform::log(platform::LogLevel::warn, kAutomationTarget, kClaimFailedLine);
      co_await pause(kClaimFailurePause);
      continue;
    }
    if (!*claimed) {
      permit.unlock();
      // On the real clock the full claim comes on the workers' grid.
      const auto full_by = world.now ? now() + kEmptyClaimAtMost
                                     : runtime::beat_by(now(), now() + kEmptyClaimAtMost, runtime::kWorkerGrid);
      empty = scheduler::QuietPasses{changes, std::nullopt, full_by};
      co_await idle(*empty);
      continue;
    }
    // A registry that no longer takes tasks drops the run unstarted, and
    // with it the permit; its dispatch stays running until the next start.
    services.tasks->spawn(run_automation(services, std::move(**claimed), std::move(permit), world.script));
  }
}

}  // namespace vurn::app::automation
