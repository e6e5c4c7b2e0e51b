/*
 * Counts requests to providers per local day and reads the counts back as a summary of recent
 * days. Writing turns the clock time into a day and adds to that day's row with a single upsert;
 * reading starts from an empty summary, whose first day bounds the query, and adds the rows to it.
 * Counts are unsigned in the model but signed in SQLite, so they are clamped in both directions. A
 * time without a local date fails before the database is touched.
 */
#include "storage/stores/usage/metrics.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "platform/clock/local_time.h"

namespace vurn::storage::db_usage {
namespace {

using domain::model::UsageReport;
using domain::model::UsageSummary;

// The first request of a day inserts a row with requests 1; a later one hits the primary key and
// adds to it. `excluded` is the row that could not be inserted: input_chars 10 and then 5 leave
// requests 2 and input_chars 15.
constexpr const char* kUpsertSql =
    "INSERT INTO usage_metrics(day, provider, kind, requests, input_chars, output_chars, tokens_in, tokens_out)\n"
    "    VALUES(?1, ?2, ?3, 1, ?4, ?5, ?6, ?7)\n"
    "    ON CONFLICT(day, provider, kind) DO UPDATE SET\n"
    "    requests = requests + 1,\n"
    "    input_chars = input_chars + excluded.input_chars,\n"
    "    output_chars = output_chars + excluded.output_chars,\n"
    "    tokens_in = tokens_in + excluded.tokens_in,\n"
    "    tokens_out = tokens_out + excluded.tokens_out";

// Days are compared as text, so the day texts must sort in date order. There is no upper bound on
// the day.
constexpr const char* kWindowSql =
    "SELECT day, provider, kind, requests, input_chars, tokens_in, tokens_out\n"
    "    FROM usage_metrics\n"
    "    WHERE day >= ?1\n"
    "    ORDER BY day ASC, provider ASC, kind ASC";

constexpr const char* kNoLocalDateText = "Local date is not representable";

// Counts are stored signed; they go to SQLite as such.
std::int64_t stored(std::uint64_t count) {
  // Clamped while still unsigned: 2^63 is stored as 2^63-1, where a bare cast would make it
  // negative.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(count, INT64_MAX));
}

// A negative count reads as 0; cast directly, -1 would become 2^64-1.
std::uint64_t counted(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

// With no matching rows the empty summary is returned as it is, which is not an error.
Result<UsageSummary> read_window(sqlite::Connection& connection, std::chrono::year_month_day today) {
  UsageSummary summary = domain::model::empty_usage_summary(today);
  auto statement = connection.prepare(kWindowSql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(summary.days.front().day); !bound) return std::unexpected(bound.error());
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return summary;
    auto values = statement->get_row<std::string, std::string, std::string, std::int64_t, std::int64_t,
                                     std::int64_t, std::int64_t>();
    if (!values) return std::unexpected(values.error());
    // The names refer into `values`, which is made anew for each row, so its texts can be moved
    // out.
    auto& [day, provider, kind, requests, input_chars, tokens_in, tokens_out] = *values;
    domain::model::add_usage_row(summary, {std::move(day), std::move(provider),
                                           domain::model::UsageKindText(std::move(kind)), counted(requests),
                                           counted(input_chars), counted(tokens_in), counted(tokens_out)});
  }
}

}  // namespace

Result<void> ensure_usage_table(sqlite::Connection& connection) { return connection.execute_batch(kUsageTableSql); }

// The day is fixed before the database call, so a request recorded around midnight counts for the
// day of `now_ms` even if the write runs later.
boost::asio::awaitable<Result<void>> record_usage(Database db, UsageReport report, std::int64_t now_ms) {
  auto today = platform::local_date(now_ms);
  if (!today) co_return fail(kNoLocalDateText);
  // Captures are initialised in the order written: the provider name has to be taken before
  // `report` is moved.
  auto body = [day = domain::model::usage_day_text(*today),
               provider = domain::model::usage_provider_name(report.provider),
               report = std::move(report)](sqlite::Connection& connection) -> Result<void> {
    auto done = connection.execute(kUpsertSql, day, provider, report.kind.text(), stored(report.input_chars),
                                   stored(report.output_chars), stored(report.tokens_in), stored(report.tokens_out));
    if (!done) return std::unexpected(done.error());
    return {};
  };
  co_return co_await db.call(std::move(body));
}

Result<UsageSummary> usage_last_7_days_body(sqlite::Connection& connection, std::int64_t now_ms) {
  auto today = platform::local_date(now_ms);
  if (!today) return fail(kNoLocalDateText);
  return read_window(connection, *today);
}

// The same read as usage_last_7_days_body, for callers that hold no connection and go through the
// database's queue of calls.
boost::asio::awaitable<Result<UsageSummary>> usage_last_7_days(Database db, std::int64_t now_ms) {
  auto today = platform::local_date(now_ms);
  if (!today) co_return fail(kNoLocalDateText);
  auto body = [today = *today](sqlite::Connection& connection) { return read_window(connection, today); };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_usage
