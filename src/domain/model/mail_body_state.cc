/*
 * Maps the body states of a mail to their texts and to whether the body was obtained, using one
 * table in enum order.
 */
#include "domain/model/mail_body_state.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using K = MailBodyState;

// The flag records the reading, not its yield: "unreadable" and "no_text" are true although no
// text came of them, whereas "failed" and "missing" are false.
constexpr std::array<MailBodyStateTraits, 7> kTraits{{
    {K::not_loaded, "not_loaded", false},
    {K::loaded, "loaded", true},
    {K::unreadable, "unreadable", true},
    {K::no_text, "no_text", true},
    {K::missing, "missing", false},
    {K::failed, "failed", false},
    {K::expired, "expired", false},
}};

static_assert(json::rows_follow_declaration<&MailBodyStateTraits::state, K::expired>(kTraits),
              "one row per state, in declaration order");
constexpr auto kTexts = json::enum_names<&MailBodyStateTraits::state>(kTraits);

}  // namespace

const MailBodyStateTraits& traits_of(MailBodyState state) { return kTraits[json::row_index(state)]; }

std::span<const json::EnumName<MailBodyState>> mail_body_state_texts() { return kTexts; }

bool body_was_read(const MailBodyStateText& state) {
  // An unknown text gives no value, and the result is false without a table lookup.
  const auto value = state.value();
  return value && traits_of(*value).body_was_read;
}

}  // namespace vurn::domain::model
