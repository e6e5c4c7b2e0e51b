/*
 * Keeps speech audio in the `speech_audio` table and makes room before a new part goes in. A store
 * loads the job, evicts the audio of other finished jobs, then deletes the job's own outdated
 * parts, and inserts once the new bytes fit the budget. Lookup and drop both follow the job's
 * `replay_of` link, so a replay can use its original's audio. The coroutine versions move their
 * arguments into a body that is handed to the database and calls the synchronous version with a
 * connection.
 */
#include "storage/stores/content/speech_audio.h"

#include "storage/database/database.h"
#include "storage/database/row_queries.h"
#include "storage/stores/jobs/load_job.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace vurn::storage::db_content {
namespace {

// SUM over an empty table is NULL; COALESCE turns it into 0 so the total reads as a plain integer.
constexpr const char* kTotalSql = "SELECT COALESCE(SUM(length(audio)),0) FROM speech_audio";

// Drops the row count, so a delete or insert that touched no row still counts as success.
Result<void> done(const Result<std::size_t>& ran) {
  if (!ran) return std::unexpected(ran.error());
  return {};
}

// Deletes the audio of finished jobs other than `job_id`, one whole job per
// pass, until `length` more bytes fit or none is left; the total afterwards.
Result<std::int64_t> evict_finished_jobs(sqlite::Connection& connection, std::string_view job_id,
                                         std::int64_t length, std::int64_t budget) {
  auto total = connection.query_row<std::int64_t>(kTotalSql);
  if (!total) return total;
  // With a budget of 100 and 30 new bytes, eviction goes on while the total is above 70.
  while (*total > budget - length) {
    // `?1` shields the storing job alone, so a replay's finished original can be chosen. A job
    // without `updated_at` is ranked by its creation time, equal times by id. Audio without a job
    // row drops out of the join.
    auto victim = connection.query_optional<std::string>(
        "SELECT a.job_id FROM speech_audio a JOIN jobs j ON j.id=a.job_id WHERE j.status IN "
        "('completed','skipped','expired','cancelled') AND a.job_id<>?1 ORDER BY "
        "COALESCE(CAST(json_extract(j.data,'$.updated_at') AS INTEGER), j.created_at), j.id LIMIT 1",
        job_id);
    if (!victim) return std::unexpected(victim.error());
    // The total may still be too high here, so the caller has to check it again.
    if (!*victim) break;
    if (auto ok = done(connection.execute("DELETE FROM speech_audio WHERE job_id=?1", **victim)); !ok) {
      return std::unexpected(ok.error());
    }
    total = connection.query_row<std::int64_t>(kTotalSql);
    if (!total) return total;
  }
  return total;
}

using OwnRow = std::tuple<std::string, std::int64_t>;

// Collects the rows before returning, so the caller can delete from the table with no select still
// stepping through it.
Result<std::vector<OwnRow>> own_rows(sqlite::Connection& connection, std::string_view job_id) {
  auto statement = connection.prepare("SELECT part_key,length(audio) FROM speech_audio WHERE job_id=?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(job_id); !bound) return std::unexpected(bound.error());
  std::vector<OwnRow> rows;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    auto values = statement->get_row<std::string, std::int64_t>();
    if (!values) return std::unexpected(values.error());
    rows.push_back(std::move(*values));
  }
}

}  // namespace

Result<std::optional<sqlite::Blob>> cached_speech_audio(sqlite::Connection& connection, std::string_view job_id,
                                                        std::string_view part_key) {
  // An own row makes `job_id=?1` 1 and sorts ahead of the original's 0. Without `replay_of` the
  // subquery is NULL and matches nothing. One link is followed, so a replay of a replay does not
  // reach the first job.
  return connection.query_optional<sqlite::Blob>(
      "SELECT audio FROM speech_audio WHERE part_key=?2 AND (job_id=?1 OR job_id=(SELECT "
      "json_extract(data,'$.replay_of') FROM jobs WHERE id=?1)) ORDER BY (job_id=?1) DESC LIMIT 1",
      job_id, part_key);
}

Result<void> store_speech_audio(sqlite::Connection& connection, std::string_view job_id, std::string_view part_key,
                                const sqlite::Blob& audio, std::int64_t budget) {
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  // This comes before the eviction, so late audio for an ended job costs no other job its cache.
  if (domain::model::is_final_status(job->status) || job->handled || job->deleted) return {};
  const auto length = static_cast<std::int64_t>(audio.size());
  auto evicted = evict_finished_jobs(connection, job_id, length, budget);
  if (!evicted) return std::unexpected(evicted.error());
  auto total = db::speech_audio_total_bytes(connection);
  if (!total) return std::unexpected(total.error());
  std::int64_t used = *total;
  if (used > budget - length) {
    auto rows = own_rows(connection, job_id);
    if (!rows) return std::unexpected(rows.error());
    // Own parts go one at a time, as needed: with a budget of 100, 30 new bytes and 90 used,
    // removing an outdated part of 25 leaves 65 and ends the loop.
    for (const auto& [key, size] : *rows) {
      if (used <= budget - length) break;
      const bool current = std::any_of(job->speech.parts.begin(), job->speech.parts.end(),
                                       [&key](const auto& part) { return part.key == key; });
      if (current) continue;
      auto deleted = connection.execute("DELETE FROM speech_audio WHERE job_id=?1 AND part_key=?2", job_id, key);
      if (!deleted) return std::unexpected(deleted.error());
      used -= size;
    }
  }
  // Both limits allow equality: a part of exactly kSpeechPartLimit bytes passes if it fits, one
  // byte more is refused.
  if (length > kSpeechPartLimit || used > budget - length) return fail(kSpeechAudioBudgetText);
  // The values go in by position, so the table's column order must stay job, part key, audio.
  return done(connection.execute("INSERT OR IGNORE INTO speech_audio VALUES(?1,?2,?3)", job_id, part_key, audio));
}

Result<void> drop_speech_audio_part(sqlite::Connection& connection, std::string_view job_id,
                                    std::string_view part_key) {
  // The original's copy has to go too, or a replay's next lookup would fall back to it and return
  // the dropped audio.
  return done(connection.execute(
      "DELETE FROM speech_audio WHERE (job_id=?1 OR job_id=(SELECT json_extract(data,'$.replay_of') FROM jobs "
      "WHERE id=?1)) AND part_key=?2",
      job_id, part_key));
}

boost::asio::awaitable<Result<std::optional<sqlite::Blob>>> cached_speech_audio(const Database& db,
                                                                               std::string job_id,
                                                                               std::string part_key) {
  auto body = [job_id = std::move(job_id), part_key = std::move(part_key)](sqlite::Connection& connection) {
    return cached_speech_audio(connection, job_id, part_key);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> store_speech_audio(const Database& db, std::string job_id, std::string part_key,
                                                        sqlite::Blob audio) {
  // The body owns the strings and the audio, so the views and the reference passed on stay valid
  // while it runs.
  auto body = [job_id = std::move(job_id), part_key = std::move(part_key),
               audio = std::move(audio)](sqlite::Connection& connection) {
    return store_speech_audio(connection, job_id, part_key, audio, kSpeechAudioBudget);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> drop_speech_audio_part(const Database& db, std::string job_id,
                                                            std::string part_key) {
  auto body = [job_id = std::move(job_id), part_key = std::move(part_key)](sqlite::Connection& connection) {
    return drop_speech_audio_part(connection, job_id, part_key);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_content
