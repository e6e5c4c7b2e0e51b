#pragma once
// The argument types of the page commands beyond those CommandArgs reads:
// 32-bit unsigned integers, lists of texts, run positions and the three
// records decoded with their field tables. Each failure is the argument error
// naming the command and the key; a missing or null member is absent for the
// optional readers. Integers written with a fraction or an exponent are kept
// as floats by the JSON reader and refused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/automation.h"
#include "domain/model/notification_options.h"
#include "domain/model/source.h"

namespace vurn::desktop::commands {

namespace json = domain::json;

Result<std::uint32_t> unsigned32(const CommandArgs& args, std::string_view key);
Result<std::optional<std::uint32_t>> optional_unsigned32(const CommandArgs& args, std::string_view key);
// An array of strings, order, duplicates and empty texts kept.
Result<std::vector<std::string>> texts(const CommandArgs& args, std::string_view key);
// [signed 64-bit whole number, text], or absent.
Result<std::optional<json::Array>> optional_run_position(const CommandArgs& args, std::string_view key);

// Records: members they do not have are dropped; json::to_value writes
// them back whole.
Result<domain::model::Source> source(const CommandArgs& args, std::string_view key);
Result<std::optional<domain::model::NotificationOptions>> optional_notification_options(
    const CommandArgs& args, std::string_view key);
Result<domain::model::AutomationRule> automation_rule(const CommandArgs& args, std::string_view key);

}  // namespace vurn::desktop::commands
