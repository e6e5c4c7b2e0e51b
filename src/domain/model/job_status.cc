/*
 * Holds the table of job statuses and derives from it the stored texts, the name list and the test
 * for a finished job. Rows stand in enum order, checked at compile time, because a status is
 * turned into a row index. Stored statuses may carry unknown texts, which count as not finished.
 */
#include "domain/model/job_status.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using S = JobStatus;

// "failed" and "interrupted" are not final: Job::expire_if_due can still move them to "expired",
// which is. Marking them final would contradict that step.
constexpr std::array<JobStatusTraits, 13> kTraits{{
    {S::pending_summary, "pending_summary", false},
    {S::queued, "queued", false},
    {S::synthesizing, "synthesizing", false},
    {S::playing, "playing", false},
    {S::paused, "paused", false},
    {S::completed, "completed", true},
    {S::failed, "failed", false},
    {S::interrupted, "interrupted", false},
    {S::cancelled, "cancelled", true},
    {S::skipped, "skipped", true},
    {S::expired, "expired", true},
    {S::briefing_member, "briefing_member", false},
    {S::buffered, "buffered", false},
}};

static_assert(json::rows_follow_declaration<&JobStatusTraits::status, S::buffered>(kTraits),
              "one row per status, in declaration order");
constexpr auto kTexts = json::enum_names<&JobStatusTraits::status>(kTraits);

// -Wswitch names a status left out here; the assertion then asks for its row.
static_assert([] {
  // Walks the whole range of the enum's underlying type. The switch has no default label, since
  // one would silence -Wswitch for a forgotten status. buffered is 12 and fits the 13 rows; a
  // further enumerator, 13, would need a fourteenth.
  for (int i = 0; i <= 0xff; ++i) {
    switch (static_cast<S>(i)) {
      case S::pending_summary:
      case S::queued:
      case S::synthesizing:
      case S::playing:
      case S::paused:
      case S::completed:
      case S::failed:
      case S::interrupted:
      case S::cancelled:
      case S::skipped:
      case S::expired:
      case S::briefing_member:
      case S::buffered:
        if (static_cast<std::size_t>(i) >= kTraits.size()) return false;
        break;
    }
  }
  return true;
}(), "every status has its row");

}  // namespace

std::span<const JobStatusTraits> job_status_traits() { return kTraits; }

const JobStatusTraits& traits_of(JobStatus status) { return kTraits[json::row_index(status)]; }

std::span<const json::EnumName<JobStatus>> job_status_texts() { return kTexts; }

std::string_view job_status_name(JobStatus status) { return traits_of(status).text; }

bool is_final_status(const JobStatusText& status) {
  // Tested before use, so an unknown text never reaches the table.
  const auto known = status.value();
  return known && traits_of(*known).final;
}

}  // namespace vurn::domain::model
