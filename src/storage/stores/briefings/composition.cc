/*
 * Takes a waiting return-timeline briefing one step closer to delivery, within one transaction.
 * Failed originals are unlinked first and the briefing's event list rebuilt, then the whole is
 * checked, and only then is each original brought to the wanted language. While one still waits
 * for an AI summary, the progress is committed and the briefing stays as it is, so composing takes
 * repeated calls. The call that finds none waiting merges texts, coverage and mail presentations
 * into the briefing and queues it. One set of source rows serves both the check and the
 * preparation.
 */
#include "storage/stores/briefings/composition.h"

#include "domain/model/job.h"
#include "domain/notification_policy/notification_sender.h"
#include "domain/notification_policy/notification_source.h"
#include "domain/ui_language/ui_text.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/briefings/members.h"
#include "storage/stores/briefings/validation.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/jobs/job_events.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/timeline/briefing_store.h"

#include <utility>
#include <vector>

namespace vurn::storage::db_briefings {
namespace {

using domain::model::Job;
using domain::model::JobStatus;

// Gathered over all originals: `waiting` holds composing back, and `changed` decides whether such
// a run reports kChanged or kLeave.
struct Preparation {
  bool changed = false;
  bool waiting = false;
};

// Drops the failed originals from the list and from the briefing's rows;
// true when one was dropped.
Result<bool> drop_failed(sqlite::Connection& connection, std::string_view briefing_id, std::vector<Job>& originals) {
  bool dropped = false;
  std::vector<Job> kept;
  // Kept jobs are moved out one by one, so after an error `originals` is partly emptied and must
  // not be used; the caller gives up at that point.
  for (Job& original : originals) {
    if (original.status != JobStatus::failed) {
      kept.push_back(std::move(original));
      continue;
    }
    auto removed = connection.execute("DELETE FROM briefing_members WHERE briefing_job_id=?1 AND original_job_id=?2",
                                      briefing_id, original.id);
    if (!removed) return std::unexpected(removed.error());
    dropped = true;
  }
  originals = std::move(kept);
  return dropped;
}

// The briefing over what is left of its originals, renamed for their count.
Result<void> rebuild_briefing(sqlite::Connection& connection, Job& briefing, const std::vector<Job>& originals,
                              std::string_view language, std::int64_t now_ms) {
  // Built again from the remaining members in their order, because timeline_briefing_text_current
  // compares the briefing's events with those of its members.
  briefing.event_ids.clear();
  for (const Job& original : originals) {
    briefing.event_ids.insert(briefing.event_ids.end(), original.event_ids.begin(), original.event_ids.end());
  }
  if (auto rebuilt = db_jobs::notification_job_text(connection, briefing); !rebuilt) return rebuilt;
  // Counts messages, not jobs: two originals with 2 and 3 events give a title with 5.
  const std::string count = std::to_string(briefing.event_ids.size());
  briefing.title = domain::ui_language::ui_text(language, "返回简报 · {0} 条消息", {count});
  briefing.updated_at = now_ms;
  return db_jobs::save_job_at(connection, briefing, now_ms);
}

// Brings one original into the state `language` needs.
Result<void> prepare_original(sqlite::Connection& connection, Job& original, std::string_view language,
                              std::int64_t now_ms, SourceRows& sources, Preparation& preparation) {
  auto row = sources.get(connection, original.source_id);
  if (!row) return std::unexpected(row.error());
  // Three layers are unwrapped here: the result, what the lookup points to, and the optional
  // source. An empty optional means there is no such source, and the whole composition fails.
  if (!**row) return fail(kSourceMissingText);
  const domain::model::Source& source = ***row;

  // A source announced by sender only needs no AI, so its line is written here whatever the status
  // was. Such an original never sets `waiting` and can be composed in the same run.
  if (domain::notification_policy::notification_sender_only(source)) {
    auto events = db_jobs::load_job_events(connection, original);
    if (!events) return std::unexpected(events.error());
    std::string line = domain::notification_policy::sender_only_announcement(source, *events, language);
    // When the original already stands as this branch would leave it, nothing is saved, so
    // repeated runs do not touch its row or `updated_at`.
    if (original.text == line && original.output_language == language &&
        original.summary_mode == domain::model::SummaryMode::notification_sender &&
        original.status == JobStatus::queued && original.mail_presentations.empty()) {
      return {};
    }
    original.text = std::move(line);
    original.output_language = std::string(language);
    original.summary_mode = domain::model::SummaryMode::notification_sender;
    original.summary_event_ids = original.event_ids;
    original.summary_retry = {};
    original.mail_presentations.clear();
    original.content = {};
    original.content.translation_state = domain::model::TranslationState::not_needed;
    original.speech = {};
    original.status = JobStatus::queued;
  } else if (original.status == JobStatus::queued) {
    // A queued original counts as ready only with an AI summary in the wanted language. With
    // `language` "en", one queued in "zh" loses its text and goes back to pending_summary; that
    // run returns kChanged, later ones kLeave while it is still pending, and composing follows
    // once it is queued in "en".
    if (original.output_language == language && original.summary_mode == domain::model::SummaryMode::ai) return {};
    original.status = JobStatus::pending_summary;
    original.text.clear();
    original.summary_retry = {};
    original.content = {};
    original.speech = {};
    preparation.waiting = true;
  } else {
    preparation.waiting = true;  // its summary is still being made
    return {};
  }
  original.updated_at = now_ms;
  if (auto saved = db_jobs::save_job_at(connection, original, now_ms); !saved) return saved;
  preparation.changed = true;
  return {};
}

// The briefing told in `text`, ready to be spoken.
void compose(Job& briefing, const std::vector<Job>& originals, std::string text, std::string_view language,
             std::int64_t now_ms) {
  briefing.text = std::move(text);
  briefing.output_language = std::string(language);
  briefing.summary_mode = domain::model::SummaryMode::timeline;
  briefing.summary_event_ids = briefing.event_ids;
  briefing.summary_retry = {};
  // Emptied before the loop, which appends coverage and mail presentations; otherwise those of an
  // earlier text would stay beside the new ones.
  briefing.content = {};
  briefing.mail_presentations.clear();
  for (const Job& original : originals) {
    const auto& coverage = original.content.coverage;
    briefing.content.coverage.insert(briefing.content.coverage.end(), coverage.begin(), coverage.end());
    briefing.content.extended = briefing.content.extended || original.content.extended;
    for (domain::model::MailPresentation presentation : original.mail_presentations) {
      // A presentation without an event id can be tied to its message only when the original has
      // exactly one event. With two or more it stays empty, since the choice would be arbitrary.
      if (presentation.event_id.empty() && original.event_ids.size() == 1) {
        presentation.event_id = original.event_ids.front();
      }
      briefing.mail_presentations.push_back(std::move(presentation));
    }
  }
  briefing.content.translation_state = domain::model::TranslationState::not_needed;
  briefing.speech = {};
  briefing.status = JobStatus::queued;
  briefing.ready_at = now_ms;
  briefing.updated_at = now_ms;
  briefing.wait_reason.reset();
  briefing.error.reset();
}

}  // namespace

Result<TimelineComposition> compose_timeline_briefing(sqlite::Connection& connection, std::string_view briefing_id,
                                                      std::string_view language, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto timeline = is_timeline_briefing(connection, briefing_id);
  if (!timeline) return std::unexpected(timeline.error());
  // Leaves without a commit, as do kLeave below and the error returns; up to here there have only
  // been reads.
  if (!*timeline) return TimelineComposition::kProceed;
  auto briefing = db_jobs::load_job(connection, briefing_id);
  if (!briefing) return std::unexpected(briefing.error());
  if (briefing->status != JobStatus::pending_summary || briefing->handled) return TimelineComposition::kLeave;
  auto originals = briefing_member_jobs(connection, briefing_id);
  if (!originals) return std::unexpected(originals.error());

  // Must come before the check and the preparation, since prepare_original treats any status other
  // than queued as a summary still on its way, and a failed original would hold the briefing back.
  auto dropped = drop_failed(connection, briefing_id, *originals);
  if (!dropped) return std::unexpected(dropped.error());
  if (*dropped) {
    if (auto rebuilt = rebuild_briefing(connection, *briefing, *originals, language, now_ms); !rebuilt) {
      return std::unexpected(rebuilt.error());
    }
  }
  // Checked as read here: the members and the briefing are not read again,
  // nor a source row twice.
  SourceRows sources;
  auto valid = check_read_briefing_at(connection, *briefing, *originals, true, now_ms, &sources);
  if (!valid) return std::unexpected(valid.error());
  if (!valid->current) {
    // Committed although nothing was composed, so that the dropped members stay dropped. No
    // original has been prepared yet.
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return TimelineComposition::kChanged;
  }

  // Starts from the drop, so that a run which only removed a failed original still reports
  // kChanged.
  Preparation preparation{.changed = *dropped};
  // Goes through all originals even after one is found waiting, so that the missing summaries are
  // asked for in one run rather than one per run.
  for (Job& original : *originals) {
    if (auto prepared = prepare_original(connection, original, language, now_ms, sources, preparation); !prepared) {
      return std::unexpected(prepared.error());
    }
  }
  if (preparation.waiting) {
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return preparation.changed ? TimelineComposition::kChanged : TimelineComposition::kLeave;
  }

  auto text = timeline_text(connection, *originals, language);
  if (!text) return std::unexpected(text.error());
  // With no text, or an empty one, the briefing is not queued and stays pending_summary.
  if (*text && !(*text)->empty()) {
    compose(*briefing, *originals, std::move(**text), language, now_ms);
    // Audio stored under this job id goes in the same transaction that replaces the text, so the
    // new text is never paired with old audio.
    auto dropped_audio = connection.execute("DELETE FROM speech_audio WHERE job_id=?1", briefing_id);
    if (!dropped_audio) return std::unexpected(dropped_audio.error());
    if (auto saved = db_jobs::save_job_at(connection, *briefing, now_ms); !saved) {
      return std::unexpected(saved.error());
    }
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return TimelineComposition::kChanged;
}

boost::asio::awaitable<Result<TimelineComposition>> reconcile_timeline_briefing(const Database& db,
                                                                                std::string job_id,
                                                                                std::string output_language) {
  // The body owns both strings, and the clock is read when the database job runs, so time spent
  // waiting for the connection counts towards expiry.
  auto body = [job_id = std::move(job_id), language = std::move(output_language)](sqlite::Connection& connection) {
    return compose_timeline_briefing(connection, job_id, language, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_briefings
