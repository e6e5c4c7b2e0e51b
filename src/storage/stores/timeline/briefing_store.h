#pragma once
// The database reads of the return briefing's timeline: sources and a job's
// events as stored JSON text. Runs on the thread that owns the connection;
// the connection must outlive the store.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/event_record.h"
#include "domain/model/job.h"
#include "domain/model/source.h"
#include "domain/notification_policy/timeline_briefing.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {

// The `sources` row with that id read as a Source; none without a row. A
// failing statement or data that is not a Source is an error.
[[nodiscard]] Result<std::optional<domain::model::Source>> load_source_row(sqlite::Connection& connection,
                                                                           std::string_view id);

// The `sources` rows one database job reads, each read and parsed once: the
// rows do not change while the job runs unless it changes them itself.
class SourceRows {
 public:
  // As load_source_row; the answer lives as long as this.
  [[nodiscard]] Result<const std::optional<domain::model::Source>*> get(sqlite::Connection& connection,
                                                                        std::string_view id);

 private:
  std::map<std::string, std::optional<domain::model::Source>, std::less<>> rows_;
};

// The `events` rows of the job's event_ids, in that order, sorted by
// created_at (equal times keep their order); ids without a row are skipped.
[[nodiscard]] Result<std::vector<domain::model::EventRecord>> load_job_events(sqlite::Connection& connection,
                                                                              const domain::model::Job& job);

class SqliteTimelineStore final : public domain::notification_policy::TimelineStore {
 public:
  explicit SqliteTimelineStore(sqlite::Connection& connection) : connection_(connection) {}

  [[nodiscard]] Result<std::optional<domain::model::Source>> load_source(std::string_view id) override {
    return load_source_row(connection_, id);
  }
  [[nodiscard]] Result<std::vector<domain::model::EventRecord>> load_job_events(
      const domain::model::Job& job) override {
    return storage::load_job_events(connection_, job);
  }

 private:
  sqlite::Connection& connection_;
};

}  // namespace vurn::storage
