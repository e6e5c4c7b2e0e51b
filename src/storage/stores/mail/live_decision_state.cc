/*
 * Maps each live decision state to its stored text through one table, used both for the list of
 * names and for turning a value into text.
 */
#include "storage/stores/mail/live_decision_state.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::storage::db_mail {
namespace {

namespace json = domain::json;
using S = LiveDecisionState;

constexpr std::array<json::EnumName<LiveDecisionState>, 7> kTexts{{
    {"processing", S::processing},
    {"uncertain", S::uncertain},
    {"ordinary", S::ordinary},
    {"ordinary_code", S::ordinary_code},
    {"verification", S::verification},
    {"promotion", S::promotion},
    {"discarded", S::discarded},
}};

// The lookup below indexes by value, so a state added or moved in the enum must change its row
// too: uncertain, the second state, reads the second row.
static_assert(json::rows_follow_declaration<&json::EnumName<LiveDecisionState>::value, S::discarded>(kTexts),
              "one text per state, in declaration order");

}  // namespace

std::span<const json::EnumName<LiveDecisionState>> live_decision_state_texts() { return kTexts; }

std::string_view live_decision_state_name(LiveDecisionState value) { return kTexts[json::row_index(value)].text; }

}  // namespace vurn::storage::db_mail
