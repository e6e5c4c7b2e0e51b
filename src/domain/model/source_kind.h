#pragma once
// SourceKind: what kind of input a source is, with one traits row per kind.
// Adding a kind is a row in source_kind.cc plus the switches that -Wswitch
// names.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class SourceKind : std::uint8_t {
  sms,           // the local SMS relay
  mail,          // an IMAP account
  local,         // the built-in manual source
  webhook,       // messages posted by local tools
  notification,  // desktop notifications of one application
};

// The config keys that name a source's secret variable and its mode.
struct SecretReferenceKeys {
  std::string_view variable;
  std::string_view mode;
};

struct SourceKindTraits {
  SourceKind kind;
  std::string_view text;                    // stored and sent
  bool user_kind;                           // a user's source may have it
  bool creatable;                           // the user may add one
  std::optional<SecretReferenceKeys> secret;  // a secret kept outside the record
};

// One row per kind, in declaration order.
std::span<const SourceKindTraits> source_kind_traits();
const SourceKindTraits& traits_of(SourceKind kind);

// The accepted texts, in declaration order.
std::span<const json::EnumName<SourceKind>> source_kind_texts();

std::string_view source_kind_name(SourceKind kind);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::SourceKind> {
  static std::span<const EnumName<model::SourceKind>> names() { return model::source_kind_texts(); }
};

namespace vurn::domain::model {
using SourceKindText = json::OpenEnum<SourceKind>;
}  // namespace vurn::domain::model
