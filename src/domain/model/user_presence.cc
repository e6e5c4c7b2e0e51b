#include "domain/model/user_presence.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using P = UserPresence;

constexpr std::array<UserPresenceTraits, 5> kTraits{{
    {P::unknown, "unknown", false},
    {P::present, "present", false},
    {P::away, "away", true},
    {P::locked, "locked", true},
    {P::stopping, "stopping", false},
}};

static_assert(json::rows_follow_declaration<&UserPresenceTraits::state, P::stopping>(kTraits),
              "one row per state, in declaration order");
constexpr auto kTexts = json::enum_names<&UserPresenceTraits::state>(kTraits);

}  // namespace

const UserPresenceTraits& traits_of(UserPresence state) { return kTraits[json::row_index(state)]; }

std::span<const json::EnumName<UserPresence>> user_presence_texts() { return kTexts; }

}  // namespace vurn::domain::model
