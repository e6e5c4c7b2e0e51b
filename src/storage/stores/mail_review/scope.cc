/*
 * Works out which mails a run covers, which runs cover the same ones, and how far their analysis
 * has come. Member queries join mail_review_members with mail_review_localized on both key and run
 * id, so a member without a localized row is neither listed nor counted. same_scope_reviews builds
 * on review_member_uids to compare stored runs with a new one, and the count functions supply the
 * numbers behind starting, reusing and reporting a run.
 */
#include "storage/stores/mail_review/scope.h"

#include <limits>
#include <tuple>

#include "domain/json/record.h"
#include "domain/model/review_scope.h"
#include "storage/sqlite/text_rows.h"

namespace vurn::storage::db_mail_review {
namespace {

// Keeps a negative value from wrapping in the cast, where -1 would become 18446744073709551615.
Result<std::uint64_t> count_of(std::int64_t value) {
  if (value < 0) return fail("Count out of range: " + std::to_string(value));
  return static_cast<std::uint64_t>(value);
}

}  // namespace

// Returns the uids in ascending order, and an empty list for a run without joined members. One
// value outside 32 bits fails the whole read instead of being left out, since a shortened list
// would describe a different scope.
Result<std::vector<std::uint32_t>> review_member_uids(sqlite::Connection& connection, std::string_view run_id) {
  auto statement = connection.prepare(
      "SELECT l.uid FROM mail_review_members m JOIN mail_review_localized l ON l.key=m.key AND l.run_id=m.run_id "
      "WHERE m.run_id=?1 ORDER BY l.uid");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(run_id); !bound) return std::unexpected(bound.error());
  std::vector<std::uint32_t> uids;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto uid = statement->get<std::int64_t>(0);
    if (!uid) return std::unexpected(uid.error());
    if (*uid < 0 || *uid > std::numeric_limits<std::uint32_t>::max()) {
      return fail("UID out of range: " + std::to_string(*uid));
    }
    uids.push_back(static_cast<std::uint32_t>(*uid));
  }
  return uids;
}

// A run may have a delivery of its own or be tied to a job through the alias table. LIMIT 1 keeps
// the result to one job even if both tables have a row.
Result<std::optional<std::string>> delivery_job_for_run(sqlite::Connection& connection, std::string_view run_id) {
  return connection.query_optional<std::string>(
      "SELECT job_id FROM mail_review_delivery WHERE run_id=?1 UNION ALL SELECT job_id FROM "
      "mail_review_delivery_alias WHERE run_id=?1 LIMIT 1",
      run_id);
}

// The SQL only narrows the candidates by account, uid_validity and dates; equality of the scope
// keys, computed from each run's stored members, decides. The order matters because
// create_mail_review takes the first entry: runs with a delivery come first, then the newest. If A
// (created 100) is delivered and B (200) and C (300) are not, the order is A, C, B. Alias rows do
// not count as a delivery here.
Result<std::vector<domain::model::ReviewRun>> same_scope_reviews(sqlite::Connection& connection,
                                                                 const domain::model::ReviewRun& run,
                                                                 std::span<const std::uint32_t> uids) {
  const std::string wanted = domain::model::review_scope_key(run, uids);
  auto texts = sqlite::query_texts(
      connection,
      "SELECT r.data FROM mail_reviews r WHERE json_extract(r.data,'$.account')=?1 AND "
      "json_extract(r.data,'$.uid_validity')=?2 AND json_extract(r.data,'$.from')=?3 AND "
      "json_extract(r.data,'$.through')=?4 ORDER BY EXISTS(SELECT 1 FROM mail_review_delivery d WHERE "
      "d.run_id=r.id) DESC,r.created_at DESC,r.id DESC",
      run.account, static_cast<std::int64_t>(run.uid_validity), run.from, run.through);
  if (!texts) return std::unexpected(texts.error());
  std::vector<domain::model::ReviewRun> kept;
  for (const std::string& text : *texts) {
    auto stored = domain::json::from_text<domain::model::ReviewRun>(text);
    if (!stored) return std::unexpected(stored.error());
    auto members = review_member_uids(connection, stored->id);
    if (!members) return std::unexpected(members.error());
    if (domain::model::review_scope_key(*stored, *members) == wanted) kept.push_back(std::move(*stored));
  }
  return kept;
}

// Each comparison yields 0 or 1, so SUM counts the matches; over no rows SUM is NULL, which
// COALESCE turns into 0. A member that is done but has no JSON raises completed and not analysed,
// so analysed can be lower than completed.
Result<ReviewCounts> read_review_counts(sqlite::Connection& connection, std::string_view run_id) {
  using Row = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
  auto row = connection.query_row<Row>(
      "SELECT COUNT(*),COALESCE(SUM(l.analysis_state IN ('done','expired')),0),COALESCE(SUM(l.analysis_state="
      "'failed'),0),COALESCE(SUM(l.analysis_state='done' AND l.analysis_json IS NOT NULL),0) FROM "
      "mail_review_members m JOIN mail_review_localized l ON l.key=m.key AND l.run_id=m.run_id WHERE m.run_id=?1",
      run_id);
  if (!row) return std::unexpected(row.error());
  ReviewCounts counts;
  const auto& [total, completed, failed, analysed] = *row;
  for (auto [value, out] : {std::pair{total, &counts.total}, std::pair{completed, &counts.completed},
                            std::pair{failed, &counts.failed}, std::pair{analysed, &counts.analysed}}) {
    auto count = count_of(value);
    if (!count) return std::unexpected(count.error());
    *out = *count;
  }
  return counts;
}

// A member that is done without JSON falls into neither number. One done with JSON, one done
// without, one failed and one working give analysed 1 and unfinished 1.
Result<ReuseCounts> review_reuse_row(sqlite::Connection& connection, std::string_view run_id) {
  using Row = std::tuple<std::int64_t, std::int64_t>;
  auto row = connection.query_row<Row>(
      "SELECT COALESCE(SUM(l.analysis_state='done' AND l.analysis_json IS NOT NULL),0),COALESCE(SUM("
      "l.analysis_state NOT IN ('done','expired','failed')),0) FROM mail_review_members m JOIN "
      "mail_review_localized l ON l.key=m.key AND l.run_id=m.run_id WHERE m.run_id=?1",
      run_id);
  if (!row) return std::unexpected(row.error());
  auto analysed = count_of(std::get<0>(*row));
  if (!analysed) return std::unexpected(analysed.error());
  auto unfinished = count_of(std::get<1>(*row));
  if (!unfinished) return std::unexpected(unfinished.error());
  return ReuseCounts{*analysed, *unfinished};
}

// Looks for any single trace of a start and stops at the first, with the fields already in memory
// checked before the member and delivery queries. False therefore needs every check to come up
// empty.
Result<bool> run_analysis_started(sqlite::Connection& connection, const domain::model::ReviewRun& run) {
  auto marked = connection.query_row<bool>("SELECT EXISTS(SELECT 1 FROM mail_review_started WHERE run_id=?1)",
                                           run.id);
  if (!marked) return std::unexpected(marked.error());
  if (*marked || !run.attempt.empty()) return true;
  // Interrupted counts as started because recover_interrupted_reviews gives that state only to
  // runs that were active.
  if (review_active(run.state) || run.state == domain::model::ReviewState::interrupted) return true;
  // Ledger work tied to this run is evidence too, either as owner of the summary or as the run
  // that claimed the mail.
  auto owned = connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM mail_review_members m JOIN mail_review_localized l ON l.key=m.key AND "
      "l.run_id=m.run_id WHERE m.run_id=?1 AND (l.summary_owner=?1 OR l.claimed_run=?1))",
      run.id);
  if (!owned) return std::unexpected(owned.error());
  if (*owned) return true;
  auto job = delivery_job_for_run(connection, run.id);
  if (!job) return std::unexpected(job.error());
  if (*job) return true;
  return review_ended(run.state);
}

}  // namespace vurn::storage::db_mail_review
