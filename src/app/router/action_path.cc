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
#include "platform/log.h"
#include "platform/log_field.h"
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

namespace {

json::Value replay_answer(const ops::OperationRecord& record) {
  return json::Value(json::Object{{"operation", json::to_value(record)}, {"result_available", json::Value(false)}});
}

}  // namespace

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

boost::asio::awaitable<RouterAnswer> Router::action_path(const control::ControlRequest& request,
                                                         const control::RequestContext& context,
                                                         bool preview_alias) {
  const std::string& name = request.method;
  const storage::Database& db = core_.database();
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

  std::optional<control::ConfigurationScope> scope;
  auto scoped = control::configuration_scope(request);
  if (auto* refusal = std::get_if<control::ControlError>(&scoped)) co_return std::unexpected(std::move(*refusal));
  if (auto* item = std::get_if<control::ConfigurationScope>(&scoped)) scope = std::move(*item);

  // Every action but the reads and the keyless ones runs as an operation.
  std::optional<std::string> operation;
  if (!is_read_action(name) && !bypasses_request_key(name)) {
    if (!request.request_key) co_return protocol_error(kRequestKeyRequired);
    auto fingerprint = request_fingerprint(settings_.owner_credential, request, scope);
    auto begun = co_await ops::begin_operation(db, std::string(ops::kOwnerPrincipal), *request.request_key, name,
                                               std::move(fingerprint));
    if (!begun) co_return storage_unavailable("Could not persist operation intent");
    if (begun->kind == ops::BeginOutcome::Kind::kConflict) co_return protocol_error(kRequestKeyConflict);
    if (begun->kind == ops::BeginOutcome::Kind::kExisting && begun->record.state != ops::kAccepted) {
      co_return replay_answer(begun->record);
    }
    auto claimed = co_await ops::transition_operation(db, begun->record.id, std::string(ops::kAccepted),
                                                      std::string(ops::kRunning));
    if (!claimed) co_return storage_unavailable("Operation claim failed");
    if (!*claimed) co_return protocol_error(kOperationClaimed);
    operation = begun->record.id;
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
    if (auto target = operation_target(name, request.params, scope)) {
      auto linked = co_await ops::record_operation_resource(db, *operation, target->kind, target->id, "target");
      if (!linked) co_return storage_unavailable("Could not link operation target");
    }
    if (name == "player_action" || name == "check_and_speak") {
      if (auto playing = co_await core_.playing_job()) {
        auto linked = co_await ops::record_operation_resource(db, *operation, "job", *playing, "observed_target");
        if (!linked) co_return storage_unavailable("Could not link active playback");
      }
    }
    if (name == "recheck_notifications" || name == "recheck_sms") {
      auto sources = co_await storage::db_sources::list_sources(db);
      if (!sources) co_return storage_unavailable("Could not resolve refresh targets");
      const std::string_view kind = name == "recheck_sms" ? "sms" : "notification";
      for (const auto& source : *sources) {
        if (source.kind != kind) continue;
        auto linked = co_await ops::record_operation_resource(db, *operation, "source", source.id,
                                                              "requested_target");
        if (!linked) co_return storage_unavailable("Could not link refresh target");
      }
    }
    if (name == "recover_mail_summary") {
      if (const json::Value* event = request.params.find("event_id"); event && event->is_string()) {
        auto linked = co_await ops::record_operation_resource(db, *operation, "event", event->as_string(), "target");
        if (!linked) co_return storage_unavailable("Could not link mail recovery event");
      }
    }
  }

  if (context.connection_id.empty()) co_return protocol_error(kApplicationSessionRequired);

  if (operation) {
    auto requested = co_await ops::cancel_operation_requested(db, *operation);
    if (!requested) co_return storage_unavailable("Cancellation state unavailable");
    if (*requested) {
      auto moved = co_await ops::transition_operation(db, *operation, std::string(ops::kRunning),
                                                      std::string(ops::kCancelled));
      if (!moved) co_return storage_unavailable("Cancellation state unavailable");
      auto record = co_await ops::get_operation(db, *operation);
      if (!record || !*record) co_return storage_unavailable("Operation unavailable");
      co_return replay_answer(**record);
    }
  }

  if (scope) {
    auto checked = co_await storage::db_revisions::verify_configuration_revision(
        db, scope->kind, scope->id, scope->revision, core_.mail_binding_refresh());
    if (!checked) {
      if (!storage::db_revisions::is_configuration_conflict(checked.error().message())) {
        co_return storage_unavailable("Configuration revision unavailable");
      }
      if (operation) {
        auto moved = co_await ops::transition_operation(db, *operation, std::string(ops::kRunning),
                                                        std::string(ops::kFailed));
        if (!moved) co_return storage_unavailable("Could not record configuration conflict");
      }
      co_return protocol_error(kConfigurationConflict);
    }
  }

  ActionCall call{core_.app_core(), &db, &context, operation};
  if (scope) {
    call.expected_revision = scope->revision;
    if (scope->kind == storage::db_revisions::kCredentialRevision) call.credential_revision = scope->revision;
  }
  ActionResult outcome;
  if (operation) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto cancelled = ops::wait_for_cancellation(db, *operation);
    auto action = actions_.dispatch(call, name, request.params);
    auto raced = co_await (std::move(cancelled) || std::move(action));
    if (raced.index() == 0) {
      storage::db::abandon_operation(db, *operation, [](std::string_view target, std::string_view line) {
        platform::log(platform::LogLevel::error, target, line);
      });
      core_.notify_changed();
      co_return protocol_error(kCancelledWhileRunning);
    }
    outcome = std::move(std::get<1>(raced));
    auto final_state = outcome ? ops::kSucceeded : ops::kFailed;
    auto moved = co_await ops::transition_operation(db, *operation, std::string(ops::kRunning),
                                                    std::string(final_state));
    if (!moved) co_return protocol_error(kResultNotRecorded);
  } else {
    outcome = co_await actions_.dispatch(call, name, request.params);
  }

  control::Leases* leases = settings_.leases;
  const control::ConnectionId& id = context.connection_id;
  std::optional<std::string> capability;
  if (starts_preview && outcome && leases != nullptr) {
    if (const json::Value* session = outcome->find("session_id"); session != nullptr && session->is_string()) {
      if (id.empty()) co_return protocol_error(kSessionRequired);
      capability = leases->claim(context, session->as_string(), control::LeaseClock::now());
      if (!capability) {
        (void)platform::camera::cancel_camera_for_session_state(session->as_string());
        co_return protocol_error(kLeaseExpiredDuringStart);
      }
    }
  }
  if (guarded) {
    auto unlocked = co_await core_.history_unlocked(context);
    if (!unlocked) {
      if (starts_preview && leases != nullptr) cancel_taken_preview(leases->take_owned_preview(id));
      co_return protocol_error(kChangedDuringOperation);
    }
  }
  if (leases != nullptr) {
    if (outcome && name == "lock_history") cancel_taken_preview(leases->take_owned_preview(id));
    if (outcome && name == "configure_history_password") cancel_taken_preview(leases->take_preview());
    if (name == "stop_camera_preview") cancel_taken_preview(leases->take_owned_preview(id));
  }
  preview_guard.reset();

  if (preview_alias && outcome) {
    if (!capability) co_return protocol_error(kPreviewWithoutLease);
    co_return json::Value(json::Object{{"capability", json::Value(std::move(*capability))},
                                       {"session", std::move(*outcome)}});
  }

  std::string failure;
  if (!outcome) {
    // The client is told to inspect the diagnostics: the log names the action,
    // the kind of failure and, only when it is one of the system's fixed
    // messages, the text itself (any other text may hold outside words).
    const std::string& text = outcome.error().message();
    failure = "ACTION_FAILED;" + platform::log_field("action", name) +
              platform::log_field("category", domain::error_category(text)) +
              platform::log_field("detail", logged_failure_detail(text));
  }
  auto answer = map_action_error(std::move(outcome), name);
  if (!answer && answer.error().code == kActionFailedCode) {
    platform::log(platform::LogLevel::warn, kDispatchLogTarget, failure);
  }
  if (!answer || !operation) co_return answer;
  auto record = co_await ops::get_operation_for(db, *operation, std::string(ops::kOwnerPrincipal));
  if (!record) co_return storage_unavailable("Operation resources unavailable");
  if (!*record) co_return storage_unavailable("Operation unavailable");
  co_return json::Value(json::Object{{"operation", json::to_value(**record)}, {"value", std::move(*answer)}});
}

}  // namespace vurn::app::router
