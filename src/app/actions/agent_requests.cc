/*
 * Carries coding-agent requests from the control router to the stored activity, the player and the
 * delivery service. The registered names all lead to handle_agent_request, which checks the
 * connection and picks one of three coroutines. Receiving a signal and asking for permissions are
 * settled before the history lock is tested there, while dismissing needs the desktop program and
 * an unlocked history. Both writing paths store first, then reset the player for jobs that no
 * longer stand, and then notify delivery. Database, settings and delivery state are reached
 * through the ActionCall, which must outlive the coroutine.
 */
#include "app/actions/agent_requests.h"

#include <chrono>
#include <string>
#include <utility>

#include "app/core/delivery/delivery_service.h"
#include "app/core/providers/provider_config.h"
#include "app/core/settings_service.h"
#include "app/history/history_guard.h"
#include "app/playback/player_actions.h"
#include "app/router/action_params.h"
#include "domain/agent/delivery_check.h"
#include "domain/json/record.h"
#include "domain/model/settings_speech.h"
#include "platform/log/discarded_result.h"
#include "runtime/clock.h"
#include "storage/database/database.h"
#include "storage/stores/agents/activity.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
using control::RouterAnswer;
using domain::model::Settings;
using router::protocol_error;

// Agent jobs are shown as captions only when captions are all there is, or
// when captions stand in for a speech provider that has no key.
bool agent_captions_only(const router::ActionCall& call, const Settings& settings) {
  // An empty mode is not captions-only: it falls through to false at the second test.
  const auto mode = settings.caption_mode.value();
  if (mode == domain::model::CaptionMode::only) return true;
  if (!mode || !traits_of(*mode).covers_failed_speech) return false;
  // Decided before the key lookup, so a missing key never turns the system voice into captions.
  if (settings.speech.provider == "system") return false;
  auto key = core::speech_credential_for_settings(*call.database, settings,
                                                  domain::model::speech_credential_slot(settings.speech));
  // A key that cannot be read counts as present.
  return key && !*key;
}

// Checks, stores and then acts on one signal. Unreadable settings, a failed check and a failed
// store share one error, so the sender is not told which it was.
boost::asio::awaitable<RouterAnswer> receive(json::Value params, const router::ActionCall& call) {
  auto delivery = json::from_value<router::AgentDelivery>(params);
  if (!delivery) co_return protocol_error(kInvalidAgentRequest);
  auto settings = co_await call.settings().copy();
  if (!settings) co_return protocol_error(kAgentDeliveryFailed);
  storage::db_agents::AgentDeliveryInput input;
  input.english = settings->output_language == "en";
  input.captions_only = agent_captions_only(call, *settings);
  // Moves out of this call's own copy of the settings, and so must follow agent_captions_only,
  // which still reads that copy.
  input.preferences = std::move(settings->agents);
  // Both checks need the signal intact, so they run before it is moved into the input; the text is
  // judged by the signal's kind.
  if (!domain::agent::verify_agent_signal(delivery->signal, call.clock().now_ms()) ||
      !domain::agent::verify_agent_text(delivery->signal.kind, delivery->text)) {
    co_return protocol_error(kAgentDeliveryFailed);
  }
  input.signal = std::move(delivery->signal);
  input.text = std::move(delivery->text);
  auto recorded = co_await storage::db_agents::record_agent_signal(*call.database, std::move(input));
  if (!recorded) co_return protocol_error(kAgentDeliveryFailed);
  // The signal is already stored here, so a player that fails to reset does not change the answer.
  for (std::string& job_id : recorded->superseded) {
    platform::discard_result("reset_player", co_await playback::reset_player(*call.core, std::move(job_id)));
  }
  // A missing or non-boolean field counts as false. {"accepted": true} notifies delivery, while
  // {"accepted": true, "duplicate": true} does not, though the sender gets the stored answer
  // either way. The pointers look into that answer, so it is moved out only at the return.
  const json::Value* accepted = recorded->answer.find("accepted");
  const json::Value* duplicate = recorded->answer.find("duplicate");
  const bool is_duplicate = duplicate && duplicate->is_bool() && duplicate->as_bool();
  if (accepted && accepted->is_bool() && accepted->as_bool() && !is_duplicate) call.delivery().notify_changed();
  co_return std::move(recorded->answer);
}

// Answers with flags, not an error: if either lock cannot be taken, `allowed` stays false and all
// three are false.
boost::asio::awaitable<RouterAnswer> permissions(const router::ActionCall& call) {
  const control::RequestContext* context = call.context;
  domain::model::Preferences preferences;
  bool allowed = false;
  {
    // Settings are locked before the delivery state, and both locks end with this block; the
    // preferences are copied out for use after it.
    auto read = co_await call.settings().lock.read();
    if (read) {
      preferences = call.settings().value.agents;
      auto state = co_await call.delivery().lock();
      if (state) {
        allowed = !history::is_history_locked((*state)->history_lock, context, call.clock().steady_now()) &&
                  !(*state)->presence.locked;
      }
    }
  }
  co_return json::Value(json::Object{
      {"playback", json::Value(allowed && preferences.mcp_playback)},
      {"presence", json::Value(allowed && preferences.mcp_presence)},
      {"reminders", json::Value(allowed && preferences.mcp_reminders)},
  });
}

// The id must have the digest form before it reaches the database.
boost::asio::awaitable<RouterAnswer> dismiss(const json::Value& params, const router::ActionCall& call) {
  const json::Value* id = params.is_object() ? params.find("id") : nullptr;
  if (!id || !id->is_string() || !domain::agent::is_agent_digest(id->as_string())) {
    co_return protocol_error(kInvalidAgentRequest);
  }
  auto job_id = co_await storage::db_agents::dismiss_agent_activity(*call.database, id->as_string());
  if (!job_id) co_return protocol_error(kAgentServiceUnavailable);
  // The result has two levels: a failure was answered above, while success without a job id means
  // there is no player to reset. Delivery is notified in both successful cases.
  if (*job_id) platform::discard_result("reset_player", co_await playback::reset_player(*call.core, std::move(**job_id)));
  call.delivery().notify_changed();
  co_return json::Value(json::Object{{"ok", json::Value(true)}});
}

}  // namespace

boost::asio::awaitable<RouterAnswer> handle_agent_request(std::string method, json::Value params,
                                                          const router::ActionCall& call) {
  const control::RequestContext* context = call.context;
  // A null context passes here, so calls made without a control request can still receive signals
  // and read permissions; the test further down refuses them the rest.
  if (context && !context->connection_alive()) co_return protocol_error(kLiveConnectionRequired);
  if (method == "agent.receive") {
    auto received = co_await receive(std::move(params), call);
    co_return received;
  }
  if (method == "agent.permissions") {
    auto allowed = co_await permissions(call);
    co_return allowed;
  }
  if (!context || !context->connection_alive() || !context->gui) co_return protocol_error(kAgentHistoryLocked);
  auto unlocked = co_await history::history_unlocked(call.delivery(), call.clock(), context);
  if (!unlocked) co_return protocol_error(kAgentHistoryLocked);
  // Tested after the lock, so a locked caller gets the history error whatever the remaining name
  // is.
  if (method != "agent.dismiss") co_return protocol_error(kInvalidAgentRequest);
  auto dismissed = co_await dismiss(params, call);
  co_return dismissed;
}

namespace {

// A coroutine of its own, so that both branches of the plain lambda below return the same
// awaitable type.
boost::asio::awaitable<RouterAnswer> unserved() { co_return protocol_error(router::kUnknownMethod); }

}  // namespace

void add_agent_methods(router::ActionTable& table) {
  for (const char* name : {"agent.receive", "agent.permissions", "agent.dismiss", "agent.focus"}) {
    // The captured pointer is to a string literal and stays valid for the table's life; the
    // handler receives it as its own std::string.
    table.add_method(name, [name](const router::ActionCall& call, json::Value params) {
      // Served only over the service's own core.
      if (!call.core) return unserved();
      return handle_agent_request(name, std::move(params), call);
    });
  }
}

}  // namespace vurn::app::actions
