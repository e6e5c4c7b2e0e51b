/*
 * Lists the accepted text of each translation state in one constant table, exposed as a span. The
 * states have no traits rows, so the name pairs stand here directly.
 */
#include "domain/model/translation_state.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using K = TranslationState;

constexpr std::array<json::EnumName<TranslationState>, 7> kTexts{{
    {"not_needed", K::not_needed},
    {"pending", K::pending},
    {"running", K::running},
    {"completed", K::completed},
    {"partial", K::partial},
    {"retry", K::retry},
    {"failed", K::failed},
}};

static_assert(json::rows_follow_declaration<&json::EnumName<TranslationState>::value, K::failed>(kTexts),
              "one text per state, in declaration order");

}  // namespace

// The span views static storage, so callers may keep it.
std::span<const json::EnumName<TranslationState>> translation_state_texts() { return kTexts; }

}  // namespace vurn::domain::model
