#pragma once
// Client: the coding agent that sent a signal, with its written and display names.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "domain/agent/enum_text.h"

namespace vurn::domain::agent {

enum class Client : std::uint8_t {
  claude,
  codex,
  cursor,
  mcp,  // an MCP caller that is none of the agents above
  open_code,
  gemini,
  copilot,
  vurn,  // the system itself (the desktop program's caption test)
};

// Every accepted text in declaration order; "opencode" reads as open_code.
std::span<const EnumText<Client>> client_texts();

// "claude", ..., "open_code", ...
std::string_view client_name(Client client);
std::optional<Client> read_client(std::string_view text);

// "Claude Code", "Codex", ..., "VURN": how phrases and fallbacks name the client.
std::string_view client_display_name(Client client);

}  // namespace vurn::domain::agent
