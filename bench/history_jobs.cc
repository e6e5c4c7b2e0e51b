// Database jobs that every start runs, on a copy of a stopped service's data
// directory (a long history as a user builds it): the retention purge with
// the scheduler's cutoff, then one event's ingestion from each source kind
// the history holds (a local tool's event and a desktop notification, both
// of one conversation, which the later rounds join). Each is one database
// job, timed ROUNDS times, each round on the file the last left; the open
// with its start-up steps is timed too. Prints milliseconds.
// The copy gets the replay fence's identity and triggers, as the service's
// first start leaves them. Each purge starts on a log copied back into the
// file, as the hour between two lets the checkpointer do, and prints the
// jobs it removed and the pages it read from the file and wrote to the log.
// SLOW_MS=n also prints every statement that took n ms or more;
// CUTOFF_HOURS=n purges what is older than n hours instead, PURGE_HOURS=n
// the first n hours of the history (the same rows whenever it runs), the
// next n hours each later round. BREAKDOWN=1 (instead of SLOW_MS) prints
// the purge's statements, each timed from its first step to its end, with
// the rows it changed. PAGES=1 also prints the pages the purge wrote to the
// log, counted by the table or index that held each before it (SQLite's
// dbstat; its read of the whole file comes before each purge's times).
// KEEP_COPY=1 keeps the copy. COUNT_STEPS=1 first times the start's first
// count of the jobs, a database job a step: the steps over 10 ms and the
// longest. WALK=1 first times the delivery walk's first read (the first
// pass's after a start), ROUNDS times, each as one database job on an
// emptied memo.
//
//   vurn_bench_history_jobs DATA_DIR [ROUNDS]   (3)

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bench_database.h"
#include "bench_source.h"
#include "domain/json/record.h"
#include "domain/model/source.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/history/retention.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/jobs/ready_queue.h"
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

// The top-level statements while `active`, each timed from its first step to
// its end (SQLite's own profile counts whole milliseconds); what the
// full-text module and the triggers run inside one counts in it. A
// statement that begins while another is busy is one of those.
struct StatementTimes {
  struct Open {
    Clock::time_point start;
    bool nested;
  };
  struct Done {
    std::string sql;
    double ms;
    long long changes;  // -1 for a read
  };
  bool active = false;
  std::unordered_map<sqlite3_stmt*, Open> open;
  std::vector<Done> done;

  bool inside_another() const {
    for (const auto& [statement, at] : open) {
      if (sqlite3_stmt_busy(statement)) return true;
    }
    return false;
  }
  void print(double body_ms) const {
    double sum = 0;
    for (const Done& d : done) {
      sum += d.ms;
      if (d.changes < 0) {
        std::printf("    %7.2f ms           %.150s\n", d.ms, d.sql.c_str());
      } else {
        std::printf("    %7.2f ms %6lld rows %.150s\n", d.ms, d.changes, d.sql.c_str());
      }
    }
    std::printf("    %7.2f ms between the statements\n", body_ms - sum);
  }
};

int trace_times(unsigned type, void* context, void* p, void*) {
  auto& times = *static_cast<StatementTimes*>(context);
  auto* statement = static_cast<sqlite3_stmt*>(p);
  if (!times.active) return 0;
  if (type == SQLITE_TRACE_STMT) {
    const bool nested = times.inside_another();  // before this one's own entry
    times.open.try_emplace(statement, StatementTimes::Open{Clock::now(), nested});
    return 0;
  }
  auto it = times.open.find(statement);
  if (it == times.open.end()) return 0;
  const double ms = ms_since(it->second.start);
  const bool nested = it->second.nested;
  times.open.erase(it);
  if (nested) return 0;
  const char* sql = sqlite3_sql(statement);
  const long long changes =
      sqlite3_stmt_readonly(statement) ? -1 : sqlite3_changes64(sqlite3_db_handle(statement));
  times.done.push_back({sql ? sql : "?", ms, changes});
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
    ok(runtime->block_on(db->call([d = dir](storage::sqlite::Connection& c) { return install_fence(c, d); })),
       "fence");
  }
  ~Copy() {
    (void)runtime->block_on(storage::Database::shutdown(std::move(*db)));
    runtime->shutdown(std::chrono::seconds(5));
    if (std::getenv("KEEP_COPY")) {
      std::printf("kept the copy: %s\n", dir.c_str());
    } else {
      std::filesystem::remove_all(dir);
    }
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
// CUTOFF_HOURS back, or round + 1 times PURGE_HOURS after the oldest job
// (a purge that finds rows to remove).
std::int64_t purge_cutoff(storage::sqlite::Connection& c, std::int64_t now, int round) {
  if (const char* hours = std::getenv("CUTOFF_HOURS")) return now - std::atoll(hours) * 3'600'000;
  if (const char* hours = std::getenv("PURGE_HOURS")) {
    static const std::int64_t oldest =
        ok(c.query_row<std::int64_t>("SELECT COALESCE(MIN(created_at),0) FROM jobs"), "oldest");
    return oldest + (round + 1) * std::atoll(hours) * 3'600'000;
  }
  auto days = c.query_optional<std::int64_t>(
      "SELECT json_extract(value,'$.retention_days') FROM meta WHERE key='settings'");
  return now - (days && *days ? **days : 7) * storage::kDayMs;
}

// The connection's page reads from the file and page writes to the log.
struct PageCounts {
  int read = 0;
  int written = 0;
  static PageCounts of(storage::sqlite::Connection& c) {
    PageCounts counts;
    int highest = 0;
    sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_MISS, &counts.read, &highest, 0);
    sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_WRITE, &counts.written, &highest, 0);
    return counts;
  }
};

// The jobs stored, with the connection's page counts.
using Counted = std::pair<std::int64_t, PageCounts>;
Counted job_count(Copy& s) {
  auto body = [](storage::sqlite::Connection& c) -> vurn::Result<Counted> {
    const PageCounts pages = PageCounts::of(c);
    auto count = c.query_row<std::int64_t>("SELECT count(*) FROM jobs");
    if (!count) return std::unexpected(count.error());
    return Counted{*count, pages};
  };
  return ok(s.runtime->block_on(s.db->call(std::move(body))), "count");
}

// Copies the log back into the file, as the hour between two purges lets
// the checkpointer do.
void copy_log(Copy& s) {
  ok(s.runtime->block_on(s.db->call([](storage::sqlite::Connection& c) {
       return c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
     })),
     "checkpoint");
}

// The b-tree (table or index) of each page of the file, for PAGES=1.
using PageOwners = std::unordered_map<std::int64_t, std::string>;
PageOwners page_owners(Copy& s) {
  auto body = [](storage::sqlite::Connection& c) -> vurn::Result<PageOwners> {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(c.handle(), "SELECT name, pageno FROM dbstat", -1, &statement, nullptr) != SQLITE_OK) {
      return vurn::fail(sqlite3_errmsg(c.handle()));
    }
    PageOwners owners;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      owners.emplace(sqlite3_column_int64(statement, 1),
                     reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    return owners;
  };
  return ok(s.runtime->block_on(s.db->call(std::move(body))), "dbstat");
}

std::uint32_t big_endian(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The pages in the log (the frames whose salts are the header's: those
// since the log started over), counted by the b-tree that held each before
// the purge.
void print_logged_pages(const Copy& s, const PageOwners& owners) {
  std::FILE* log = std::fopen((s.dir / (std::string(storage::kDatabaseFileName) + "-wal")).c_str(), "rb");
  if (!log) return;
  unsigned char header[32];
  std::unordered_set<std::int64_t> pages;
  if (std::fread(header, 1, sizeof header, log) == sizeof header) {
    const std::uint32_t page_size = big_endian(header + 8);
    std::vector<unsigned char> frame(24 + page_size);
    while (std::fread(frame.data(), 1, frame.size(), log) == frame.size() &&
           std::equal(frame.begin() + 8, frame.begin() + 16, header + 16)) {
      pages.insert(big_endian(frame.data()));
    }
  }
  std::fclose(log);
  std::unordered_map<std::string, int> by_owner;
  for (const std::int64_t page : pages) {
    auto it = owners.find(page);
    ++by_owner[it == owners.end() ? std::string("(new or free)") : it->second];
  }
  std::vector<std::pair<int, std::string>> sorted;
  for (auto& [name, n] : by_owner) sorted.emplace_back(n, name);
  std::sort(sorted.rbegin(), sorted.rend());
  std::printf("    %zu pages in the log:", pages.size());
  for (std::size_t i = 0; i < sorted.size() && i < 16; ++i) {
    std::printf("%s %d %s", i % 4 ? "," : "\n     ", sorted[i].first, sorted[i].second.c_str());
  }
  std::printf("\n");
}

// The job's time on the database thread, and from the call to its answer
// (with the commit of its batch), with the jobs it removed, the pages it
// read from the file and those it wrote to the log (its commit's too).
void purge(Copy& s, int round, StatementTimes* times) {
  double body_ms = 0;
  PageCounts at_end;
  copy_log(s);
  const bool by_btree = std::getenv("PAGES") != nullptr;
  const PageOwners owners = by_btree ? page_owners(s) : PageOwners();
  const auto before = job_count(s);
  const double call_ms = s.timed(
      [&](storage::sqlite::Connection& c) {
        const std::int64_t now = c.clock().now_ms();
        const std::int64_t cutoff = purge_cutoff(c, now, round);
        if (times) times->active = true;
        const auto start = Clock::now();
        auto done = storage::purge_expired_rows(c, cutoff, now);
        body_ms = ms_since(start);
        at_end = PageCounts::of(c);
        if (times) times->active = false;
        return done;
      },
      "purge");
  const auto after = job_count(s);
  std::printf("purge_expired_rows: %.1f ms (call %.1f ms), %lld jobs removed, %d pages read, %d written\n", body_ms,
              call_ms, static_cast<long long>(before.first - after.first), at_end.read - before.second.read,
              after.second.written - before.second.written);
  if (by_btree) print_logged_pages(s, owners);
  if (times) {
    times->print(body_ms);
    times->done.clear();
  }
}

// The first count of the opened copy, as the snapshot runs it, a job a step.
void walk(Copy& s, int rounds) {
  storage::ReadyQueueMemo* memo = &s.db->ready_queue_memo();
  for (int r = 0; r < rounds; ++r) {
    memo->clear();
    std::size_t read = 0;
    const double ms = s.timed(
        [&](storage::sqlite::Connection& c) -> vurn::Result<void> {
          auto changes = storage::db_jobs::delivery_walk_changes_body(c, c.clock().now_ms(), memo, std::nullopt);
          if (!changes) return std::unexpected(changes.error());
          read = changes->jobs.size();
          return {};
        },
        "walk");
    std::printf("the walk's first read: %.1f ms, %zu candidates\n", ms, read);
  }
}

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
  StatementTimes times;
  const bool breakdown = std::getenv("BREAKDOWN") != nullptr;
  if (breakdown) {
    ok(s.runtime->block_on(s.db->call([&times](storage::sqlite::Connection& c) -> vurn::Result<void> {
         sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, trace_times, &times);
         return {};
       })),
       "trace");
  }
  if (std::getenv("COUNT_STEPS")) count(s);
  if (std::getenv("WALK")) walk(s, rounds);
  for (int r = 0; r < rounds; ++r) purge(s, r, breakdown ? &times : nullptr);
  for (const char* id : {"bench", "bench-summarised"}) {
    const model::Source source = stored_source(s, id);
    for (int r = 0; r < rounds; ++r) ingest(s, source, r);
  }
  return 0;
}
