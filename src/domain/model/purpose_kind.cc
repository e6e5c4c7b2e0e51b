/*
 * Supplies the table pairing each purpose kind with its JSON text, as a span over static storage.
 */
#include "domain/model/purpose_kind.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using K = PurposeKind;

constexpr std::array<json::EnumName<PurposeKind>, 6> kTexts{{
    {"other", K::other},
    {"business", K::business},
    {"account", K::account},
    {"promotion", K::promotion},
    {"uncertain", K::uncertain},
    {"verification_code", K::verification_code},
}};

// Rows follow the enum, not the alphabet. K::verification_code is the last kind; one declared
// after it takes its place here.
static_assert(json::rows_follow_declaration<&json::EnumName<PurposeKind>::value, K::verification_code>(kTexts),
              "one text per kind, in declaration order");

}  // namespace

std::span<const json::EnumName<PurposeKind>> purpose_kind_texts() { return kTexts; }

}  // namespace vurn::domain::model
