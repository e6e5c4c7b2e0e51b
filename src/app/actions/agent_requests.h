#pragma once
// The coding-agent control methods: "agent.receive" (a signal from the hook
// command or the MCP server, checked and stored, its superseded jobs
// stopped), "agent.permissions" (which MCP tools the user allows) and
// "agent.dismiss" (the desktop program resolves a pending activity). Every
// other "agent." name, "agent.focus" included, is refused after the same
// checks as "agent.dismiss".

#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/router/control_errors.h"
#include "app/router/dispatcher.h"
#include "control/request_handler.h"
#include "domain/json/value.h"

namespace vurn::app::actions {

inline constexpr router::ErrorPair kLiveConnectionRequired{"unauthenticated", "Live control connection required"};
inline constexpr router::ErrorPair kInvalidAgentRequest{"invalid_params", "Invalid agent request"};
inline constexpr router::ErrorPair kAgentDeliveryFailed{"delivery_failed",
                                                        "Invalid, expired or conflicting agent notification"};
inline constexpr router::ErrorPair kAgentHistoryLocked{"history_locked", "Unlock VURN to manage agent preferences"};
inline constexpr router::ErrorPair kAgentServiceUnavailable{"unavailable", "Agent service unavailable"};

// `call.context` is the calling request's, or null for a call that no
// control request made; `call.core` is the service's own core.
boost::asio::awaitable<control::RouterAnswer> handle_agent_request(std::string method, domain::json::Value params,
                                                                   const router::ActionCall& call);

// Registers "agent.receive", "agent.permissions", "agent.dismiss" and "agent.focus".
void add_agent_methods(router::ActionTable& table);

}  // namespace vurn::app::actions
