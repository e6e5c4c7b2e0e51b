/*
 * Carries out the desktop's agent commands: it decodes the `change` argument, probes the service,
 * then sends one request that fits the action. Nothing is sent for the action when the argument is
 * malformed or the probe fails. Test and dismiss pass the service's answer through, while a focus
 * answer is turned into a message for the user.
 */
#include "desktop/agent_control.h"

#include <chrono>

#include "domain/agent/report_signal.h"
#include "domain/json/record.h"
#include "platform/protection/random_uuid.h"

namespace vurn::desktop {

// Each fault is reported against the `change` argument.
Result<AgentAction> decode_agent_action(const CommandArgs& args) {
  auto change = args.object("change");
  if (!change) return std::unexpected(change.error());
  const json::Value* action = change->find("action");
  if (!action) return std::unexpected(args.argument_error("change", "missing field `action`"));
  if (!action->is_string()) return std::unexpected(args.argument_error("change", "`action` is not a string"));
  AgentAction decoded;
  // A default AgentAction stands for the test action, which needs no id; an `id` given with it is
  // not looked at.
  if (action->as_string() == "test") return decoded;
  if (action->as_string() == "dismiss") {
    decoded.kind = AgentAction::Kind::dismiss;
  } else if (action->as_string() == "focus") {
    decoded.kind = AgentAction::Kind::focus;
  } else {
    return std::unexpected(args.argument_error(
        "change", "unknown variant `" + action->as_string() + "`, expected one of `test`, `dismiss`, `focus`"));
  }
  // Reached only by dismiss and focus, which both need a text id. An empty text is accepted here.
  const json::Value* id = change->find("id");
  if (!id) return std::unexpected(args.argument_error("change", "missing field `id`"));
  if (!id->is_string()) return std::unexpected(args.argument_error("change", "`id` is not a string"));
  decoded.id = id->as_string();
  return decoded;
}

// Seed and time come from the caller, so this function itself touches neither the random source
// nor the clock.
json::Value test_signal_params(const std::string& event_seed, std::int64_t now_ms) {
  const auto signal = domain::agent::report_signal(domain::agent::Client::vurn, std::nullopt, event_seed, now_ms);
  return json::Value(json::Object{{"signal", json::to_value(signal)}});
}

namespace {

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before 1970 would give a negative count; it becomes 0.
  return ms < 0 ? 0 : ms;
}

}  // namespace

// The parameters are taken by value, so they live in the coroutine frame and outlast every await.
boost::asio::awaitable<CommandAnswer> agent_control_command(CommandContext context, CommandArgs args) {
  auto action = decode_agent_action(args);
  if (!action) co_return std::unexpected(action.error());
  auto probed_task = gui_client::probe_service(context.client);
  auto probed = co_await std::move(probed_task);
  if (!probed) co_return std::unexpected(probed.error());
  // Named first: g++ 12 destroys temporaries of a co_await expression twice.
  std::string method;
  json::Value params;
  switch (action->kind) {
    case AgentAction::Kind::test: {
      // Drawn anew for each test, so that two tests do not share an event seed. Without random
      // bytes the command ends before the request.
      auto seed = platform::random_uuid_v4();
      if (!seed) co_return fail("Request key unavailable; nothing was sent");
      method = "agent.receive";
      params = test_signal_params(*seed, now_ms());
      break;
    }
    case AgentAction::Kind::dismiss:
      method = "agent.dismiss";
      params = json::Value(json::Object{{"id", json::Value(action->id)}});
      break;
    case AgentAction::Kind::focus:
      method = "agent.focus";
      params = json::Value(json::Object{{"id", json::Value(action->id)}});
      break;
  }
  auto answer_task = gui_client::request(context.client, std::move(method), std::move(params));
  auto answer = co_await std::move(answer_task);
  // A failed request returns its own error for every action, focus included. Only a focus request
  // that was answered goes on to the lines below.
  if (!answer || action->kind != AgentAction::Kind::focus) co_return answer;
  // The answer's `terminal` only selects the message: a text value gives the first, a missing or
  // other value the second.
  const json::Value* terminal = answer->find("terminal");
  if (terminal && terminal->is_string()) co_return fail("Session navigation unavailable");
  co_return fail("No terminal identity");
}

}  // namespace vurn::desktop
