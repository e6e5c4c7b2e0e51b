/*
 * Runs the caller's SQL through the shared JSON row reader, each function supplying just the
 * parser for its record type.
 */
#include "storage/stores/jobs/query_jobs.h"

#include "domain/json/record.h"
#include "storage/database/query_json_rows.h"

namespace vurn::storage::db_jobs {

Result<std::vector<domain::model::Job>> query_jobs(sqlite::Connection& connection, std::string_view sql) {
  // Each row's text arrives as a view and is parsed inside the callback, without a copy made here.
  return query_json_rows(connection, sql,
                         [](std::string_view text) { return domain::json::from_text<domain::model::Job>(text); });
}

Result<std::vector<domain::model::EventRecord>> query_events(sqlite::Connection& connection, std::string_view sql) {
  return query_json_rows(connection, sql, [](std::string_view text) {
    return domain::json::from_text<domain::model::EventRecord>(text);
  });
}

}  // namespace vurn::storage::db_jobs
