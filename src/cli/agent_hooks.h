#pragma once
// The coding-agent hook: one agent event (JSON on standard input) becomes at
// most one agent signal, delivered to the running service with
// "agent.receive". Notification only: never starts the service, never waits
// longer than two bounded attempts, prints nothing, stores nothing.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "control/client.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/agent.h"

namespace vurn::cli::agent_hooks {

namespace json = domain::json;
using domain::agent::Client;
using domain::model::Signal;

// Bytes of standard input the hook accepts.
inline constexpr std::size_t kMaxInput = 1048576;

// What an event's signal takes besides the input.
struct EventContext {
  std::int64_t occurred_at = 0;
  std::optional<std::string> terminal;
  // A new random UUID in hyphenated lower-case form; nothing when none is to be had.
  std::function<std::optional<std::string>()> new_uuid;
};

// The member's string when `value` is an object holding a string of 1 to
// 4096 bytes under `key`.
std::optional<std::string> string_field(const json::Value& value, std::string_view key);

// The last component of a directory text when it is a valid project label,
// else the client's display name.
std::string project_from_path(std::optional<std::string_view> path, Client client);

// The UUID after the last ':' of an ITERM_SESSION_ID value, lower-case hyphenated.
std::optional<std::string> terminal_from(std::optional<std::string_view> value);
// terminal_from of this process's ITERM_SESSION_ID.
std::optional<std::string> terminal_session();

// The signal an event of `client` produces, or nothing for an event the
// service does not announce. Identifiers travel as SHA-256 digests of what
// the agent reported. Fails only when a needed random event key cannot be made.
Result<std::optional<Signal>> map_event(Client client, const json::Value& event, const EventContext& context);

// Reads the whole input, bounded at kMaxInput bytes.
Result<std::string> read_input(std::FILE* input);

// At most two attempts of 450 ms, 70 ms apart; "Notification unavailable"
// when both fail.
boost::asio::awaitable<Result<void>> deliver(std::string data_dir, Signal signal, control::ControlPlatform platform);

// The whole command. The platform is built only when a signal is to be sent.
Result<void> run(const std::string& data_dir, std::string_view client_argument, std::FILE* input,
                 const std::function<Result<control::ControlPlatform>()>& platform);

}  // namespace vurn::cli::agent_hooks
