#pragma once
// The timeline text of a return briefing: one entry per member job, ordered by
// the time of the job's first event. Reads sources and events through a
// TimelineStore, so it runs where the store's connection lives (the database
// thread); nothing else here holds state.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/event_record.h"
#include "domain/model/job.h"
#include "domain/model/source.h"

namespace vurn::domain::notification_policy {

// What the briefing reads from the database.
class TimelineStore {
 public:
  virtual ~TimelineStore() = default;
  // The stored source, or none when there is no row with that id.
  virtual Result<std::optional<model::Source>> load_source(std::string_view id) = 0;
  // The job's stored events, sorted by created_at (stable); ids without a row
  // are skipped.
  virtual Result<std::vector<model::EventRecord>> load_job_events(const model::Job& job) = 0;
};

// A moment in the user's local time zone.
struct LocalDateTime {
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
};

// What the briefing needs besides the store.
struct TimelineServices {
  // Local time of a Unix time in ms; none outside the representable range.
  std::function<std::optional<LocalDateTime>(std::int64_t)> local_time;
  // The notice spoken for a sender-only notification job: source, its events,
  // their number, language.
  std::function<std::string(const model::Source&, const std::vector<model::EventRecord>&,
                            std::size_t, std::string_view)>
      sender_only_notice;
};

// The joined entry texts (empty for no members); none when any member cannot
// be shown faithfully (its source gone or disabled, the job archived or
// deleted, events missing or from another source, or no AI summary in
// `language`). Store errors pass through unchanged.
Result<std::optional<std::string>> timeline_briefing_text(TimelineStore& store,
                                                          std::span<const model::Job> members,
                                                          std::string_view language,
                                                          const TimelineServices& services);

}  // namespace vurn::domain::notification_policy
