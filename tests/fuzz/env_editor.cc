// The environment document's edit: after set_env_variable(name, value) the
// parser reads `value` for `name` (none after a removal) and every other
// variable as before. Input: a control byte (name and set or remove), the
// value, a NUL byte, then the document.

#include <array>
#include <optional>
#include <string>

#include "fuzz_target.h"
#include "platform/utf8_scan.h"
#include "storage/config/env_document.h"

using vurn::fuzz::require;
namespace storage = vurn::storage;

namespace {

constexpr std::array<std::string_view, 4> kNames = {"VURN_X", "VURN_", "VURN_API_KEY", "VURN_X1"};

bool is_writable(std::string_view value) {
  return value.size() <= storage::kEnvValueBound && vurn::platform::is_utf8(value) &&
         !vurn::platform::has_control_character(value, "\t\n\r");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view name = kNames[(data[0] >> 1) % kNames.size()];
  const auto [value_text, document] = vurn::fuzz::split_at_nul(vurn::fuzz::as_text(data + 1, size - 1));
  const std::optional<std::string> value =
      (data[0] & 1) != 0 ? std::nullopt : std::optional<std::string>(value_text);

  auto before = storage::parse_env_document(document);
  auto edited = storage::set_env_variable(document, name, value);
  if (!before) {
    require(!edited, "an invalid document is never edited");
    return 0;
  }
  // Substitutions read the edited variable, so its new value may change
  // other variables (or overrun the size bound); without them nothing may.
  const bool substitutes = document.find('$') != std::string_view::npos;
  if (!edited) {
    const bool refused_value = value && !is_writable(*value);
    const bool too_large = document.size() + value_text.size() * 2 + name.size() + 64 >
                           storage::kEnvDocumentBound;
    require(refused_value || too_large || substitutes, "a valid edit succeeds");
    return 0;
  }
  auto after = storage::parse_env_document(*edited);
  require(after.has_value(), "an edited document parses");
  const auto found = after->find(name);
  if (value) {
    require(found != after->end() && found->second == *value, "the edited variable has its value");
  } else {
    require(found == after->end(), "the removed variable is gone");
  }
  storage::EnvValues others = *before;
  others.erase(std::string(name));
  after->erase(std::string(name));
  if (substitutes) {
    require(after->size() == others.size(), "no variable appears or disappears");
    for (const auto& [key, unused] : others) require(after->contains(key), "every other variable stays");
  } else {
    require(*after == others, "every other variable keeps its value");
  }
  return 0;
}
