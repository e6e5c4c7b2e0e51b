#pragma once
// The params of a control command read from standard input: bounded, one
// JSON value, never echoed in a failure. With the unlock form the input is
// {"password": text, "params": any}.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::cli {

inline constexpr std::size_t kInputLimit = 1'048'576;

struct CommandInput {
  domain::json::Value params;
  std::optional<std::string> password;
};

// Reads `input` to its end.
Result<CommandInput> read_command_input(std::FILE* input, bool unlock);

}  // namespace vurn::cli
