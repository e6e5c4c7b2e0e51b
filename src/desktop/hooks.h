#pragma once
// The console program's hook command in the coding agents' hook files: one
// group of this program's per event of a fixed list, never touching the
// rest of the file. A file is changed only when it holds none of the groups
// (install) or exactly all of them (removal); an existing file is first
// copied to ".vurn-<uuid>.bak" beside it. Blocking.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/mcp_setup.h"
#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::desktop::mcp_setup::hooks {

std::span<const std::string_view> hook_events(Agent agent);
std::string hook_file(const SetupContext& context, Agent agent);
// Each word in single quotes, a quote inside written '\'', joined by spaces.
std::string shell_quote(std::string_view word);
json::Value hook_group(const SetupContext& context, Agent agent, std::string_view event);
bool mentions_vurn(const json::Value& value);

struct Inspection {
  json::Value document;
  IntegrationState state = IntegrationState::available;
};
Result<Inspection> inspect_hooks(const SetupContext& context, Agent agent, const std::optional<std::string>& content);
Result<void> update_hook_file(const SetupContext& context, bool install, Agent agent);
json::Value hook_status(const SetupContext& context);

}  // namespace vurn::desktop::mcp_setup::hooks
