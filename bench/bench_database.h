// Shared set-up of the database benchmarks: one runtime and one database in a
// temporary directory for the whole run, as in the service; a loop of awaited
// jobs; a console reporter that keeps each benchmark's rate; and a statement
// prepared once for the connection it first runs on.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "rounds.h"
#include "runtime/runtime.h"
#include "storage/database/core_schema.h"
#include "storage/database/database.h"
#include "storage/database/replay_fence/replay_fence.h"

namespace vurn::bench {

namespace asio = boost::asio;
using Connection = storage::sqlite::Connection;
using Statement = storage::sqlite::Statement;
using JobBody = Result<void> (*)(Connection&);

// A step that must succeed: its value, or the run ends with its text.
template <class T>
T ok(Result<T> done, const char* what) {
  if (!done) {
    std::fprintf(stderr, "%s failed: %s\n", what, done.error().message().c_str());
    std::exit(1);
  }
  return std::move(*done);
}
inline void ok(const Result<void>& done, const char* what) {
  if (done) return;
  std::fprintf(stderr, "%s failed: %s\n", what, done.error().message().c_str());
  std::exit(1);
}

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vurn-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

struct BenchDatabase {
  // `setup` runs once on the database thread, then `after` on the runtime.
  explicit BenchDatabase(std::function<Result<void>(Connection&, const std::filesystem::path&)> setup,
                         std::function<Result<void>(BenchDatabase&)> after = {})
      : dir(make_temp_dir()) {
    runtime = std::move(*runtime::Runtime::start(2));
    db.emplace(std::move(*storage::Database::open(dir)));
    auto body = [setup = std::move(setup), d = dir](Connection& c) { return setup(c, d); };
    check(runtime->block_on(db->call(std::move(body))));
    if (after) check(after(*this));
  }
  // A failed set-up ends the run with its text.
  static void check(const Result<void>& done) {
    if (done) return;
    std::fprintf(stderr, "benchmark set-up failed: %s\n", done.error().message().c_str());
    std::abort();
  }
  ~BenchDatabase() {
    (void)runtime->block_on(storage::Database::shutdown(std::move(*db)));
    runtime->shutdown(std::chrono::seconds(5));
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<runtime::Runtime> runtime;
  std::optional<storage::Database> db;
};

// On the database thread before the fence's start-up job: the identity and
// triggers, and a first fence file, as a service start leaves them.
inline Result<void> install_fence(Connection& c, const std::filesystem::path& dir) {
  if (auto ok = storage::replay_fence::install_replay_fence(c); !ok) return ok;
  storage::replay_fence::ReplayFenceState first(dir);
  return storage::replay_fence::advance_replay_fence(first, c);
}

// Then, on the runtime: the fence's start-up job.
inline Result<void> start_fence(BenchDatabase& s) { return s.runtime->block_on(s.db->start_replay_fence(s.dir)); }

// Awaits `count` jobs one after another; answers how many failed.
inline asio::awaitable<int> run_jobs(storage::Database db, JobBody body, int count) {
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    auto ok = co_await db.call(body);
    if (!ok) ++failures;
  }
  co_return failures;
}

inline void run_job_batches(benchmark::State& state, BenchDatabase& s, JobBody body, int count) {
  for (auto _ : state) {
    if (s.runtime->block_on(run_jobs(*s.db, body, count)) != 0) state.SkipWithError("job failed");
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The console output, then `summary` with the items per second by name.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  using Rates = std::map<std::string, double>;
  explicit RateReporter(std::function<void(Rates&)> summary) : summary_(std::move(summary)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) rates_[run.benchmark_name()] = rate->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    summary_(rates_);
  }

 private:
  std::function<void(Rates&)> summary_;
  Rates rates_;
};

inline int run_with(RateReporter reporter, int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// One statement, prepared on first use and kept; reset after every use.
class KeptStatement {
 public:
  explicit KeptStatement(std::string sql) : sql_(std::move(sql)) {}
  // Binds `args`, steps to the end; the rows changed, or the error.
  template <class... Args>
  Result<std::size_t> run(Connection& c, const Args&... args) {
    if (auto bound = bind(c, args...); !bound) return std::unexpected(bound.error());
    auto changed = statement_->run();
    statement_->reset();
    return changed;
  }
  // Column 0 of the first row as an integer.
  template <class... Args>
  Result<std::int64_t> query(Connection& c, const Args&... args) {
    if (auto bound = bind(c, args...); !bound) return std::unexpected(bound.error());
    auto row = statement_->step();
    Result<std::int64_t> out = !row ? Result<std::int64_t>(std::unexpected(row.error()))
                               : !*row ? Result<std::int64_t>(fail("no row"))
                                       : statement_->get<std::int64_t>(0);
    statement_->reset();
    return out;
  }
  void release() { statement_.reset(); }

 private:
  template <class... Args>
  Result<void> bind(Connection& c, const Args&... args) {
    if (!statement_) {
      auto prepared = c.prepare(sql_);
      if (!prepared) return std::unexpected(prepared.error());
      statement_.emplace(std::move(*prepared));
    }
    return statement_->bind_all(args...);
  }

  std::string sql_;
  std::optional<Statement> statement_;
};

// A file of its own with the service's schema and fence triggers, that syncs
// every commit (the raw anchors' file).
inline Result<Connection> open_raw_anchor(const std::filesystem::path& path) {
  auto c = Connection::open(path);
  if (!c) return c;
  if (auto ok = c->execute_batch(storage::kCoreSchema); !ok) return std::unexpected(ok.error());
  if (auto ok = storage::replay_fence::install_replay_fence(*c); !ok) return std::unexpected(ok.error());
  if (auto ok = c->execute_batch("PRAGMA synchronous=FULL"); !ok) return std::unexpected(ok.error());
  return c;
}

// The raw anchor of the fenced writes: job rows inserted straight into a file
// of its own with the service's schema and fence triggers, synchronous FULL,
// `rows` rows to a transaction, statements prepared once, no thread hop.
class RawCommits {
 public:
  static constexpr const char* kInsertJob =
      "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES(?1,?2,?3,?4,?5,?6)";

  explicit RawCommits(Connection connection) : connection_(std::move(connection)) {}
  ~RawCommits() {
    begin_.release();
    insert_.release();
    commit_.release();
  }

  // `commits` transactions of `rows` rows; ids come from `next_id`.
  Outcome write(const std::string& data, long commits, int rows, std::atomic<long>& next_id) {
    for (long i = 0; i < commits; ++i) {
      if (!begin_.run(connection_)) return {0, "BEGIN failed"};
      for (int r = 0; r < rows; ++r) {
        const long n = next_id++;
        auto changed = insert_.run(connection_, "job-" + std::to_string(n), std::string("bench"),
                                   std::string("queued"), std::int64_t{n}, std::int64_t{n}, data);
        if (!changed || *changed != 1) return {0, "INSERT failed"};
      }
      if (!commit_.run(connection_)) return {0, "COMMIT failed"};
    }
    auto total = connection_.query_row<std::int64_t>("SELECT COUNT(*) FROM jobs");
    if (!total || *total < commits * rows) return {0, "rows missing"};
    return {commits, ""};
  }

 private:
  Connection connection_;
  KeptStatement begin_{"BEGIN"};
  KeptStatement insert_{kInsertJob};
  KeptStatement commit_{"COMMIT"};
};

}  // namespace vurn::bench
