/*
 * Holds the one table from which both a state's traits and its accepted stored texts are taken, so
 * the two cannot drift apart.
 */
#include "storage/stores/batches/state.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::storage::db_external_batches {
namespace {

namespace json = domain::json;
using S = BatchState;
using domain::model::JobStatus;

// Row position is the lookup key: done, the fifth state, is read from index 4 and gives a closed
// batch shown as completed. A new state needs its row here, a larger array size and, if declared
// last, its name in the assertion below.
constexpr std::array<BatchStateTraits, 8> kTraits{{
    {S::collecting, "collecting", true, JobStatus::buffered},
    {S::ready, "ready", true, JobStatus::buffered},
    {S::processing, "processing", true, JobStatus::buffered},
    {S::recovering, "recovering", true, JobStatus::buffered},
    {S::done, "done", false, JobStatus::completed},
    {S::expired, "expired", false, JobStatus::expired},
    {S::cancelled, "cancelled", false, JobStatus::cancelled},
    {S::filtered, "filtered", false, JobStatus::skipped},
}};

static_assert(json::rows_follow_declaration<&BatchStateTraits::state, S::filtered>(kTraits),
              "one row per state, in declaration order");
constexpr auto kTexts = json::enum_names<&BatchStateTraits::state>(kTraits);

}  // namespace

const BatchStateTraits& traits_of(BatchState state) { return kTraits[json::row_index(state)]; }

std::span<const json::EnumName<BatchState>> batch_state_texts() { return kTexts; }

}  // namespace vurn::storage::db_external_batches
