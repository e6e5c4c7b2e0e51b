#pragma once
// Review scopes and the small readers of a run's members: the member uids,
// the run's summary job, the stored runs of the same scope, the count rows
// and whether a run's analysis counts as started. On the database thread,
// inside the caller's job; nothing here writes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/review_run.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_mail_review {

// The run's member uids, ascending; none for an unknown run.
[[nodiscard]] Result<std::vector<std::uint32_t>> review_member_uids(sqlite::Connection& connection,
                                                                    std::string_view run_id);
// The summary job the run delivered, else the one it shares through an alias.
[[nodiscard]] Result<std::optional<std::string>> delivery_job_for_run(sqlite::Connection& connection,
                                                                      std::string_view run_id);
// The stored runs whose scope key, with their own members, is that of `run`
// with `uids`: runs with a delivery first, then newer, then larger id.
[[nodiscard]] Result<std::vector<domain::model::ReviewRun>> same_scope_reviews(sqlite::Connection& connection,
                                                                               const domain::model::ReviewRun& run,
                                                                               std::span<const std::uint32_t> uids);

// Member counts in the run's output language.
struct ReviewCounts {
  std::uint64_t total = 0;
  std::uint64_t completed = 0;  // done or expired
  std::uint64_t failed = 0;
  std::uint64_t analysed = 0;  // done with an analysis
};
[[nodiscard]] Result<ReviewCounts> read_review_counts(sqlite::Connection& connection, std::string_view run_id);

struct ReuseCounts {
  std::uint64_t analysed = 0;    // done with an analysis
  std::uint64_t unfinished = 0;  // neither done, expired nor failed
};
[[nodiscard]] Result<ReuseCounts> review_reuse_row(sqlite::Connection& connection, std::string_view run_id);

// Whether the run was ever started: a start mark, an attempt, an active or
// interrupted state, a mail it owns or claims, a summary job, or a finished
// state.
[[nodiscard]] Result<bool> run_analysis_started(sqlite::Connection& connection, const domain::model::ReviewRun& run);

}  // namespace vurn::storage::db_mail_review
