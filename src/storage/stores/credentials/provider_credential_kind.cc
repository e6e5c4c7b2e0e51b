/*
 * Accepts a name from the fixed list or of the origin-bound form, then has secret_env_key turn it
 * into a variable name. A refused name and a failed mapping give the same error text.
 */
#include "storage/stores/credentials/provider_credential_kind.h"

#include "storage/config/secrets.h"

#include <algorithm>
#include <array>

namespace vurn::storage::db_credentials {
namespace {

constexpr std::array<std::string_view, 8> kFixedSlots = {
    "minimax", "minimax_cn", "minimax_global", "minimax_custom", "summary", "summary_fallback", "tts_openai",
    "calendar_ics",
};

// The length test must stay beside all_of, which accepts an empty string: the bare prefix would
// otherwise pass as a slot.
bool is_origin_slot(std::string_view name) {
  if (!name.starts_with(kMinimaxOriginSlotPrefix)) return false;
  const std::string_view digits = name.substr(kMinimaxOriginSlotPrefix.size());
  return digits.size() == 64 &&
         std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

Result<std::string> provider_credential_kind(std::string_view name) {
  const bool accepted = std::ranges::find(kFixedSlots, name) != kFixedSlots.end() || is_origin_slot(name);
  if (!accepted) return fail(kUnknownProviderCredentialText);
  auto variable = secret_env_key(name);
  if (!variable) return fail(kUnknownProviderCredentialText);
  return std::move(*variable);
}

}  // namespace vurn::storage::db_credentials
