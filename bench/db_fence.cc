// Single-row writes in WAL mode through Database::call with the replay fence
// installed: a durable write moves the revision, so every job rewrites the
// fence file; a write to a table the fence does not watch costs the
// advance's two meta reads only.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "runtime/runtime.h"
#include "storage/database.h"
#include "storage/replay_fence/replay_fence.h"

namespace {

namespace asio = boost::asio;
using vurn::Result;
using vurn::runtime::Runtime;
using vurn::storage::Database;
using vurn::storage::sqlite::Connection;
namespace fence = vurn::storage::replay_fence;

constexpr int kWrites = 100;

Result<void> insert_durable(Connection& c) {
  auto changed = c.execute("INSERT INTO jobs(data) VALUES(?1)", std::string("{}"));
  if (!changed) return std::unexpected(changed.error());
  return {};
}

Result<void> insert_plain(Connection& c) {
  auto changed = c.execute("INSERT INTO scratch(n) VALUES(?1)", std::int64_t{7});
  if (!changed) return std::unexpected(changed.error());
  return {};
}

Result<void> prepare(Connection& c, const std::filesystem::path& dir) {
  if (auto ok = c.execute_batch("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                                "CREATE TABLE jobs(id INTEGER PRIMARY KEY, data TEXT NOT NULL);"
                                "CREATE TABLE scratch(n INTEGER)");
      !ok) {
    return ok;
  }
  if (auto ok = fence::install_replay_fence(c); !ok) return ok;
  fence::ReplayFenceState first(dir);
  return fence::advance_replay_fence(first, c);
}

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vurn-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

struct FencedService {
  FencedService() : dir(make_temp_dir()) {
    runtime = std::move(*Runtime::start(2));
    db.emplace(std::move(*Database::open(dir)));
    auto setup = [d = dir](Connection& c) { return prepare(c, d); };
    runtime->block_on(db->call(std::move(setup))).value();
    runtime->block_on(db->start_replay_fence(dir)).value();
  }
  ~FencedService() {
    (void)runtime->block_on(Database::shutdown(std::move(*db)));
    runtime->shutdown(std::chrono::seconds(5));
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<Runtime> runtime;
  std::optional<Database> db;
};

FencedService& service() {
  static FencedService instance;
  return instance;
}

asio::awaitable<int> writes(Database db, Result<void> (*body)(Connection&)) {
  int failures = 0;
  for (int i = 0; i < kWrites; ++i) {
    auto ok = co_await db.call(body);
    if (!ok) ++failures;
  }
  co_return failures;
}

void run_writes(benchmark::State& state, Result<void> (*body)(Connection&)) {
  auto& s = service();
  for (auto _ : state) {
    if (s.runtime->block_on(writes(*s.db, body)) != 0) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * kWrites);
}

void BM_FencedDurableWrite(benchmark::State& state) { run_writes(state, insert_durable); }
BENCHMARK(BM_FencedDurableWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FencedPlainWrite(benchmark::State& state) { run_writes(state, insert_plain); }
BENCHMARK(BM_FencedPlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

class RateReporter : public benchmark::ConsoleReporter {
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
    std::printf("fenced single-row WAL writes/s: durable (fence file rewritten) %.0f, not durable %.0f\n",
                rates_["BM_FencedDurableWrite/real_time"], rates_["BM_FencedPlainWrite/real_time"]);
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
