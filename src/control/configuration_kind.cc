/*
 * Keeps the one table that pairs each ConfigurationKind with its text and hands it out as a span,
 * which the Enum specialization for the kind passes on to the JSON layer.
 */
#include "control/configuration_kind.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::control {
namespace {

namespace json = domain::json;
using K = ConfigurationKind;

constexpr std::array<json::EnumName<K>, 3> kTexts{{
    {"source", K::source},
    {"automation_rule", K::automation_rule},
    {"credential", K::credential},
}};

static_assert(json::rows_follow_declaration<&json::EnumName<K>::value, K::credential>(kTexts),
              "one row per kind, in declaration order");

}  // namespace

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const json::EnumName<ConfigurationKind>> configuration_kind_texts() { return kTexts; }

}  // namespace vurn::control
