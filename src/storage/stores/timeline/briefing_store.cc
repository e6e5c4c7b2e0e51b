#include "storage/stores/timeline/briefing_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>

namespace vurn::storage {
namespace {

// One prepared statement with a single text parameter; private to these reads.
class TextQuery {
 public:
  TextQuery(sqlite3* db, const char* sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~TextQuery() { sqlite3_finalize(stmt_); }
  TextQuery(const TextQuery&) = delete;
  TextQuery& operator=(const TextQuery&) = delete;

  // Binds `param` as ?1 and steps to the first row: the text of its first
  // column, none when there is no row.
  Result<std::optional<std::string>> first_text(std::string_view param) {
    if (rc_ != SQLITE_OK) return error();
    sqlite3_reset(stmt_);
    if (sqlite3_bind_text(stmt_, 1, param.data(), static_cast<int>(param.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      return error();
    }
    const int step = sqlite3_step(stmt_);
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) return error();
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, 0));
    const int size = sqlite3_column_bytes(stmt_, 0);
    return std::string(text ? text : "", static_cast<std::size_t>(size));
  }

 private:
  std::unexpected<Error> error() const { return fail(sqlite3_errmsg(db_)); }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

}  // namespace

Result<std::optional<domain::model::Source>> load_source_row(sqlite3* db, std::string_view id) {
  TextQuery query(db, "SELECT data FROM sources WHERE id=?1");
  auto data = query.first_text(id);
  if (!data) return std::unexpected(data.error());
  if (!*data) return std::nullopt;
  auto source = domain::json::from_text<domain::model::Source>(**data);
  if (!source) return std::unexpected(source.error());
  return *std::move(source);
}

Result<std::vector<domain::model::EventRecord>> load_job_events(sqlite3* db,
                                                                const domain::model::Job& job) {
  TextQuery query(db, "SELECT data FROM events WHERE id=?1");
  std::vector<domain::model::EventRecord> events;
  for (const std::string& id : job.event_ids) {
    auto data = query.first_text(id);
    if (!data) return std::unexpected(data.error());
    if (!*data) continue;
    auto event = domain::json::from_text<domain::model::EventRecord>(**data);
    if (!event) return std::unexpected(event.error());
    events.push_back(*std::move(event));
  }
  std::ranges::stable_sort(events, {}, &domain::model::EventRecord::created_at);
  return events;
}

}  // namespace vurn::storage
