// Fenced durable writes: real job rows inserted through Database::call with
// the replay fence installed, by one writer and by 8 at once, beside a raw
// SQLite loop of single-row transactions with synchronous FULL on the same
// table in a file of its own (prepared once, no thread hop, no fence).
// Both files are warmed past the write-ahead log's first wrap before timing.

#include <atomic>
#include <cstdio>

#include "bench_database.h"
#include "bench_job.h"
#include "rounds.h"
#include "runtime/task_set.h"
#include "storage/database/core_schema.h"
#include "storage/database/replay_fence/replay_fence.h"

namespace {

using vurn::Result;
using namespace vurn::bench;
namespace fence = vurn::storage::replay_fence;

constexpr long kWritesPerRound = 800;
constexpr int kWriters = 8;
constexpr int kRounds = 5;
// Several times the log's 1000-frame checkpoint threshold.
constexpr long kWarmWrites = 3000;

constexpr const char* kInsertJob =
    "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES(?1,?2,?3,?4,?5,?6)";

// Ids stay unique across rounds and paths.
std::atomic<long> next_id{0};

Result<void> insert_job(Connection& c, long n, const std::string& data) {
  auto changed = c.execute(kInsertJob, "job-" + std::to_string(n), std::string("bench"), std::string("queued"),
                           std::int64_t{n}, std::int64_t{n}, data);
  if (!changed) return std::unexpected(changed.error());
  if (*changed != 1) return vurn::fail("row not written");
  return {};
}

asio::awaitable<long> write_loop(vurn::storage::Database db, const std::string* data, long count) {
  long failures = 0;
  for (long i = 0; i < count; ++i) {
    const long n = next_id++;
    auto body = [n, data](Connection& c) { return insert_job(c, n, *data); };
    if (!co_await db.call(std::move(body))) ++failures;
  }
  co_return failures;
}

Result<std::int64_t> count_rows(BenchDatabase& s) {
  auto count = [](Connection& c) { return c.query_row<std::int64_t>("SELECT COUNT(*) FROM jobs"); };
  return s.runtime->block_on(s.db->call(count));
}

Outcome fenced_writes(BenchDatabase& s, const std::string& data, int writers, long total) {
  auto before = count_rows(s);
  auto failures = std::make_shared<std::atomic<long>>(0);
  vurn::runtime::TaskSet tasks(s.runtime->executor());
  for (int w = 0; w < writers; ++w) {
    tasks.spawn([](vurn::storage::Database db, const std::string* d, long count,
                   std::shared_ptr<std::atomic<long>> failed) -> asio::awaitable<void> {
      *failed += co_await write_loop(db, d, count);
    }(*s.db, &data, total / writers, failures));
  }
  auto drained = s.runtime->block_on(tasks.drain(std::chrono::steady_clock::now() + std::chrono::seconds(120)));
  const long written = total / writers * writers;
  auto after = count_rows(s);
  if (!drained || tasks.failed() != 0 || *failures != 0) return {0, "a write failed"};
  if (!before || !after || *after - *before != written) return {0, "rows missing"};
  // Every acknowledged write is covered by the fence file.
  auto acknowledged = fence::read_replay_fence(s.dir);
  auto watermark = [](Connection& c) { return fence::read_database_watermark(c); };
  auto database = s.runtime->block_on(s.db->call(watermark));
  if (!acknowledged || !*acknowledged || !database || (*acknowledged)->revision != database->revision) {
    return {0, "fence behind"};
  }
  return {written, ""};
}

struct RawLoop {
  Connection connection;
  KeptStatement begin{"BEGIN"};
  KeptStatement insert{kInsertJob};
  KeptStatement commit{"COMMIT"};

  Outcome write(const std::string& data, long count) {
    for (long i = 0; i < count; ++i) {
      const long n = next_id++;
      if (!begin.run(connection)) return {0, "BEGIN failed"};
      auto changed = insert.run(connection, "job-" + std::to_string(n), std::string("bench"),
                                std::string("queued"), std::int64_t{n}, std::int64_t{n}, data);
      if (!changed || *changed != 1) return {0, "INSERT failed"};
      if (!commit.run(connection)) return {0, "COMMIT failed"};
    }
    auto rows = connection.query_row<std::int64_t>("SELECT COUNT(*) FROM jobs");
    if (!rows || *rows < count) return {0, "rows missing"};
    return {count, ""};
  }
};

}  // namespace

int main() {
  BenchDatabase service(install_fence, start_fence);
  const std::string data = vurn::domain::json::to_text(realistic_job(1));

  auto raw_file = Connection::open(service.dir / "raw.sqlite");
  if (!raw_file || !raw_file->execute_batch(vurn::storage::kCoreSchema) ||
      !raw_file->execute_batch("PRAGMA synchronous=FULL")) {
    std::fprintf(stderr, "raw file set-up failed\n");
    return 1;
  }
  RawLoop raw{std::move(*raw_file)};

  if (!fenced_writes(service, data, kWriters, kWarmWrites).error.empty() ||
      !raw.write(data, kWarmWrites).error.empty()) {
    std::fprintf(stderr, "warm-up failed\n");
    return 1;
  }

  std::vector<Case> cases = {
      {"fenced durable writes, 8 writers", [&] { return fenced_writes(service, data, kWriters, kWritesPerRound); }},
      {"fenced durable writes, 1 writer", [&] { return fenced_writes(service, data, 1, kWritesPerRound / 4); }},
      {"raw single-row FULL loop", [&] { return raw.write(data, kWritesPerRound / 2); }},
  };
  run_rounds(cases, kRounds);
  print_ratio(cases, "fenced durable writes, 8 writers", "raw single-row FULL loop", ">= 0.8x");
  print_ratio(cases, "fenced durable writes, 1 writer", "raw single-row FULL loop", ">= 0.2x");

  raw.begin.release();
  raw.insert.release();
  raw.commit.release();
  return 0;
}
