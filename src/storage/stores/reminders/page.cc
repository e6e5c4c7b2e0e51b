/*
 * Builds one page out of two independent lists, the open jobs and, if asked, the active plans.
 * Each list has one FROM and WHERE text that serves both its count and its rows, so the total and
 * the items describe the same set. The rows hold JSON records, and one that can't be decoded fails
 * the whole page.
 */
#include "storage/stores/reminders/page.h"

#include "storage/database/database.h"
#include "storage/stores/jobs/search_index.h"
#include "storage/stores/sources/data_rows.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vurn::storage::db_reminders {
namespace {

namespace json = domain::json;

// Read from the jobs_reminders_open index, which holds only these rows (the
// planner would otherwise take jobs_kind_handled, which holds every job).
const std::string& open_jobs() {
  // With INDEXED BY, SQLite refuses the statement if the index is missing or can't serve the
  // condition; it does not fall back to another plan. The condition here and that of the index
  // must therefore change together.
  static const std::string from =
      std::string("FROM jobs INDEXED BY jobs_reminders_open WHERE ").append(db_jobs::kOpenReminderCondition);
  return from;
}
// `paused` is not tested, so a paused plan that still has a next time is counted and listed.
constexpr const char* kActivePlans =
    "FROM reminder_plans WHERE json_extract(data,'$.cancelled')=0 AND json_extract(data,'$.next_at') IS NOT NULL";

// The statement must select the data and take the limit as ?1 and the offset as ?2.
template <class T>
Result<std::vector<T>> page_of(sqlite::Connection& connection, const std::string& sql, std::uint32_t limit,
                               std::uint32_t offset) {
  auto rows = db_sources::data_rows(connection, sql, static_cast<std::int64_t>(limit),
                                    static_cast<std::int64_t>(offset));
  if (!rows) return std::unexpected(rows.error());
  std::vector<T> out;
  for (const std::string& text : *rows) {
    auto record = json::from_text<T>(text);
    if (!record) return std::unexpected(record.error());
    out.push_back(std::move(*record));
  }
  return out;
}

// `condition` begins with FROM. The clamp keeps a negative number from becoming a huge unsigned
// one.
Result<std::uint64_t> count_of(sqlite::Connection& connection, const std::string& condition) {
  auto count = connection.query_row<std::int64_t>(std::string("SELECT COUNT(*) ") + condition);
  if (!count) return std::unexpected(count.error());
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0));
}

}  // namespace

Result<domain::model::ReminderPage> reminder_counts_body(sqlite::Connection& connection, std::uint32_t limit,
                                                         std::uint32_t offset, bool include_plans) {
  domain::model::ReminderPage page;
  auto total = count_of(connection, open_jobs());
  if (!total) return std::unexpected(total.error());
  page.total = *total;
  // The id settles ties in `ready_at`; without it, jobs ready at the same time could move between
  // pages and be repeated or missed.
  auto items = page_of<domain::model::Job>(
      connection, "SELECT data " + open_jobs() + " ORDER BY ready_at,id LIMIT ?1 OFFSET ?2", limit, offset);
  if (!items) return std::unexpected(items.error());
  page.items = std::move(*items);
  if (include_plans) {
    auto plan_total = count_of(connection, kActivePlans);
    if (!plan_total) return std::unexpected(plan_total.error());
    page.plan_total = *plan_total;
    auto plans = page_of<domain::model::Plan>(
        connection,
        std::string("SELECT data ") + kActivePlans + " ORDER BY json_extract(data,'$.next_at'),id LIMIT ?1 OFFSET ?2",
        limit, offset);
    if (!plans) return std::unexpected(plans.error());
    page.plans = std::move(*plans);
  }
  // Widened before the sum, which could overflow 32 bits. With offset 40, limit 20 and totals of
  // 50 jobs and 75 plans, `next` is 60; that page has no jobs left but still 15 plans. Without
  // plans requested, the job total alone should decide, as `plan_total` is not filled.
  const std::uint64_t following = static_cast<std::uint64_t>(offset) + limit;
  if (following < std::max(page.total, page.plan_total)) page.next = following;
  return page;
}

boost::asio::awaitable<Result<domain::model::ReminderPage>> reminder_counts(const Database& db, std::uint32_t limit,
                                                                            std::uint32_t offset, bool include_plans) {
  auto body = [limit, offset, include_plans](sqlite::Connection& connection) {
    return reminder_counts_body(connection, limit, offset, include_plans);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_reminders
