// Single-row writes in WAL mode through Database::call with the replay fence
// installed: a durable write moves the revision, so every job rewrites the
// fence file; a write to a table the fence does not watch costs the
// advance's two meta reads only.

#include <cstdio>

#include "bench_database.h"
#include "storage/database/replay_fence/replay_fence.h"

namespace {

using vurn::Result;
using namespace vurn::bench;
namespace fence = vurn::storage::replay_fence;

constexpr int kWrites = 100;

Result<void> insert_durable(Connection& c) {
  auto changed = c.execute(
      "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) "
      "VALUES(lower(hex(randomblob(16))),'bench','queued',0,0,?1)",
      std::string("{}"));
  if (!changed) return std::unexpected(changed.error());
  return {};
}

Result<void> insert_plain(Connection& c) {
  auto changed = c.execute("INSERT INTO scratch(n) VALUES(?1)", std::int64_t{7});
  if (!changed) return std::unexpected(changed.error());
  return {};
}

Result<void> prepare(Connection& c, const std::filesystem::path& dir) {
  // meta and jobs come with the schema the database creates when it opens.
  if (auto ok = c.execute_batch("CREATE TABLE scratch(n INTEGER)"); !ok) {
    return ok;
  }
  return install_fence(c, dir);
}

BenchDatabase& service() {
  static BenchDatabase instance(prepare, start_fence);
  return instance;
}

void run_writes(benchmark::State& state, JobBody body) { run_job_batches(state, service(), body, kWrites); }

void BM_FencedDurableWrite(benchmark::State& state) { run_writes(state, insert_durable); }
BENCHMARK(BM_FencedDurableWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FencedPlainWrite(benchmark::State& state) { run_writes(state, insert_plain); }
BENCHMARK(BM_FencedPlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void summary(RateReporter::Rates& rates) {
  std::printf("fenced single-row WAL writes/s: durable (fence file rewritten) %.0f, not durable %.0f\n",
              rates["BM_FencedDurableWrite/real_time"], rates["BM_FencedPlainWrite/real_time"]);
}

}  // namespace

int main(int argc, char** argv) { return run_with(RateReporter(summary), argc, argv); }
