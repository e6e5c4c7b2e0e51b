#pragma once
// JobStatus: where a job is in its life, with one traits row per status.
// Stored and sent as its text (the job record's "status", the `jobs` rows'
// JSON); adding a status is a row in job_status.cc plus the switches that
// -Wswitch names.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class JobStatus : std::uint8_t {
  pending_summary,  // waiting for its AI summary
  queued,           // ready to be delivered once ready_at has come
  synthesizing,     // its speech is being prepared
  playing,          // being spoken, or shown as a caption
  paused,           // the user paused its playback
  completed,        // delivered
  failed,           // its summary or its delivery failed
  interrupted,      // its playback was interrupted; it waits for the user
  cancelled,        // by the user, its source's deletion or a newer replay
  skipped,          // filtered out by a source rule, or skipped by the user
  expired,          // its expiry passed before it was delivered
  briefing_member,  // an original that an unfinished briefing speaks for
  buffered,         // the interim job of an outside batch not yet merged
};

struct JobStatusTraits {
  JobStatus status;
  std::string_view text;  // stored and sent
  bool final;             // finished: the stores leave it as it is
};

// One row per status, in declaration order.
std::span<const JobStatusTraits> job_status_traits();
const JobStatusTraits& traits_of(JobStatus status);

// The accepted texts, in declaration order.
std::span<const json::EnumName<JobStatus>> job_status_texts();

std::string_view job_status_name(JobStatus status);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::JobStatus> {
  static std::span<const EnumName<model::JobStatus>> names() { return model::job_status_texts(); }
};

namespace vurn::domain::model {

// A job's status as stored: a text outside the table is kept as it was read.
using JobStatusText = json::OpenEnum<JobStatus>;

// "completed", "cancelled", "skipped" and "expired"; every other status, and
// a text outside the table, is open.
bool is_final_status(const JobStatusText& status);

}  // namespace vurn::domain::model
