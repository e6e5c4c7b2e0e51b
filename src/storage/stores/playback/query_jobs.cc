#include "storage/stores/playback/query_jobs.h"

#include "domain/json/record.h"
#include "storage/sqlite/text_rows.h"

#include <string>
#include <utility>

namespace vurn::storage::db_playback {

Result<std::vector<domain::model::Job>> query_jobs(sqlite::Connection& connection, std::string_view sql,
                                                   std::string_view parameter) {
  auto texts = sqlite::query_texts(connection, sql, parameter);
  if (!texts) return std::unexpected(texts.error());
  std::vector<domain::model::Job> jobs;
  for (const std::string& text : *texts) {
    auto job = domain::json::from_text<domain::model::Job>(text);
    if (!job) return std::unexpected(job.error());
    jobs.push_back(*std::move(job));
  }
  return jobs;
}

}  // namespace vurn::storage::db_playback
