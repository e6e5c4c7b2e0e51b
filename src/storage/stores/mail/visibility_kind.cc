/*
 * Keeps one table pairing each reason for hiding a mail with its text; the JSON enum binding and
 * the name lookup both read it, so they cannot disagree.
 */
#include "storage/stores/mail/visibility_kind.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::storage::db_mail {
namespace {

namespace json = domain::json;
using K = VisibilityKind;

constexpr std::array<json::EnumName<VisibilityKind>, 3> kTexts{{
    {"promotion", K::promotion},
    {"verification", K::verification},
    {"mixed", K::mixed},
}};

// visibility_kind_name picks a row by position, so a swapped row would give one kind another's
// text.
static_assert(json::rows_follow_declaration<&json::EnumName<VisibilityKind>::value, K::mixed>(kTexts),
              "one text per kind, in declaration order");

}  // namespace

std::span<const json::EnumName<VisibilityKind>> visibility_kind_texts() { return kTexts; }

std::string_view visibility_kind_name(VisibilityKind value) { return kTexts[json::row_index(value)].text; }

}  // namespace vurn::storage::db_mail
