// Cost of one trip through the database thread: a trivial job awaited from a
// coroutine against the same statement run directly on a connection, and
// single-row writes in WAL mode. Prints the round-trip to direct ratio.

#include <cstdio>

#include "bench_database.h"

namespace {

using vurn::Result;
using namespace vurn::bench;

constexpr int kBatch = 1000;
constexpr int kWrites = 100;

Result<void> select_one(Connection& connection) {
  auto value = connection.query_row<std::int64_t>("SELECT 1");
  if (!value) return std::unexpected(value.error());
  return {};
}

Result<void> insert_one(Connection& connection) {
  auto changed = connection.execute("INSERT INTO bench(n) VALUES(?1)", std::int64_t{7});
  if (!changed) return std::unexpected(changed.error());
  return {};
}

BenchDatabase& service() {
  static BenchDatabase instance(
      [](Connection& c, const std::filesystem::path&) { return c.execute_batch("CREATE TABLE bench(n INTEGER)"); });
  return instance;
}

void BM_DatabaseRoundTrip(benchmark::State& state) { run_job_batches(state, service(), select_one, kBatch); }
BENCHMARK(BM_DatabaseRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectStatement(benchmark::State& state) {
  auto dir = make_temp_dir();
  auto connection = Connection::open(dir / "direct.sqlite");
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      if (!select_one(*connection)) state.SkipWithError("statement failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  connection->close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DirectStatement)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DatabaseSingleRowWrite(benchmark::State& state) { run_job_batches(state, service(), insert_one, kWrites); }
BENCHMARK(BM_DatabaseSingleRowWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void summary(RateReporter::Rates& rates) {
  const double trip = rates["BM_DatabaseRoundTrip/real_time"];
  const double direct = rates["BM_DirectStatement/real_time"];
  const double write = rates["BM_DatabaseSingleRowWrite/real_time"];
  if (trip > 0 && direct > 0) {
    std::printf("round trips/s %.0f, direct statements/s %.0f: direct is %.1fx a round trip\n", trip, direct,
                direct / trip);
  }
  if (write > 0) std::printf("single-row WAL writes/s through the database thread %.0f\n", write);
}

}  // namespace

int main(int argc, char** argv) { return run_with(RateReporter(summary), argc, argv); }
