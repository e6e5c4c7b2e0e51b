/*
 * Maps credential modes to their stored texts and back, and reads a mode out of a source's JSON
 * configuration.
 */
#include "domain/model/credential_mode.h"

#include <array>
#include <string>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using M = CredentialMode;

constexpr std::array<CredentialModeTraits, 2> kTraits{{
    {M::managed, "managed"},
    {M::reference, "reference"},
}};

// The order matters because traits_of uses the mode's index to choose the row.
static_assert(json::rows_follow_declaration<&CredentialModeTraits::mode, M::reference>(kTraits),
              "one row per mode, in declaration order");
constexpr auto kTexts = json::enum_names<&CredentialModeTraits::mode>(kTraits);

}  // namespace

const CredentialModeTraits& traits_of(CredentialMode mode) { return kTraits[json::row_index(mode)]; }

std::span<const json::EnumName<CredentialMode>> credential_mode_texts() { return kTexts; }

std::optional<CredentialMode> credential_mode_at(const json::Value& config, std::string_view key) {
  const json::Value* member = config.find(key);
  // The type is checked before as_string is called on the member.
  if (member == nullptr || !member->is_string()) return std::nullopt;
  // With "token_mode" as key, {"token_mode": "reference"} gives reference; an unlisted text gives
  // none.
  return CredentialModeText(member->as_string()).value();
}

// Copies the table's view into a string that the JSON value can own.
json::Value credential_mode_value(CredentialMode mode) { return json::Value(std::string(traits_of(mode).text)); }

}  // namespace vurn::domain::model
