#pragma once
// Job: one unit of output that the service speaks or shows as a caption, with
// its place in its life and the progress of its content, speech, summary
// retries and playback. Stored as the JSON text of this record; the database
// reads several of its keys directly, so key names and nesting are fixed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "domain/model/content_state.h"
#include "domain/model/delivery_mode.h"
#include "domain/model/job_kind.h"
#include "domain/model/job_status.h"
#include "domain/model/mail_presentation.h"
#include "domain/model/playback_history.h"
#include "domain/model/priority.h"
#include "domain/model/speech_progress.h"
#include "domain/model/summary_mode.h"
#include "domain/model/summary_retry.h"

namespace vurn::domain::model {

struct Job {
  std::optional<std::string> replay_of;
  std::string playback_run_id;
  PlaybackHistory playback_history;
  ContentState content;
  SpeechProgress speech;
  SummaryRetry summary_retry;
  std::vector<MailPresentation> mail_presentations;
  std::string output_language;
  std::vector<std::string> summary_event_ids;
  std::optional<SummaryModeText> summary_mode;
  std::optional<DeliveryModeText> delivery_mode;
  std::optional<std::int64_t> delivered_at;  // never written as null
  bool caption_only = false;
  bool archived = false;
  bool deleted = false;
  std::string id;
  std::string source_id;
  std::string source_name;
  JobKindText kind;
  std::string title;
  std::string text;
  std::string original_text;
  std::vector<std::string> event_ids;
  JobStatusText status;
  std::optional<std::string> wait_reason;
  std::optional<std::string> error;
  PriorityText priority;
  std::string sensitivity;  // "normal"
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t ready_at = 0;
  std::int64_t merge_until = 0;
  std::optional<std::int64_t> expires_at;
  bool handled = false;

  // A failed or interrupted job, neither handled nor deleted, whose expiry is
  // at or before `now_ms` becomes "expired" (its wait reason removed); true
  // when it did. Changes only this record.
  bool expire_if_due(std::int64_t now_ms);

  friend bool operator==(const Job&, const Job&) = default;
};

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::Job> : RecordDefaults {
  using T = vurn::domain::model::Job;
  static constexpr std::string_view name = "Job";
  static constexpr Presence kDefault = Presence::kDefaulted;
  static constexpr auto fields = std::tuple{
      field("replay_of", &T::replay_of, kDefault),
      field("playback_run_id", &T::playback_run_id, kDefault),
      field("playback_history", &T::playback_history, kDefault),
      field("content", &T::content, kDefault),
      field("speech", &T::speech, kDefault),
      field("summary_retry", &T::summary_retry, kDefault),
      field("mail_presentations", &T::mail_presentations, kDefault),
      field("output_language", &T::output_language, kDefault),
      field("summary_event_ids", &T::summary_event_ids, kDefault),
      field("summary_mode", &T::summary_mode, kDefault),
      field("delivery_mode", &T::delivery_mode, kDefault),
      field("delivered_at", &T::delivered_at, kDefault, WriteRule::kSkipIfUnset),
      field("caption_only", &T::caption_only, kDefault),
      field("archived", &T::archived, kDefault),
      field("deleted", &T::deleted, kDefault),
      field("id", &T::id),
      field("source_id", &T::source_id),
      field("source_name", &T::source_name),
      field("kind", &T::kind),
      field("title", &T::title),
      field("text", &T::text),
      field("original_text", &T::original_text),
      field("event_ids", &T::event_ids),
      field("status", &T::status),
      field("wait_reason", &T::wait_reason, Presence::kOptional),
      field("error", &T::error, Presence::kOptional),
      field("priority", &T::priority),
      field("sensitivity", &T::sensitivity),
      field("created_at", &T::created_at),
      field("updated_at", &T::updated_at),
      field("ready_at", &T::ready_at),
      field("merge_until", &T::merge_until, kDefault),
      field("expires_at", &T::expires_at, Presence::kOptional),
      field("handled", &T::handled),
  };
};
