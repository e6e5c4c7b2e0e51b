// The environment document's parser: any text parses or fails with the one
// syntax text, and substitutions stay within the document's size bound.

#include <optional>
#include <string>

#include "fuzz_target.h"
#include "storage/config/env_document.h"

using vurn::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vurn::fuzz::as_text(data, size);
  const vurn::storage::VariableLookup process = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/user";
    if (name == "BIG") return std::string(4096, 'b');
    return std::nullopt;
  };
  auto values = vurn::storage::parse_env_document(text, process);
  if (!values) {
    require(values.error().message() == ".env 语法无效；内容已隐藏，请检查引号和换行",
            "a document fails only with the syntax text");
    return 0;
  }
  std::size_t total = 0;
  for (const auto& [name, value] : *values) total += value.size();
  require(total <= vurn::storage::kEnvDocumentBound + text.size(),
          "substitutions stay within the document's size bound");
  return 0;
}
