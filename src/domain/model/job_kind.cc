/*
 * Answers questions about job kinds from one constant table: their texts, their traits and the
 * list of accepted names. Compile-time checks tie the table's order and size to the enum, so a
 * lookup can index a row directly instead of searching. The predicates take a kind as stored,
 * which may hold an unknown text, and consult the table only for a known one.
 */
#include "domain/model/job_kind.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using K = JobKind;

constexpr std::array<JobKindTraits, 9> kTraits{{
    // kind, text, own_text, fixed_text, source_summary
    {K::event, "event", false, false, true},
    {K::speak, "speak", true, true, false},
    {K::reminder, "reminder", true, false, false},
    {K::briefing, "briefing", false, false, false},
    {K::webhook_batch, "webhook_batch", false, false, true},
    {K::mail_notice, "mail_notice", false, true, false},
    {K::mail_review, "mail_review", false, true, false},
    {K::caption_test, "caption_test", true, false, false},
    {K::receipt, "receipt", false, false, false},
}};

static_assert(json::rows_follow_declaration<&JobKindTraits::kind, K::receipt>(kTraits),
              "one row per kind, in declaration order");
constexpr auto kTexts = json::enum_names<&JobKindTraits::kind>(kTraits);

// -Wswitch names a kind left out here; the assertion then asks for its row.
static_assert([] {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end. Values without an enumerator match no case and pass. With 9 rows, receipt (8) is in
  // range; a tenth kind (9) listed here would fail the build until its row exists.
  for (int i = 0; i <= 0xff; ++i) {
    switch (static_cast<K>(i)) {
      case K::event:
      case K::speak:
      case K::reminder:
      case K::briefing:
      case K::webhook_batch:
      case K::mail_notice:
      case K::mail_review:
      case K::caption_test:
      case K::receipt:
        if (static_cast<std::size_t>(i) >= kTraits.size()) return false;
        break;
    }
  }
  return true;
}(), "every kind has its row");

}  // namespace

std::span<const JobKindTraits> job_kind_traits() { return kTraits; }

const JobKindTraits& traits_of(JobKind kind) { return kTraits[json::row_index(kind)]; }

std::span<const json::EnumName<JobKind>> job_kind_texts() { return kTexts; }

std::string_view job_kind_name(JobKind kind) { return traits_of(kind).text; }

bool has_own_text(const JobKindText& kind) {
  const auto known = kind.value();
  // Empty for a text outside the table; the && below then yields false before the dereference.
  return known && traits_of(*known).own_text;
}

bool has_fixed_text(const JobKindText& kind) {
  const auto known = kind.value();
  return known && traits_of(*known).fixed_text;
}

bool has_source_summary(const JobKindText& kind) {
  const auto known = kind.value();
  return known && traits_of(*known).source_summary;
}

}  // namespace vurn::domain::model
