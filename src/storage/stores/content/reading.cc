/*
 * Runs the life of a job's reading: an attempt begins, stores numbered steps, and finishes as
 * ready or failed. begin_reading hands out a token kept in the job, and each later write must show
 * the same key and token, so an attempt that has been replaced can no longer change anything. A
 * pending attempt holds a lease counted from started_at, which save_reading and store_reading_step
 * renew. Steps live in a table of their own under the job and key. The awaitable overloads run the
 * same functions through the Database.
 */
#include "storage/stores/content/reading.h"

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/sources/sender_only.h"

#include <limits>
#include <utility>

namespace vurn::storage::db_content {
namespace {

using domain::model::Job;
using domain::model::Reading;
using domain::model::ReadingState;

// The primary key allows one row per job, key and step number, which the insert in
// store_reading_step relies on. With foreign keys enforced, deleting a job deletes its steps.
constexpr const char* kReadingStepsTable =
    "CREATE TABLE IF NOT EXISTS reading_steps(job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,"
    "derived_key TEXT NOT NULL,step INTEGER NOT NULL,data TEXT NOT NULL,PRIMARY KEY(job_id,derived_key,step));";
constexpr const char* kStepOutOfRangeText = "Reading step number out of range";

// The job and whether its body is reserved to the sender announcement.
struct LoadedJob {
  Job job;
  bool sender_only = false;
};

// Reads the sender-only state anew for each operation, so a change made while an attempt runs
// takes effect at its next write.
Result<LoadedJob> load(sqlite::Connection& connection, std::string_view job_id) {
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  auto sender_only = db_sources::job_is_sender_only(connection, *job);
  if (!sender_only) return std::unexpected(sender_only.error());
  return LoadedJob{std::move(*job), *sender_only};
}

// The job still runs the attempt of `key` and `token`.
bool runs_attempt(const LoadedJob& loaded, std::string_view key, std::string_view token) {
  // The lease is not looked at here: an attempt that overran it may still go on, as long as no
  // other begin_reading has replaced its token.
  const Reading& reading = loaded.job.content.reading;
  return !loaded.sender_only && !loaded.job.deleted && reading.key == key && reading.token &&
         *reading.token == token;
}

// now - since, saturating; a start in the future counts as fresh.
bool fresh(std::int64_t now_ms, std::int64_t since) {
  std::int64_t elapsed = 0;
  // An overflowing difference has no usable value, so the order of the two times decides: a start
  // far ahead is fresh, one far back is not. Without overflow a future start gives a negative
  // elapsed time, for example 1000 - 4000 = -3000, which is below the lease.
  if (__builtin_sub_overflow(now_ms, since, &elapsed)) return since > now_ms;
  return elapsed < kReadingLeaseMs;
}

// True means that begin_reading must leave the reading alone. Another key, another version or an
// unknown state never stands, so each of these leads to a new attempt.
bool reading_stands(const Reading& reading, std::string_view key, bool retry, std::int64_t now_ms) {
  if (reading.key != key || reading.version != kReadingVersion) return false;
  const auto state = reading.state.value();
  if (!state) return false;
  switch (*state) {
    case ReadingState::ready:
      return true;
    case ReadingState::failed:
      // `retry` matters only here: it reopens a failed reading, but neither redoes a ready one nor
      // breaks into a running one.
      return !retry;
    case ReadingState::pending:
      // A pending reading whose lease has run out, or that has no start time, may be taken over;
      // this frees a job whose attempt stopped without finishing.
      return reading.started_at && fresh(now_ms, *reading.started_at);
  }
  return false;
}

Result<std::int64_t> step_number(std::uint64_t step) {
  // SQLite integers are signed 64-bit, so a step above 9223372036854775807 is refused; a plain
  // cast would turn it negative.
  if (step > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fail(kStepOutOfRangeText);
  return static_cast<std::int64_t>(step);
}

}  // namespace

// May be run repeatedly, as an existing table is left untouched.
Result<void> ensure_reading_steps_table(sqlite::Connection& connection) {
  return connection.execute_batch(kReadingStepsTable);
}

Result<std::int64_t> reading_steps_total_bytes(sqlite::Connection& connection, std::string_view job_id) {
  // COALESCE turns the NULL that SUM gives for a job without steps into 0. Steps under all keys of
  // the job are added up, not just those of the current one.
  return connection.query_row<std::int64_t>(
      "SELECT COALESCE(SUM(length(data)),0) FROM reading_steps WHERE job_id=?1", job_id);
}

// Returns the new attempt's token, or an empty optional when the present reading stands. The
// caller must then start no work, be the reading ready, failed without `retry`, or still running
// elsewhere.
Result<std::optional<std::string>> begin_reading(sqlite::Connection& connection, std::string_view job_id,
                                                 std::string_view key, std::string_view language, bool retry,
                                                 std::int64_t now_ms) {
  auto loaded = load(connection, job_id);
  if (!loaded) return std::unexpected(loaded.error());
  if (loaded->sender_only) return fail(kReadingSenderOnlyText);
  Job& job = loaded->job;
  if (job.deleted || job.replay_of) return fail(kReadingUnavailableText);
  if (reading_stands(job.content.reading, key, retry, now_ms)) return std::optional<std::string>();
  auto token = platform::random_uuid_v4();
  if (!token) return fail(db::kRandomUnavailableText);
  // Starts from an empty Reading, so points, error and token of an earlier attempt are gone.
  // Replacing the token is what shuts out an attempt whose lease had run out.
  Reading reading;
  reading.version = kReadingVersion;
  reading.key = std::string(key);
  reading.language = std::string(language);
  reading.state = ReadingState::pending;
  reading.token = token;
  reading.started_at = now_ms;
  job.content.reading = std::move(reading);
  if (auto saved = db_jobs::save_job(connection, job); !saved) return std::unexpected(saved.error());
  return token;
}

// Stores no content: it only moves started_at forward to keep the lease alive. False means that
// the attempt no longer owns the reading and nothing was written.
Result<bool> save_reading(sqlite::Connection& connection, std::string_view job_id, std::string_view key,
                          std::string_view token, std::int64_t now_ms) {
  auto loaded = load(connection, job_id);
  if (!loaded) return std::unexpected(loaded.error());
  if (!runs_attempt(*loaded, key, token)) return false;
  loaded->job.content.reading.started_at = now_ms;
  if (auto saved = db_jobs::save_job(connection, loaded->job); !saved) return std::unexpected(saved.error());
  return true;
}

// Asks for no token, so a new attempt under the same key can pick up the steps an earlier one
// stored. An empty optional means the step was never stored; stored text that does not parse is an
// error.
Result<std::optional<domain::json::Value>> reading_step(sqlite::Connection& connection, std::string_view job_id,
                                                        std::string_view key, std::uint64_t step) {
  auto number = step_number(step);
  if (!number) return std::unexpected(number.error());
  auto text = connection.query_optional<std::string>(
      "SELECT data FROM reading_steps WHERE job_id=?1 AND derived_key=?2 AND step=?3", job_id, key, *number);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<domain::json::Value>();
  auto value = domain::json::parse(**text);
  if (!value) return std::unexpected(value.error());
  return std::optional<domain::json::Value>(std::move(*value));
}

Result<bool> store_reading_step(sqlite::Connection& connection, std::string_view job_id, std::string_view key,
                                std::string_view token, const domain::json::Value& value, std::uint64_t step,
                                std::int64_t now_ms) {
  auto loaded = load(connection, job_id);
  if (!loaded) return std::unexpected(loaded.error());
  // Ownership is checked before anything else, so a replaced attempt gets false and not a range or
  // budget error.
  if (!runs_attempt(*loaded, key, token)) return false;
  auto number = step_number(step);
  if (!number) return std::unexpected(number.error());
  const std::string text = domain::json::to_text(value);
  auto total = reading_steps_total_bytes(connection, job_id);
  if (!total) return std::unexpected(total.error());
  // Filling the budget exactly is allowed. With a budget of 100 and a text of size 30, a total of
  // 70 passes and 71 is refused.
  if (*total > kReadingStepBudget - static_cast<std::int64_t>(text.size())) return fail(kReadingBudgetText);
  // A step that is already there keeps its first value. The call still renews the lease and
  // returns true, so repeating it does no harm.
  auto inserted = connection.execute("INSERT OR IGNORE INTO reading_steps VALUES(?1,?2,?3,?4)", job_id, key,
                                     *number, text);
  if (!inserted) return std::unexpected(inserted.error());
  loaded->job.content.reading.started_at = now_ms;
  if (auto saved = db_jobs::save_job(connection, loaded->job); !saved) return std::unexpected(saved.error());
  return true;
}

Result<bool> finish_reading(sqlite::Connection& connection, std::string_view job_id, std::string_view key,
                            std::string_view token, const ReadingOutcome& outcome) {
  auto loaded = load(connection, job_id);
  if (!loaded) return std::unexpected(loaded.error());
  if (!runs_attempt(*loaded, key, token)) return false;
  Reading& reading = loaded->job.content.reading;
  // Clearing the token ends the attempt: a second finish, or a late step or renewal with the same
  // token, finds no match and returns false.
  reading.token.reset();
  // An error outranks points: when the outcome carries both, the points are not taken over.
  if (outcome.error) {
    reading.state = ReadingState::failed;
    reading.error = outcome.error;
  } else {
    reading.points = outcome.points;
    reading.state = ReadingState::ready;
    reading.error.reset();
  }
  if (auto saved = db_jobs::save_job(connection, loaded->job); !saved) return std::unexpected(saved.error());
  return true;
}

// The overloads from here on take their strings by value and move them into the closure, because
// the caller's arguments may be gone when it runs. Where a time is needed it is read inside the
// closure, so waiting for the database does not use up the lease.
boost::asio::awaitable<Result<std::optional<std::string>>> begin_reading(const Database& db, std::string job_id,
                                                                        std::string key, std::string language,
                                                                        bool retry) {
  auto body = [job_id = std::move(job_id), key = std::move(key), language = std::move(language),
               retry](sqlite::Connection& connection) {
    return begin_reading(connection, job_id, key, language, retry, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> save_reading(const Database& db, std::string job_id, std::string key,
                                                  std::string token) {
  auto body = [job_id = std::move(job_id), key = std::move(key),
               token = std::move(token)](sqlite::Connection& connection) {
    return save_reading(connection, job_id, key, token, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::optional<domain::json::Value>>> reading_step(const Database& db,
                                                                               std::string job_id,
                                                                               std::string key,
                                                                               std::uint64_t step) {
  auto body = [job_id = std::move(job_id), key = std::move(key), step](sqlite::Connection& connection) {
    return reading_step(connection, job_id, key, step);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> store_reading_step(const Database& db, std::string job_id, std::string key,
                                                        std::string token, domain::json::Value value,
                                                        std::uint64_t step) {
  // The JSON value is moved in as well; the inner function only reads it and turns it into text.
  auto body = [job_id = std::move(job_id), key = std::move(key), token = std::move(token), value = std::move(value),
               step](sqlite::Connection& connection) {
    return store_reading_step(connection, job_id, key, token, value, step, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

// Passes no time, since finishing leaves started_at as the last renewal set it.
boost::asio::awaitable<Result<bool>> finish_reading(const Database& db, std::string job_id, std::string key,
                                                    std::string token, ReadingOutcome outcome) {
  auto body = [job_id = std::move(job_id), key = std::move(key), token = std::move(token),
               outcome = std::move(outcome)](sqlite::Connection& connection) {
    return finish_reading(connection, job_id, key, token, outcome);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_content
