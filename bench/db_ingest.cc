// The job store's hot paths on a real service database: event ingestion
// through Database::ingest_event (keyed items, with and without the replay
// fence) in alternating rounds beside its anchor, this machine's raw
// one-row commits with synchronous FULL into the same schema, and a
// three-character substring search over 100,000 indexed jobs.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_database.h"
#include "bench_source.h"
#include "domain/json/record.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/jobs/save_job.h"

namespace {

using vurn::Result;
using namespace vurn::bench;
namespace model = vurn::domain::model;
namespace json = vurn::domain::json;
namespace db_jobs = vurn::storage::db_jobs;

constexpr int kIngestItemsPerRound = 1000;
constexpr int kIngestRounds = 7;
// The search below expects 50 rows and one job in 1,000 holds its word, so a smaller store still
// needs more than 49,000 jobs.
constexpr int kSearchJobs = 100000;

// Awaits each item before it sends the next, so one item is in flight at a time. The key comes
// from the item's number, and an item that does not come back as created counts as a failure, so
// calls on one database must use ranges that do not overlap.
asio::awaitable<int> ingest_items(vurn::storage::Database db, int first, int count) {
  int failures = 0;
  for (int i = first; i < first + count; ++i) {
    model::Incoming item;
    item.text = "message " + std::to_string(i) + " " + words(i);
    auto out = co_await db_jobs::ingest_event(db, bench_source(), std::move(item), "speak",
                                              "key-" + std::to_string(i), 0, std::nullopt);
    if (!out || !out->created) ++failures;
  }
  co_return failures;
}

// Ingestion rounds: each case does `kIngestItemsPerRound` items a round.
struct IngestRun {
  BenchDatabase& db;
  // First number of the next round, kept between rounds so that keys stay new: 0 to 999, then
  // 1,000 to 1,999. A failed round leaves it where it was.
  int next = 0;

  Outcome round() {
    if (db.runtime->block_on(ingest_items(*db.db, next, kIngestItemsPerRound)) != 0) return {0, "ingest failed"};
    next += kIngestItemsPerRound;
    return {kIngestItemsPerRound, ""};
  }
};

void run_ingest_rounds() {
  BenchDatabase fenced(
      [](Connection& c, const std::filesystem::path& dir) -> Result<void> {
        if (auto ok = add_source(c, dir); !ok) return ok;
        return install_fence(c, dir);
      },
      start_fence);
  BenchDatabase plain(add_source);
  // The raw file lies in the plain database's directory, so both write to the same disk. `plain`
  // is declared first and therefore outlives `raw`.
  auto raw_file = open_raw_anchor(plain.dir / "raw.sqlite");
  if (!raw_file) {
    std::fprintf(stderr, "raw file set-up failed: %s\n", raw_file.error().message().c_str());
    std::exit(1);
  }
  RawCommits raw(std::move(*raw_file));
  // Lives outside the rounds, so every raw round draws its ids from the same counter.
  std::atomic<long> raw_id{0};
  const std::string data = "{}";
  IngestRun with_fence{fenced};
  IngestRun without_fence{plain};
  const std::string fenced_name = "ingest_event, replay fence";
  const std::string plain_name = "ingest_event, no fence";
  const std::string raw_name = "raw one-row commit (log commit)";
  // The cases hold references to the locals above, which must stay alive until the rounds are
  // over. Both ingest runs start at key-0, which does not clash because each has its own database.
  std::vector<Case> cases = {
      {fenced_name, [&] { return with_fence.round(); }},
      {plain_name, [&] { return without_fence.round(); }},
      {raw_name, [&] { return raw.write(data, kIngestItemsPerRound / 2, 1, raw_id); }},
  };
  run_rounds(cases, kIngestRounds);
  print_ratio(cases, fenced_name, raw_name);
  print_ratio(cases, plain_name, raw_name);
  print_ratio(cases, fenced_name, plain_name);
}

// Depends on `i` alone, apart from what `words` returns, so a later call with the same number
// names the same job again; the re-save benchmark relies on that. `created_at` rises with `i`,
// which gives the search a definite newest-first order.
model::Job search_job(int i) {
  model::Job job;
  job.id = "job-" + std::to_string(i);
  job.source_id = "bench";
  job.source_name = "Bench";
  job.kind = "event";
  job.status = "completed";
  job.priority = "normal";
  job.sensitivity = "normal";
  job.created_at = i;
  job.title = "title " + words(i);
  job.text = words(i + kSearchJobs);
  if (i % 1000 == 0) job.text += " xylophone";  // 100 jobs hold "xyl"
  return job;
}

// Saves all rows in one transaction, so the fill pays for one commit instead of 100,000. The first
// failed save returns before the commit.
Result<void> fill_jobs(Connection& c, const std::filesystem::path&) {
  auto tx = vurn::storage::sqlite::Transaction::begin(c);
  if (!tx) return std::unexpected(tx.error());
  for (int i = 0; i < kSearchJobs; ++i) {
    if (auto ok = db_jobs::save_job(c, search_job(i)); !ok) return ok;
  }
  return tx->commit();
}

// Filled on the first call and shared by the three benchmarks below. They pass it as an argument,
// so the fill is over before `run_job_batches` is entered.
BenchDatabase& searchable() {
  static BenchDatabase instance(fill_jobs);
  return instance;
}

// Prepares the statement on each call, so its time includes the preparation. The inner double
// quotes make the term a quoted string of the full-text query syntax.
Result<void> search_xyl(Connection& c) {
  auto st = c.prepare(
      "SELECT j.id FROM jobs j WHERE j.id IN (SELECT job_id FROM jobs_fts WHERE jobs_fts MATCH ?1) ORDER BY "
      "j.created_at DESC,j.id DESC LIMIT 50");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(std::string("\"xyl\"")); !b) return b;
  int rows = 0;
  while (st->step().value_or(false)) ++rows;
  // A failed step ends the loop just as the last row does, so the count is what reveals an early
  // failure. The 100 marked jobs are cut to exactly 50 by the LIMIT.
  if (rows != 50) return vurn::fail("unexpected hits");
  return {};
}

void BM_SearchThreeCharacters100k(benchmark::State& state) { run_job_batches(state, searchable(), search_xyl, 1); }
BENCHMARK(BM_SearchThreeCharacters100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Steps through the store with a stride that shares no factor with 100,000, so each job comes up
// once before one repeats: 0, 7919, 15838, and after 95028 comes 2947. Only the title changes, so
// the marked texts still match the search.
Result<void> resave_one(Connection& c) {
  static int n = 0;
  model::Job job = search_job((n++ * 7919) % kSearchJobs);
  job.title += " again";
  return db_jobs::save_job(c, job);
}

void BM_SaveJobAt100k(benchmark::State& state) { run_job_batches(state, searchable(), resave_one, 1); }
BENCHMARK(BM_SaveJobAt100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain statement that the lookup through the content table's job index
// replaces, for comparison.
Result<void> delete_by_job_id(Connection& c) {
  // The id matches no job, so nothing is removed and each iteration repeats the same lookup on an
  // unchanged table.
  auto done = c.execute("DELETE FROM jobs_fts WHERE job_id=?1", std::string("no-such-job"));
  if (!done) return std::unexpected(done.error());
  return {};
}

void BM_FtsDeleteByJobIdAt100k(benchmark::State& state) {
  run_job_batches(state, searchable(), delete_by_job_id, 1);
}
BENCHMARK(BM_FtsDeleteByJobIdAt100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The keys are the benchmark names with the suffix that `UseRealTime` adds, so a renamed benchmark
// must be renamed here too. The values are rates per second: 200 a second prints as 5 ms.
void summary(RateReporter::Rates& r) {
  std::printf("100,000 jobs: 3-character substring search %.2f ms, save_job %.2f ms, "
              "plain DELETE FROM jobs_fts WHERE job_id=?1 %.2f ms\n",
              1000.0 / r["BM_SearchThreeCharacters100k/real_time"], 1000.0 / r["BM_SaveJobAt100k/real_time"],
              1000.0 / r["BM_FtsDeleteByJobIdAt100k/real_time"]);
}

}  // namespace

// The ingest rounds run first and take no arguments, so benchmark flags do not affect them, and
// the large search store is not yet built while they are timed.
int main(int argc, char** argv) {
  run_ingest_rounds();
  return run_with(RateReporter(summary), argc, argv);
}
