// Adds stored jobs to a stopped service's data directory, as the job store
// writes them (each spoken job with its two events), for the benchmarks that
// need a history: the source "bench", then COUNT jobs in one transaction,
// made just before now (inside the history's retention). With "mixed", the
// mixed history of bench_history.h instead (local events, mail, coding-agent
// jobs with their activity, reminders), one job every five seconds back from
// now. With "waiting", COUNT jobs that wait for a summary of a source whose
// summaries are off (bench_waiting_source()), as messages collected without
// an AI service stay; OPEN is then unused. With "summarised", the same jobs
// of a source whose summaries are on, due for their first try. With
// "return", the history a user returns to (bench_return.h); OPEN is unused.
//
//   vurn_seed_jobs DATA_DIR COUNT [OPEN] [mixed|waiting|summarised|return]     (OPEN of them still queued; default 0)

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_history.h"
#include "bench_return.h"
#include "bench_source.h"
#include "platform/clock/wall_clock.h"
#include "runtime/runtime.h"
#include "storage/database/database.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vurn_seed_jobs DATA_DIR COUNT [OPEN] [mixed|waiting|summarised|return]\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  const int open = argc > 3 ? std::atoi(argv[3]) : 0;
  const bool mixed = argc > 4 && std::string(argv[4]) == "mixed";
  const bool summarised = argc > 4 && std::string(argv[4]) == "summarised";
  const bool returning = argc > 4 && std::string(argv[4]) == "return";
  const bool waiting = summarised || (argc > 4 && std::string(argv[4]) == "waiting");
  auto runtime = vurn::runtime::Runtime::start(1);
  if (!runtime) return 1;
  auto db = vurn::storage::Database::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "vurn_seed_jobs: %s\n", db.error().message().c_str());
    return 1;
  }
  auto done = (*runtime)->block_on(db->call([count, open, mixed, waiting, summarised, returning](vurn::storage::sqlite::Connection& c) -> vurn::Result<void> {
    if (returning) return vurn::bench::seed_return_history(c, count, vurn::platform::unix_now_ms());
    if (waiting) return vurn::bench::seed_waiting(c, count, vurn::platform::unix_now_ms(), summarised);
    if (mixed) return vurn::bench::seed_history(c, 0, count, open, vurn::platform::unix_now_ms());
    auto source = c.execute("INSERT OR IGNORE INTO sources(id,data) VALUES('bench',?1)",
                            vurn::domain::json::to_text(vurn::bench::bench_source()));
    if (!source) return std::unexpected(source.error());
    const std::int64_t newest = vurn::bench::realistic_job(2 * count).created_at;
    return vurn::bench::seed(c, count, open, 0, vurn::platform::unix_now_ms() - newest);
  }));
  (void)(*runtime)->block_on(vurn::storage::Database::shutdown(std::move(*db)));
  (*runtime)->shutdown(std::chrono::seconds(5));
  if (!done) {
    std::fprintf(stderr, "vurn_seed_jobs: %s\n", done.error().message().c_str());
    return 1;
  }
  std::printf("seeded %d jobs (%d open)\n", count, open);
  return 0;
}
