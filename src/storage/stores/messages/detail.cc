/*
 * Turns one stored job into the JSON a viewer reads, in pieces small enough to send. The public
 * coroutines hand a body to the database, and each body first goes through load_viewable_job, so
 * deletion and mail visibility are checked again for every page. The detail body joins that job
 * with the events page at position 0 and returns the offsets where reading goes on, along with a
 * revision. Later requests pass an offset and that revision back; nothing is remembered between
 * them.
 */
#include "storage/stores/messages/detail.h"

#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "domain/model/mail_presentation.h"
#include "domain/text/utf8.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/evidence.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/playback/runs.h"

#include <optional>
#include <tuple>
#include <utility>

namespace vurn::storage::db_messages {

namespace json = domain::json;
using domain::model::EventRecord;
using domain::model::Job;
using domain::model::MailPresentation;

namespace {

// Counted in characters, not bytes. The SQL texts below spell out the same size as 32000 and
// 32001, so a change here must be made there too.
constexpr std::uint64_t kPageChars = 32000;
constexpr std::size_t kNotificationPageEvents = 10;
constexpr std::size_t kPageBytes = 256000;

json::Value optional_offset(std::optional<std::uint64_t> offset) {
  return offset ? json::Value(*offset) : json::Value();
}

// The job arrives without presentations, and those that belong to the first events page are put
// back into it. The rest come with their own pages, while presentation_count tells how many are
// stored in all.
Result<json::Value> detail_body(sqlite::Connection& connection, const std::string& id) {
  auto loaded = load_viewable_job(connection, id);
  if (!loaded) return std::unexpected(loaded.error());
  Job& job = loaded->job;
  auto page = job_events_page(connection, job, 0);
  if (!page) return std::unexpected(page.error());
  json::Object& members = page->as_object();
  const json::Array& events = members["events"].as_array();
  std::vector<MailPresentation> presentations;
  for (const json::Value& value : members["presentations"].as_array()) {
    auto presentation = json::from_value<MailPresentation>(value);
    if (!presentation) return std::unexpected(presentation.error());
    presentations.push_back(std::move(*presentation));
  }
  job.mail_presentations = std::move(presentations);
  // A lone presentation can miss the page, for example when it names an event that is hidden or
  // lies on a later page. It is then read from the stored row with its body blanked.
  if (loaded->presentation_count == 1 && job.mail_presentations.empty()) {
    auto only = connection.query_optional<std::string>(
        "SELECT json_set(p.value,'$.body','') FROM jobs j,json_each(j.data,'$.mail_presentations') p WHERE "
        "j.id=?1 LIMIT 1",
        job.id);
    if (!only) return std::unexpected(only.error());
    if (*only) {
      auto presentation = json::from_text<MailPresentation>(**only);
      if (!presentation) return std::unexpected(presentation.error());
      job.mail_presentations.push_back(std::move(*presentation));
    }
  }
  const bool has_events = !events.empty();
  // The events carry the content, so the original text is sent only when no event can be shown.
  if (has_events) job.original_text.clear();
  const std::int64_t revision = job.updated_at;
  json::Value job_value = json::to_value(job);
  if (!job_value.is_object()) return fail("Invalid message detail");
  // Taken from the stored length, because the text itself may just have been cleared.
  job_value.set("original_available", json::Value(loaded->original_chars > 0));
  job_value.set("presentation_count", json::Value(loaded->presentation_count));
  job_value.set("detail_loaded", json::Value(true));
  std::optional<std::uint64_t> original_next;
  // The loaded job already holds characters 0 to 31999, so a text of 40000 characters goes on at
  // offset 32000, and one of exactly 32000 has no further page.
  if (!has_events && loaded->original_chars > kPageChars) original_next = kPageChars;
  return json::Value(json::Object{{"events", std::move(members["events"])},
                                  {"events_next", std::move(members["next"])},
                                  {"job", std::move(job_value)},
                                  {"original_next", optional_offset(original_next)},
                                  {"revision", json::Value(revision)}});
}

Result<json::Value> events_body(sqlite::Connection& connection, const std::string& id, std::uint64_t offset,
                                std::int64_t revision) {
  auto loaded = load_viewable_job(connection, id);
  if (!loaded) return std::unexpected(loaded.error());
  // Positions in event_ids mean the same only while the job is unchanged. The check follows the
  // load, so a hidden job is reported as hidden, whatever revision was asked for.
  if (loaded->job.updated_at != revision) return fail(Error::revision_required(kContentChangedText));
  // An offset equal to the size is accepted and gives an empty page with a null next.
  if (offset > loaded->job.event_ids.size()) return fail(kInvalidSourceCursorText);
  return job_events_page(connection, loaded->job, offset);
}

Result<json::Value> text_body(sqlite::Connection& connection, const std::string& id, std::uint64_t offset,
                              std::int64_t revision) {
  auto loaded = load_viewable_job(connection, id);
  if (!loaded) return std::unexpected(loaded.error());
  if (loaded->job.updated_at != revision) return fail(Error::revision_required(kContentChangedText));
  // SQLite counts characters from 1, hence offset + 1. One character more than a page is read to
  // learn whether anything follows: offset 32000 reads from character 32001 on, and a full 32001
  // characters make next 64000.
  auto slice = connection.query_optional<std::optional<std::string>>(
      "SELECT substr(json_extract(data,'$.original_text'),?2,32001) FROM jobs WHERE id=?1", id,
      static_cast<std::int64_t>(offset + 1));
  if (!slice) return std::unexpected(slice.error());
  // The outer optional is empty without a row, the inner one when the text is NULL; both give an
  // empty page.
  std::string read = (*slice && **slice) ? std::move(***slice) : std::string();
  // The cut is a byte position at a character boundary, and it must be compared with the size
  // before the resize drops the extra character.
  std::size_t cut = domain::text::advance_chars(read, 0, kPageChars);
  std::optional<std::uint64_t> next;
  if (cut < read.size()) next = offset + kPageChars;
  read.resize(cut);
  return json::Value(json::Object{{"next", optional_offset(next)},
                                  {"revision", json::Value(revision)},
                                  {"text", json::Value(std::move(read))}});
}

}  // namespace

Result<ViewableJob> load_viewable_job(sqlite::Connection& connection, std::string_view id) {
  // Long texts are cut inside SQLite, so their full length and the number of presentations are
  // selected beside the trimmed record. json('[]') stores an empty array; a plain '[]' would be
  // stored as a string.
  auto row = connection.query_row<std::tuple<std::string, std::optional<std::int64_t>, std::int64_t>>(
      "SELECT json_set(data,'$.original_text',substr(json_extract(data,'$.original_text'),1,32000),"
      "'$.mail_presentations',json('[]')),length(json_extract(data,'$.original_text')),"
      "COALESCE(json_array_length(data,'$.mail_presentations'),0) FROM jobs WHERE id=?1 AND "
      "COALESCE(json_extract(data,'$.deleted'),0)=0",
      id);
  if (!row) return std::unexpected(row.error());
  auto job = json::from_text<Job>(std::get<0>(*row));
  if (!job) return std::unexpected(job.error());
  auto shown = db_mail::apply_mail_visibility(connection, std::move(*job), connection.clock().now_ms());
  if (!shown) return std::unexpected(shown.error());
  if (!*shown) return fail(kHiddenByPolicyText);
  ViewableJob viewable{std::move(**shown), static_cast<std::uint64_t>(std::get<1>(*row).value_or(0)),
                       static_cast<std::uint64_t>(std::get<2>(*row))};
  if (!viewable.job.replay_of) {
    auto history = db_playback::playback_history(connection, viewable.job.id);
    if (!history) return std::unexpected(history.error());
    viewable.job.playback_history = std::move(*history);
  }
  return viewable;
}

// Offsets count positions in event_ids, hidden events included, so a page may span more positions
// than it has events.
Result<json::Value> job_events_page(sqlite::Connection& connection, const Job& job, std::uint64_t offset) {
  json::Array events;
  json::Array presentations;
  std::optional<std::uint64_t> next;
  std::size_t most = 1;
  std::size_t bytes = 0;
  const std::size_t count = job.event_ids.size();
  for (std::size_t p = offset; p < count; ++p) {
    auto shown = db_jobs::load_shown_event(connection, job.event_ids[p]);
    if (!shown) return std::unexpected(shown.error());
    if (!*shown) continue;
    const EventRecord& event = **shown;
    // The first shown event sets the page's size: up to ten events if it is a notification,
    // otherwise one.
    if (events.empty()) {
      most = event.source_kind == domain::model::SourceKind::notification ? kNotificationPageEvents : 1;
    }
    bytes += event.title.size() + event.body.size();
    // The first event is taken however large it is. With 200000 bytes and then 60000, the second
    // would pass the limit, so next names its position and it opens the following page.
    if (!events.empty() && bytes > kPageBytes) {
      next = p;
      break;
    }
    // Read from the stored row, as the job passed in has its presentations removed. One without an
    // event id is matched only when the job has a single event, since otherwise its owner is
    // unknown.
    auto presentation = connection.query_optional<std::string>(
        "SELECT p.value FROM jobs j,json_each(j.data,'$.mail_presentations') p WHERE j.id=?1 AND "
        "(json_extract(p.value,'$.event_id')=?2 OR ((json_extract(p.value,'$.event_id') IS NULL OR "
        "json_extract(p.value,'$.event_id')='') AND ?3=1)) LIMIT 1",
        job.id, event.id, static_cast<std::int64_t>(count));
    if (!presentation) return std::unexpected(presentation.error());
    if (*presentation) {
      auto read = json::from_text<MailPresentation>(**presentation);
      if (!read) return std::unexpected(read.error());
      presentations.push_back(json::to_value(*read));
    }
    events.push_back(json::to_value(event));
    if (events.size() == most) {
      // The remaining events are not checked for visibility, so the page that next leads to can
      // turn out empty.
      if (p + 1 < count) next = p + 1;
      break;
    }
  }
  return json::Value(json::Object{{"events", json::Value(std::move(events))},
                                  {"next", optional_offset(next)},
                                  {"presentations", json::Value(std::move(presentations))}});
}

// The lambda owns the id, but the database is held by reference and must outlive the awaited call.
boost::asio::awaitable<Result<json::Value>> job_detail(const Database& db, std::string id) {
  auto body = [id = std::move(id)](sqlite::Connection& connection) { return detail_body(connection, id); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<json::Value>> job_page_by_source(const Database& db, std::string id,
                                                               std::uint64_t offset, std::int64_t revision) {
  auto body = [id = std::move(id), offset, revision](sqlite::Connection& connection) {
    return events_body(connection, id, offset, revision);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<json::Value>> original_text_page(const Database& db, std::string id,
                                                               std::uint64_t offset, std::int64_t revision) {
  auto body = [id = std::move(id), offset, revision](sqlite::Connection& connection) {
    return text_body(connection, id, offset, revision);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_messages
