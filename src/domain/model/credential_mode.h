#pragma once
// CredentialMode: whether a source's secret is one the service keeps for it
// or a variable the user names and keeps. Stored as its text in a mail
// source's "credential_mode" and a webhook source's "token_mode"; a text
// outside the table is kept as read (OpenEnum) and is neither.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"
#include "domain/json/value.h"

namespace vurn::domain::model {

enum class CredentialMode : std::uint8_t {
  managed,    // the service's own credential, written to its environment file
  reference,  // a variable the user sets; the service never writes it
};

struct CredentialModeTraits {
  CredentialMode mode;
  std::string_view text;  // stored and sent
};

// One row per mode, in declaration order.
const CredentialModeTraits& traits_of(CredentialMode mode);

// The accepted texts, in declaration order.
std::span<const json::EnumName<CredentialMode>> credential_mode_texts();

// The mode a source configuration's member `key` names; none when the
// member is missing, not a string or outside the table.
std::optional<CredentialMode> credential_mode_at(const json::Value& config, std::string_view key);

// The mode's stored text as a JSON value.
json::Value credential_mode_value(CredentialMode mode);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::CredentialMode> {
  static std::span<const EnumName<model::CredentialMode>> names() { return model::credential_mode_texts(); }
};

namespace vurn::domain::model {
using CredentialModeText = json::OpenEnum<CredentialMode>;
}  // namespace vurn::domain::model
