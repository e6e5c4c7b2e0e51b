// The action path of the router: guards, configuration scope, request key
// and control operation, dispatch raced against cancellation, final state.

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/router/action_error.h"
#include "app/router/action_names.h"
#include "app/router/control_errors.h"
#include "app/router/logged_failure.h"
#include "app/router/operation_target.h"
#include "app/router/router.h"
#include "domain/error_category.h"
#include "domain/json/record.h"
#include "domain/operation/fingerprint.h"
#include "platform/camera/camera_worker.h"
#include "platform/log/discarded_result.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"
#include "storage/database/database.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/operations/abandon.h"
#include "storage/stores/operations/lifecycle.h"
#include "storage/stores/operations/resources.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::router {

namespace json = domain::json;
namespace ops = storage::db_operations;
using control::RouterAnswer;

std::string request_fingerprint(const std::string& owner_credential, const control::ControlRequest& request,
                                const std::optional<control::ConfigurationScope>& scope) {
  json::Value input = request.params;
  if (is_revision_action(request.method) || scope) {
    json::Value expected;
    if (request.expected_revision) expected = json::Value(*request.expected_revision);
    else if (scope) expected = json::Value(scope->revision);
    input = json::Value(json::Object{{"expected_revision", std::move(expected)}, {"params", request.params}});
  }
  return domain::operation::sha256_hex(owner_credential + ":" +
                                       domain::operation::config_fingerprint(request.method, input));
}

namespace {

using Scope = std::optional<control::ConfigurationScope>;
// An answer that ends the action path before the action runs; none: go on.
using EarlyAnswer = std::optional<RouterAnswer>;

json::Value replay_answer(const ops::OperationRecord& record) {
  return json::Value(json::Object{{"operation", json::to_value(record)}, {"result_available", json::Value(false)}});
}

bool runs_as_operation(const std::string& name) { return !is_read_action(name) && !bypasses_request_key(name); }

// The warn line of a failed action: the action, the kind of failure and,
// only when it is one of the system's fixed messages, the text itself (any
// other text may hold outside words).
std::string failure_line(std::string_view action, std::string_view text) {
  return "ACTION_FAILED;" + platform::log_field("action", action) +
         platform::log_field("category", domain::error_category(text)) +
         platform::log_field("detail", logged_failure_detail(text));
}

// A store step of the operation path that failed: a full disk is told (and
// logged) as such, any other failure by the step's own message.
RouterAnswer store_step_failure(std::string_view action, const Error& error, std::string_view message) {
  if (!is_disk_full(error.message())) return storage_unavailable(message);
  platform::log(platform::LogLevel::warn, kDispatchLogTarget, failure_line(action, error.message()));
  return protocol_error(kDiskFull);
}

// Begins the request key's operation and claims it to run; a repeated key
// whose operation already ran answers with its record.
boost::asio::awaitable<EarlyAnswer> begin_keyed_operation(const storage::Database& db,
                                                          const std::string& owner_credential,
                                                          const control::ControlRequest& request, const Scope& scope,
                                                          std::optional<std::string>& operation) {
  if (!request.request_key) co_return protocol_error(kRequestKeyRequired);
  auto fingerprint = request_fingerprint(owner_credential, request, scope);
  auto begun = co_await ops::begin_operation(db, std::string(ops::kOwnerPrincipal), *request.request_key,
                                             request.method, std::move(fingerprint));
  if (!begun) co_return store_step_failure(request.method, begun.error(), "Could not persist operation intent");
  if (begun->kind == ops::BeginOutcome::Kind::kConflict) co_return protocol_error(kRequestKeyConflict);
  if (begun->kind == ops::BeginOutcome::Kind::kExisting && begun->record.state != ops::kAccepted) {
    co_return replay_answer(begun->record);
  }
  auto claimed =
      co_await ops::transition_operation(db, begun->record.id, std::string(ops::kAccepted), std::string(ops::kRunning));
  if (!claimed) co_return store_step_failure(request.method, claimed.error(), "Operation claim failed");
  if (!*claimed) co_return protocol_error(kOperationClaimed);
  operation = begun->record.id;
  co_return std::nullopt;
}

// The sources a refresh action asks to read again.
boost::asio::awaitable<EarlyAnswer> link_refresh_targets(const storage::Database& db, const std::string& operation,
                                                         std::string_view kind) {
  auto sources = co_await storage::db_sources::list_sources(db);
  if (!sources) co_return storage_unavailable("Could not resolve refresh targets");
  for (const auto& source : *sources) {
    if (source.kind != kind) continue;
    auto linked = co_await ops::record_operation_resource(db, operation, "source", source.id, "requested_target");
    if (!linked) co_return storage_unavailable("Could not link refresh target");
  }
  co_return std::nullopt;
}

// Records what the operation acts on, so that its record names it.
boost::asio::awaitable<EarlyAnswer> link_operation_targets(ServiceCore& core, const std::string& operation,
                                                           const control::ControlRequest& request,
                                                           const ActionRules& rules, const Scope& scope) {
  const storage::Database& db = core.database();
  const std::string& name = request.method;
  if (auto target = operation_target(rules.target, request.params, scope)) {
    auto linked = co_await ops::record_operation_resource(db, operation, target->kind, target->id, "target");
    if (!linked) co_return store_step_failure(name, linked.error(), "Could not link operation target");
  }
  if (name == "player_action" || name == "check_and_speak") {
    if (auto playing = co_await core.playing_job()) {
      auto linked = co_await ops::record_operation_resource(db, operation, "job", *playing, "observed_target");
      if (!linked) co_return storage_unavailable("Could not link active playback");
    }
  }
  if (name == "recheck_notifications" || name == "recheck_sms") {
    co_return co_await link_refresh_targets(db, operation, name == "recheck_sms" ? "sms" : "notification");
  }
  if (name == "recover_mail_summary") {
    if (const json::Value* event = request.params.find("event_id"); event && event->is_string()) {
      auto linked = co_await ops::record_operation_resource(db, operation, "event", event->as_string(), "target");
      if (!linked) co_return storage_unavailable("Could not link mail recovery event");
    }
  }
  co_return std::nullopt;
}

// An operation cancelled before it ran ends cancelled and answers with its record.
boost::asio::awaitable<EarlyAnswer> answer_cancelled_before_run(const storage::Database& db,
                                                                const std::string& operation) {
  auto requested = co_await ops::cancel_operation_requested(db, operation);
  if (!requested) co_return storage_unavailable("Cancellation state unavailable");
  if (!*requested) co_return std::nullopt;
  auto moved =
      co_await ops::transition_operation(db, operation, std::string(ops::kRunning), std::string(ops::kCancelled));
  if (!moved) co_return storage_unavailable("Cancellation state unavailable");
  auto record = co_await ops::get_operation(db, operation);
  if (!record || !*record) co_return storage_unavailable("Operation unavailable");
  co_return replay_answer(**record);
}

// The item the request names must still be at the revision it was read at;
// a conflict fails the operation.
boost::asio::awaitable<EarlyAnswer> check_configuration_revision(ServiceCore& core,
                                                                 const control::ConfigurationScope& scope,
                                                                 const std::optional<std::string>& operation) {
  const storage::Database& db = core.database();
  auto checked = co_await storage::db_revisions::verify_configuration_revision(db, scope.kind, scope.id, scope.revision,
                                                                               core.mail_binding_refresh());
  if (checked) co_return std::nullopt;
  if (!checked.error().is(ErrorKind::revision_required)) {
    co_return storage_unavailable("Configuration revision unavailable");
  }
  if (operation) {
    auto moved =
        co_await ops::transition_operation(db, *operation, std::string(ops::kRunning), std::string(ops::kFailed));
    if (!moved) co_return storage_unavailable("Could not record configuration conflict");
  }
  co_return protocol_error(kConfigurationConflict);
}

// The action raced against its operation's cancellation; its outcome
// settles the operation's final state.
boost::asio::awaitable<EarlyAnswer> run_operation(ServiceCore& core, const ActionTable& actions, const ActionCall& call,
                                                  const control::ControlRequest& request, const std::string& operation,
                                                  ActionResult& outcome) {
  using namespace boost::asio::experimental::awaitable_operators;
  const storage::Database& db = core.database();
  auto cancelled = ops::wait_for_cancellation(db, operation);
  auto action = actions.dispatch(call, request.method, request.params);
  auto raced = co_await (std::move(cancelled) || std::move(action));
  if (raced.index() == 0) {
    storage::db::abandon_operation(db, operation, [](std::string_view target, std::string_view line) {
      platform::log(platform::LogLevel::error, target, line);
    });
    core.notify_changed();
    co_return protocol_error(kCancelledWhileRunning);
  }
  outcome = std::move(std::get<1>(raced));
  auto final_state = outcome ? ops::kSucceeded : ops::kFailed;
  auto moved = co_await ops::transition_operation(db, operation, std::string(ops::kRunning), std::string(final_state));
  // An action that failed for want of room is known to have failed, also
  // when the full disk keeps its record from saying so.
  if (!moved && (outcome || !is_disk_full(outcome.error().message()))) co_return protocol_error(kResultNotRecorded);
  co_return std::nullopt;
}

// A started preview is leased to the connection that started it; a lease
// that cannot be had stops the camera again.
EarlyAnswer lease_started_preview(control::Leases& leases, const control::RequestContext& context,
                                  const ActionResult& outcome, control::LeaseInstant now,
                                  std::optional<std::string>& capability) {
  const json::Value* session = outcome->find("session_id");
  if (session == nullptr || !session->is_string()) return std::nullopt;
  if (context.connection_id.empty()) return protocol_error(kSessionRequired);
  capability = leases.claim(context, session->as_string(), now);
  if (capability) return std::nullopt;
  platform::discard_result("cancel_camera_for_session_state",
                           platform::camera::cancel_camera_for_session_state(session->as_string()));
  return protocol_error(kLeaseExpiredDuringStart);
}

// Actions that end the history's openness or the preview take the preview lease back.
void settle_preview_leases(control::Leases& leases, const std::string& name, const control::ConnectionId& id,
                           bool succeeded) {
  if (succeeded && name == "lock_history") cancel_taken_preview(leases.take_owned_preview(id));
  if (succeeded && name == "configure_history_password") cancel_taken_preview(leases.take_preview());
  if (name == "stop_camera_preview") cancel_taken_preview(leases.take_owned_preview(id));
}

// The action's answer: a failure mapped to its protocol error (logged when it
// is the generic one or a full disk), a success inside its operation's record.
boost::asio::awaitable<RouterAnswer> final_answer(const storage::Database& db, const std::string& name,
                                                  ActionResult outcome, const std::optional<std::string>& operation) {
  // The client is told to inspect the diagnostics, or that the disk is full.
  const std::string failure = outcome ? std::string() : failure_line(name, outcome.error().message());
  const bool disk_full = !outcome && is_disk_full(outcome.error().message());
  auto answer = map_action_error(std::move(outcome), name);
  // A connection test's cause is logged too: the client is told only its kind.
  if (!answer && (answer.error().code == kActionFailedCode || answer.error().code == kKeyRefusedCode ||
                  answer.error().code == kServerUnreachableCode || answer.error().code == kServerAnsweredCode ||
                  answer.error().code == kKeyForOtherAddressCode ||
                  disk_full)) {
    platform::log(platform::LogLevel::warn, kDispatchLogTarget, failure);
  }
  if (!answer || !operation) co_return answer;
  auto record = co_await ops::get_operation_for(db, *operation, std::string(ops::kOwnerPrincipal));
  if (!record) co_return storage_unavailable("Operation resources unavailable");
  if (!*record) co_return storage_unavailable("Operation unavailable");
  co_return json::Value(json::Object{{"operation", json::to_value(**record)}, {"value", std::move(*answer)}});
}

}  // namespace

boost::asio::awaitable<RouterAnswer> Router::action_path(const control::ControlRequest& request,
                                                         const control::RequestContext& context,
                                                         bool preview_alias) {
  const std::string& name = request.method;
  // The caller waits for the answer: the path's own calls are urgent.
  const storage::Database db = core_.database().urgent();
  const bool guarded = !is_session_action(name);
  const bool starts_preview = name == "start_camera_preview";
  const bool preview_action = starts_preview || name == "get_camera_frame" || name == "stop_camera_preview";

  if (guarded) {
    auto unlocked = co_await core_.history_unlocked(context);
    if (!unlocked) co_return protocol_error(kHistoryLocked);
  }
  // Held until the leases are settled after the action.
  std::optional<runtime::LockGuard> preview_guard;
  if (preview_action) {
    auto taken = co_await preview_lock_.lock();
    if (!taken) co_return protocol_error(kPreviewNeedsLease);
    preview_guard.emplace(std::move(*taken));
  }
  if (!context.connection_alive()) co_return protocol_error(kConnectionRequired);
  if (preview_action) {
    if (auto refused = preview_gate(request, context)) co_return std::move(*refused);
  }

  // Only an action of the table reaches this path.
  const ActionRules rules = action_rules(name).value_or(ActionRules{});
  Scope scope;
  auto scoped = control::configuration_scope(rules.scope, request);
  if (auto* refusal = std::get_if<control::ControlError>(&scoped)) co_return std::unexpected(std::move(*refusal));
  if (auto* item = std::get_if<control::ConfigurationScope>(&scoped)) scope = std::move(*item);

  std::optional<std::string> operation;
  if (runs_as_operation(name)) {
    auto early = co_await begin_keyed_operation(db, settings_.owner_credential, request, scope, operation);
    if (early) co_return std::move(*early);
  }
  if (core_.stopping()) {
    if (operation) {
      auto cancelled = co_await ops::transition_operation(db, *operation, std::string(ops::kRunning),
                                                          std::string(ops::kCancelled));
      storage::discard_result("transition_operation", cancelled);
    }
    co_return protocol_error(kServiceStopping);
  }
  if (operation) {
    if (auto early = co_await link_operation_targets(core_, *operation, request, rules, scope)) co_return std::move(*early);
  }
  if (context.connection_id.empty()) co_return protocol_error(kApplicationSessionRequired);
  if (operation) {
    if (auto early = co_await answer_cancelled_before_run(db, *operation)) co_return std::move(*early);
  }
  if (scope) {
    if (auto early = co_await check_configuration_revision(core_, *scope, operation)) co_return std::move(*early);
  }

  ActionCall call{core_.app_core(), &core_.database(), &context, operation};
  if (scope) {
    call.expected_revision = scope->revision;
    if (scope->kind == storage::db_revisions::kCredentialRevision) call.credential_revision = scope->revision;
  }
  ActionResult outcome;
  if (operation) {
    auto early = co_await run_operation(core_, actions_, call, request, *operation, outcome);
    if (early) co_return std::move(*early);
  } else {
    outcome = co_await actions_.dispatch(call, name, request.params);
  }

  control::Leases* leases = settings_.leases;
  std::optional<std::string> capability;
  if (starts_preview && outcome && leases != nullptr) {
    if (auto refused = lease_started_preview(*leases, context, outcome, settings_.clock->steady_now(), capability)) co_return std::move(*refused);
  }
  if (guarded) {
    auto unlocked = co_await core_.history_unlocked(context);
    if (!unlocked) {
      if (starts_preview && leases != nullptr) cancel_taken_preview(leases->take_owned_preview(context.connection_id));
      co_return protocol_error(kChangedDuringOperation);
    }
  }
  if (leases != nullptr) settle_preview_leases(*leases, name, context.connection_id, outcome.has_value());
  preview_guard.reset();

  if (preview_alias && outcome) {
    if (!capability) co_return protocol_error(kPreviewWithoutLease);
    co_return json::Value(json::Object{{"capability", json::Value(std::move(*capability))},
                                       {"session", std::move(*outcome)}});
  }
  co_return co_await final_answer(db, name, std::move(outcome), operation);
}

}  // namespace vurn::app::router
