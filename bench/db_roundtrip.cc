// Cost of one trip through the database thread: a trivial job awaited from a
// coroutine against the same statement run directly on a connection, and
// single-row writes in WAL mode. Prints the round-trip to direct ratio.

#include "runtime/runtime.h"
#include "storage/database.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

namespace asio = boost::asio;
using vurn::Result;
using vurn::runtime::Runtime;
using vurn::storage::Database;
using vurn::storage::sqlite::Connection;

constexpr int kBatch = 1000;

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

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vurn-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// One runtime and one database for the whole run, as in the service.
struct Service {
  Service() : dir(make_temp_dir()) {
    runtime = std::move(*Runtime::start(2));
    db.emplace(std::move(*Database::open(dir)));
    runtime->block_on(db->call([](Connection& c) { return c.execute_batch("CREATE TABLE bench(n INTEGER)"); }))
        .value();
  }
  ~Service() {
    (void)runtime->block_on(Database::shutdown(std::move(*db)));
    runtime->shutdown(std::chrono::seconds(5));
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<Runtime> runtime;
  std::optional<Database> db;
};

Service& service() {
  static Service instance;
  return instance;
}

asio::awaitable<int> round_trips(Database db, Result<void> (*body)(Connection&)) {
  int failures = 0;
  for (int i = 0; i < kBatch; ++i) {
    auto ok = co_await db.call(body);
    if (!ok) ++failures;
  }
  co_return failures;
}

void BM_DatabaseRoundTrip(benchmark::State& state) {
  auto& s = service();
  for (auto _ : state) {
    if (s.runtime->block_on(round_trips(*s.db, select_one)) != 0) state.SkipWithError("job failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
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

asio::awaitable<int> writes(Database db, int count) {
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    auto ok = co_await db.call(insert_one);
    if (!ok) ++failures;
  }
  co_return failures;
}

void BM_DatabaseSingleRowWrite(benchmark::State& state) {
  auto& s = service();
  constexpr int kWrites = 100;
  for (auto _ : state) {
    if (s.runtime->block_on(writes(*s.db, kWrites)) != 0) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * kWrites);
}
BENCHMARK(BM_DatabaseSingleRowWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console output, then the round-trip to direct ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) rates_[run.benchmark_name()] = rate->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double trip = rates_["BM_DatabaseRoundTrip/real_time"];
    double direct = rates_["BM_DirectStatement/real_time"];
    double write = rates_["BM_DatabaseSingleRowWrite/real_time"];
    if (trip > 0 && direct > 0) {
      std::printf("round trips/s %.0f, direct statements/s %.0f: direct is %.1fx a round trip\n", trip, direct,
                  direct / trip);
    }
    if (write > 0) std::printf("single-row WAL writes/s through the database thread %.0f\n", write);
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
