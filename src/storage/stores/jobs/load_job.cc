/*
 * Fetches one job's stored JSON by id and parses it.
 */
#include "storage/stores/jobs/load_job.h"

#include "domain/json/record.h"

#include <string>

namespace vurn::storage::db_jobs {

Result<domain::model::Job> load_job(sqlite::Connection& connection, std::string_view id) {
  auto data = connection.query_optional<std::string>("SELECT data FROM jobs WHERE id=?1", id);
  if (!data) return std::unexpected(data.error());
  // The outer result carries a SQLite error, the inner optional a missing row, so both are checked
  // before the double dereference.
  if (!*data) return fail(Error::not_found(kJobNotFoundText));
  return domain::json::from_text<domain::model::Job>(**data);
}

}  // namespace vurn::storage::db_jobs
