#pragma once
// The page command agent_control: a test signal to the service ("test"), or
// the dismissal or focus of one agent signal ("dismiss", "focus" with "id").
// A focus always ends with an error text: this program cannot bring a
// terminal session forward.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <variant>

#include "desktop/commands.h"
#include "domain/json/value.h"

namespace vurn::desktop {

struct AgentAction {
  enum class Kind { test, dismiss, focus };
  Kind kind = Kind::test;
  std::string id;  // dismiss and focus
};

// The "change" argument: {"action": "test"} or {"action": "dismiss"|"focus",
// "id": text}; other members are ignored.
Result<AgentAction> decode_agent_action(const CommandArgs& args);

// The parameters of "agent.receive" for a new test signal with this seed.
json::Value test_signal_params(const std::string& event_seed, std::int64_t now_ms);

boost::asio::awaitable<CommandAnswer> agent_control_command(CommandContext context, CommandArgs args);

}  // namespace vurn::desktop
