// Database jobs that every start runs, on a copy of a stopped service's data
// directory (a long history as a user builds it): the retention purge with
// the scheduler's cutoff, then one event's ingestion from each source kind
// the history holds (a local tool's event and a desktop notification, both
// of one conversation, which the later rounds join). Each is one database
// job, timed ROUNDS times, each round on the file the last left; the open
// with its start-up steps is timed too. Prints milliseconds.
// SLOW_MS=n also prints every statement that took n ms or more;
// CUTOFF_HOURS=n purges what is older than n hours instead. COUNT_STEPS=1
// first times the start's first count of the jobs, a database job a step:
// the steps over 10 ms and the longest.
//
//   vurn_bench_history_jobs DATA_DIR [ROUNDS]   (3)

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench_database.h"
#include "bench_source.h"
#include "domain/json/record.h"
#include "domain/model/source.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/history/retention.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/messages/snapshot.h"

namespace {

using namespace vurn::bench;
namespace storage = vurn::storage;
namespace model = vurn::domain::model;
namespace json = vurn::domain::json;
using Clock = std::chrono::steady_clock;  // the times ms_since measures from

// Statements at or over the threshold, with their time.
int trace_slow(unsigned, void* threshold, void* statement, void* elapsed_ns) {
  const auto ns = *static_cast<sqlite3_int64*>(elapsed_ns);
  if (ns < *static_cast<sqlite3_int64*>(threshold)) return 0;
  char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
  std::printf("    %.1f ms  %.300s\n", static_cast<double>(ns) / 1e6, sql ? sql : "?");
  sqlite3_free(sql);
  return 0;
}

// The service's database on a copy of the data directory's file.
struct Copy {
  explicit Copy(const std::filesystem::path& data_dir) : dir(make_temp_dir()) {
    for (const char* suffix : {"", "-wal"}) {
      const auto from = data_dir / (std::string(storage::kDatabaseFileName) + suffix);
      if (std::filesystem::exists(from)) std::filesystem::copy_file(from, dir / from.filename());
    }
    runtime = std::move(*vurn::runtime::Runtime::start(2));
    const auto start = Clock::now();
    db.emplace(ok(storage::Database::open(dir), "open"));
    std::printf("open (the start-up steps): %.1f ms\n", ms_since(start));
  }
  ~Copy() {
    (void)runtime->block_on(storage::Database::shutdown(std::move(*db)));
    runtime->shutdown(std::chrono::seconds(5));
    std::filesystem::remove_all(dir);
  }
  template <class Body>
  double timed(Body body, const char* what) {
    const auto start = Clock::now();
    ok(runtime->block_on(db->call(std::move(body))), what);
    return ms_since(start);
  }
  std::filesystem::path dir;
  std::unique_ptr<vurn::runtime::Runtime> runtime;
  std::optional<storage::Database> db;
};

// The scheduler's cutoff: the stored retention days back from now, or
// CUTOFF_HOURS back when set (a purge that finds rows to remove).
std::int64_t purge_cutoff(storage::sqlite::Connection& c, std::int64_t now) {
  if (const char* hours = std::getenv("CUTOFF_HOURS")) return now - std::atoll(hours) * 3'600'000;
  auto days = c.query_optional<std::int64_t>(
      "SELECT json_extract(value,'$.retention_days') FROM meta WHERE key='settings'");
  return now - (days && *days ? **days : 7) * storage::kDayMs;
}

// The job's time on the database thread, and from the call to its answer.
void purge(Copy& s) {
  double body_ms = 0;
  const double call_ms = s.timed(
      [&body_ms](storage::sqlite::Connection& c) {
        const auto start = Clock::now();
        const std::int64_t now = c.clock().now_ms();
        auto done = storage::purge_expired_rows(c, purge_cutoff(c, now), now);
        body_ms = ms_since(start);
        return done;
      },
      "purge");
  std::printf("purge_expired_rows: %.1f ms (call %.1f ms)\n", body_ms, call_ms);
}

// The first count of the opened copy, as the snapshot runs it, a job a step.
void count(Copy& s) {
  storage::SnapshotCache* cache = &s.db->snapshot_cache();
  double longest = 0;
  int steps = 0;
  for (bool done = false; !done; ++steps) {
    double ms = 0;
    s.timed(
        [&](storage::sqlite::Connection& c) -> vurn::Result<void> {
          const auto start = Clock::now();
          auto step = storage::db_messages::job_snapshot_step(c, *cache, c.clock().now_ms());
          ms = ms_since(start);
          if (!step) return std::unexpected(step.error());
          done = step->has_value();
          return {};
        },
        "count");
    if (ms > 10) std::printf("  count step %d: %.1f ms\n", steps + 1, ms);
    longest = std::max(longest, ms);
  }
  std::printf("job counts: %d steps, longest %.1f ms\n", steps, longest);
}

model::Source stored_source(Copy& s, const std::string& id) {
  auto data = s.runtime->block_on(s.db->call([id](storage::sqlite::Connection& c) {
    return c.query_row<std::string>("SELECT data FROM sources WHERE id=?1", id);
  }));
  return ok(json::from_text<model::Source>(ok(std::move(data), "source")), "source");
}

void ingest(Copy& s, const model::Source& source, int round) {
  model::Incoming item;
  item.title = "Ada";
  item.text = "message " + std::to_string(round) + " " + words(round);
  item.conversation_id = "bench-conversation";  // the later rounds join the first one's job
  item.event_id = source.id + "-bench-" + std::to_string(round);
  const auto start = Clock::now();
  auto done = s.runtime->block_on(vurn::storage::db_jobs::ingest_event(*s.db, source, std::move(item), "event",
                                                                      std::nullopt, 30, std::nullopt));
  const double ms = ms_since(start);
  const auto outcome = ok(std::move(done), "ingest");
  std::printf("ingest_event (%s): %.1f ms, its job of %zu events\n", source.id.c_str(), ms,
              outcome.job.event_ids.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  Copy s(argv[1]);
  const char* slow = std::getenv("SLOW_MS");
  sqlite3_int64 threshold = slow ? std::atoll(slow) * 1000000 : 0;
  if (slow) {
    ok(s.runtime->block_on(s.db->call([&threshold](storage::sqlite::Connection& c) -> vurn::Result<void> {
         sqlite3_trace_v2(c.handle(), SQLITE_TRACE_PROFILE, trace_slow, &threshold);
         return {};
       })),
       "trace");
  }
  if (std::getenv("COUNT_STEPS")) count(s);
  for (int r = 0; r < rounds; ++r) purge(s);
  for (const char* id : {"bench", "bench-summarised"}) {
    const model::Source source = stored_source(s, id);
    for (int r = 0; r < rounds; ++r) ingest(s, source, r);
  }
  return 0;
}
