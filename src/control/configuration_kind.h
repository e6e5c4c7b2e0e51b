#pragma once
// ConfigurationKind: the kind of configured item a write scope names, sent
// and stored as its text ("source", "automation_rule", "credential").

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::control {

enum class ConfigurationKind : std::uint8_t {
  source,           // a source, by its id
  automation_rule,  // an automation rule, by its id
  credential,       // a provider credential, by its name
};

// The accepted texts, in declaration order.
std::span<const domain::json::EnumName<ConfigurationKind>> configuration_kind_texts();

}  // namespace vurn::control

template <>
struct vurn::domain::json::Enum<vurn::control::ConfigurationKind> {
  static std::span<const EnumName<control::ConfigurationKind>> names() { return control::configuration_kind_texts(); }
};

namespace vurn::control {
using ConfigurationKindText = domain::json::OpenEnum<ConfigurationKind>;
}  // namespace vurn::control
