#include "cli/command_input.h"

#include "domain/json/record.h"
#include "platform/protection/secure_wipe.h"

namespace vurn::cli {

Result<CommandInput> read_command_input(std::FILE* input, bool unlock) {
  std::string text;
  // The input can hold the history password.
  platform::WipeOnExit wipe(text);
  char buffer[65536];
  while (true) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, input);
    text.append(buffer, n);
    if (text.size() > kInputLimit) return fail("Input exceeds control limit");
    if (n < sizeof buffer) {
      if (std::ferror(input)) return fail("Cannot read stdin");
      if (std::feof(input)) break;
    }
  }
  auto value = domain::json::parse(text);
  if (!value) return fail("Invalid input JSON; contents hidden");
  if (!unlock) return CommandInput{std::move(*value), std::nullopt};
  const domain::json::Value* password = value->find("password");
  if (!password || !password->is_string()) return fail("Unlock input requires password");
  CommandInput out{domain::json::Object{}, password->as_string()};
  if (const domain::json::Value* params = value->find("params")) out.params = *params;
  return out;
}

}  // namespace vurn::cli
