/*
 * Maps Client values to their texts and back by searching one table, and gets display names by
 * using the enumerator's number as an index. The two tables differ in length because open_code has
 * two accepted texts.
 */
#include "domain/agent/client.h"

#include <array>

namespace vurn::domain::agent {
namespace {

// The third field marks an alias: reading accepts "opencode", but writing skips it, so open_code
// is written as "open_code".
constexpr std::array<EnumText<Client>, 9> kTexts{{
    {"claude", Client::claude},
    {"codex", Client::codex},
    {"cursor", Client::cursor},
    {"mcp", Client::mcp},
    {"open_code", Client::open_code},
    {"opencode", Client::open_code, true},
    {"gemini", Client::gemini},
    {"copilot", Client::copilot},
    {"vurn", Client::vurn},
}};

// Indexed by declaration order.
constexpr std::array<std::string_view, 8> kDisplayNames{
    "Claude Code", "Codex", "Cursor", "MCP", "OpenCode", "Gemini CLI", "Copilot CLI", "VURN",
};

}  // namespace

std::span<const EnumText<Client>> client_texts() { return kTexts; }

std::string_view client_name(Client client) {
  return written_text<Client>(kTexts, client);
}

std::optional<Client> read_client(std::string_view text) {
  return read_text<Client>(kTexts, text);
}

std::string_view client_display_name(Client client) {
  auto index = static_cast<std::size_t>(client);
  return index < kDisplayNames.size() ? kDisplayNames[index] : std::string_view{};
}

}  // namespace vurn::domain::agent
