// The return briefing of a long absence on a history as a user builds it:
// JOBS stored jobs of the mixed history (OPEN of its local jobs still
// queued) and WAITING notification jobs of a configured source waiting for
// their summary, the backlog marked. Times, on copies of the same file:
//   - the whole build in one database job;
//   - the build in steps (each a database job): the longest step, the sum;
//   - then, on the briefed history, the summary pass's reads that no model
//     can change: every briefing's composition and the walk of the due jobs.
// Prints milliseconds.
//
//   vurn_bench_return_briefing [JOBS] [OPEN] [WAITING]   (100000 5000 10000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_database.h"
#include "bench_history.h"
#include "bench_job.h"
#include "bench_source.h"
#include "platform/clock/wall_clock.h"
#include "storage/sqlite/text_rows.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/briefings/backlog.h"
#include "storage/stores/briefings/composition.h"
#include "storage/stores/jobs/summary_queue.h"
#include "storage/stores/meta/service_markers.h"

namespace {

using vurn::Result;
using namespace vurn::bench;
namespace storage = vurn::storage;
namespace briefings = vurn::storage::db_briefings;
using Clock = std::chrono::steady_clock;

// A service database opened on a copy of `file`, in a directory of its own.
struct Copy {
  // Each measured build gets its own copy because a build changes the history it runs on. The file
  // is copied under kDatabaseFileName before the open, so that Database::open finds it in the
  // directory.
  explicit Copy(const std::filesystem::path& file) : dir(make_temp_dir()) {
    std::filesystem::copy_file(file, dir / storage::kDatabaseFileName);
    runtime = std::move(*vurn::runtime::Runtime::start(2));
    db.emplace(ok(storage::Database::open(dir), "open"));
  }
  // The order matters: the database shuts down through the runtime, so the runtime must still be
  // running, and the directory goes last, when nothing uses the file any more.
  ~Copy() {
    (void)runtime->block_on(storage::Database::shutdown(std::move(*db)));
    runtime->shutdown(std::chrono::seconds(5));
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<vurn::runtime::Runtime> runtime;
  std::optional<storage::Database> db;
};

struct Steps {
  double longest = 0;
  double total = 0;
  int count = 0;
};

// Runs the build as a series of database jobs until a step reports that it is done. The state
// between steps lives in the BacklogBuild, which is shared by this loop and the job; block_on
// returns before the loop reads it again, so the two do not touch it at once.
Steps stepped_build(Copy& s) {
  auto build = std::make_shared<briefings::BacklogBuild>();
  build->language = "zh";
  build->now_ms = vurn::platform::unix_now_ms();
  Steps steps;
  double phases[3] = {0, 0, 0};  // begin, read, walk
  double longest[3] = {0, 0, 0};
  for (bool done = false; !done;) {
    // Read before the step runs, because the step itself changes these flags. The step that sets
    // begun is thus still charged to phase 0, and the one that sets ordered to phase 1.
    const int phase = !build->begun ? 0 : !build->ordered ? 1 : 2;
    const auto start = Clock::now();
    done = ok(s.runtime->block_on(s.db->call([build](Connection& c) -> Result<bool> {
                auto tx = storage::sqlite::Transaction::begin(c);
                if (!tx) return std::unexpected(tx.error());
                auto step = briefings::build_return_briefings_step(c, *build, false);
                if (!step) return step;
                // Each step commits its own transaction, so the time taken includes the commit and
                // the connection is free for other work between steps. A failed step returns
                // before this and commits nothing.
                if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
                return step;
              })),
              "build step");
    const double took = ms_since(start);
    phases[phase] += took;
    longest[phase] = std::max(longest[phase], took);
    steps.longest = std::max(steps.longest, took);
    steps.total += took;
    ++steps.count;
  }
  std::printf("%-50s %10zu\n", "briefings made in steps", build->briefings.size());
  std::printf("%-50s %10.1f ms reading, %.1f ms walking\n", "steps", phases[1], phases[2]);
  std::printf("%-50s %10.1f ms beginning, %.1f ms reading, %.1f ms walking\n", "longest step", longest[0], longest[1],
              longest[2]);
  return steps;
}

// Times the reads one database job at a time. The longest job matters beside the sum, since it is
// how long other work on the connection may have to wait.
void summary_reads(Copy& s) {
  auto ids = ok(s.runtime->block_on(s.db->call([](Connection& c) {
                  return storage::sqlite::query_texts(
                      c, "SELECT id FROM jobs WHERE job_kind='briefing' AND status='pending_summary'");
                })),
                "briefing ids");
  double longest = 0;
  const auto all = Clock::now();
  for (const std::string& id : ids) {
    const auto start = Clock::now();
    ok(s.runtime->block_on(s.db->call([id](Connection& c) {
         return briefings::compose_timeline_briefing(c, id, "zh", vurn::platform::unix_now_ms());
       })),
       "composition");
    longest = std::max(longest, ms_since(start));
  }
  std::printf("%-50s %10zu\n", "briefings composed", ids.size());
  std::printf("%-50s %10.1f ms (longest job %.1f ms)\n", "compositions", ms_since(all), longest);
  std::optional<storage::db_jobs::SummaryWalkPlace> place;
  std::size_t jobs = 0;
  longest = 0;
  const auto walk = Clock::now();
  // An empty place means both the start of the walk and its end, so the body has to run once
  // before the test. Each round asks for up to 64 jobs and continues from the place the page
  // before gave back.
  do {
    const auto start = Clock::now();
    auto page = ok(s.runtime->block_on(storage::db_jobs::due_summary_jobs(*s.db, place, 64)), "due jobs");
    longest = std::max(longest, ms_since(start));
    jobs += page.jobs.size();
    place = page.next;
  } while (place);
  std::printf("%-50s %10.1f ms (%zu jobs, longest page %.1f ms)\n", "walk of the due summary jobs", ms_since(walk),
              jobs, longest);
}

}  // namespace

int main(int argc, char** argv) {
  // JOBS is the total and includes WAITING: with the defaults, 90,000 jobs of mixed history and
  // 10,000 waiting notifications are stored. WAITING should therefore not exceed JOBS.
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int open = argc > 2 ? std::atoi(argv[2]) : 5'000;
  const int waiting = argc > 3 ? std::atoi(argv[3]) : 10'000;
  const auto seeded = make_temp_dir() / "seeded.sqlite";
  {
    BenchDatabase s([&](Connection& c, const std::filesystem::path&) -> Result<void> {
      const std::int64_t now = vurn::platform::unix_now_ms();
      if (auto history = seed_history(c, 0, jobs - waiting, open, now); !history) return history;
      if (auto notifications = seed_waiting(c, waiting, now, true); !notifications) return notifications;
      if (auto marked = storage::db::mark_backlog_pending(c); !marked) return marked;
      // SQLite refuses VACUUM inside a transaction, so the one that holds the seeded rows has to
      // end first.
      if (auto ended = c.end_shared_transaction(); !ended) return ended;
      // Writes a compact copy into a single new file, from which both builds start. The seeded
      // database itself closes at the end of this block, before anything is timed.
      return c.execute_batch("VACUUM INTO '" + seeded.string() + "'");
    });
  }
  std::printf("%d jobs, %d open, %d notification jobs waiting for their summary\n", jobs, open, waiting);
  {
    Copy whole(seeded);
    const auto start = Clock::now();
    // The whole build runs inside one call, so the connection serves nothing else until it ends;
    // this is the figure to hold against the longest step below.
    auto made = ok(whole.runtime->block_on(whole.db->call([](Connection& c) {
                     return briefings::build_return_briefings(c, "zh", vurn::platform::unix_now_ms());
                   })),
                   "whole build");
    // The mode is taken from the first briefing; an empty result also prints "ordinary".
    std::printf("%-50s %10.1f ms (%zu briefings, %s)\n", "whole build, one job", ms_since(start), made.size(),
                !made.empty() && made.front().summary_mode == vurn::domain::model::SummaryMode::timeline ? "timeline"
                                                                                                  : "ordinary");
    summary_reads(whole);
    // Repeats the same reads, so these figures show the cost once the first pass has warmed the
    // caches.
    summary_reads(whole);
  }
  {
    // Starts again from the seeded file, since the whole build has already made the briefings in
    // its own copy.
    Copy stepped(seeded);
    const Steps steps = stepped_build(stepped);
    std::printf("%-50s %10.1f ms (%d steps, longest %.1f ms)\n", "build in steps", steps.total, steps.count,
                steps.longest);
  }
  // The copies remove their own directories; this removes the one made for the seeded file.
  std::filesystem::remove_all(seeded.parent_path());
  return 0;
}
