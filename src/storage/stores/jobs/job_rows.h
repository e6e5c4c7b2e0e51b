#pragma once
// Reading jobs from a statement whose column 0 is a job's JSON text, with
// ?1..?N bound; the first SQLite or JSON error ends the read (no partial
// list). On the database thread.

#include "domain/error.h"
#include "domain/json/record.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

#include <string>
#include <string_view>
#include <vector>

namespace vurn::storage::db_jobs {

template <class... Args>
Result<std::vector<domain::model::Job>> query_job_rows(sqlite::Connection& connection, std::string_view sql,
                                                       const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(args...); !bound) return std::unexpected(bound.error());
  std::vector<domain::model::Job> jobs;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return jobs;
    auto text = statement->get<std::string>(0);
    if (!text) return std::unexpected(text.error());
    auto job = domain::json::from_text<domain::model::Job>(*text);
    if (!job) return std::unexpected(job.error());
    jobs.push_back(std::move(*job));
  }
}

}  // namespace vurn::storage::db_jobs
