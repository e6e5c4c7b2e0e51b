// The reads that grow with the history, on a real service database whose
// jobs are stored with their events through the job store (realistic spoken
// jobs; one in twenty still open), in alternating rounds:
//   - one ready-queue pass with 500 open jobs among 10,000 stored, read whole,
//     kept after one job change and kept with nothing changed, beside a plain
//     indexed SQLite lookup of the same rows (the open jobs with their events
//     through the job-to-event relation, each text read);
//   - the snapshot counters after one job change at 1,000, 10,000 and
//     100,000 jobs, beside a plain SQLite SELECT of the visible rows;
//   - notification intake (ingest_event, then the counters, as the status
//     icon asks after every change) with 10, 1,000, 10,000 and 100,000 jobs
//     waiting, beside the plain SELECT of their visible rows.
// Prints medians in milliseconds (intake in events a second) and the ratios.
//
//   vurn_bench_job_counts [ROUNDS] [ready|counts|intake]   (one part; all by default)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bench_database.h"
#include "bench_job.h"
#include "bench_source.h"
#include "domain/json/record.h"
#include "platform/clock/wall_clock.h"
#include "storage/database/ready_queue_memo.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/jobs/ready_queue.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/messages/snapshot.h"

namespace {

using vurn::Result;
using namespace vurn::bench;
namespace model = vurn::domain::model;
namespace json = vurn::domain::json;
namespace storage = vurn::storage;

template <class T>
void ok(const Result<T>& done, const char* what) {
  if (done) return;
  std::fprintf(stderr, "%s failed: %s\n", what, done.error().message().c_str());
  std::exit(1);
}

struct Store {
  explicit Store(int jobs, int open)
      : s(add_source, [jobs, open](BenchDatabase& b) -> Result<void> {
          return b.runtime->block_on(b.db->call([jobs, open](Connection& c) { return seed(c, jobs, open); }));
        }) {}
  BenchDatabase s;
};

// One ready-queue pass on the connection (`memo` null: read whole).
std::vector<model::Job> ready_pass(BenchDatabase& s, storage::ReadyQueueMemo* memo) {
  auto ready = s.runtime->block_on(s.db->call([memo](Connection& c) {
    return storage::db_jobs::queued_jobs_body(c, vurn::platform::unix_now_ms(), nullptr, memo);
  }));
  ok(ready, "ready-queue pass");
  if (ready->size() != 500) {
    std::fprintf(stderr, "ready-queue pass gave %zu jobs\n", ready->size());
    std::exit(1);
  }
  return std::move(*ready);
}

// One of the open jobs stored again with a new text, as a step of the
// pipeline stores it (not timed).
void change_open_job(BenchDatabase& s, int n) {
  ok(s.runtime->block_on(s.db->call([n](Connection& c) -> Result<void> {
       model::Job job = realistic_job(2 * (n % 500));
       job.source_id = "bench";
       job.status = "queued";
       job.delivered_at.reset();
       job.text += " (" + std::to_string(n) + ")";
       return storage::db_jobs::save_job_at(c, job, job.created_at);
     })),
     "job change");
}

void ready_queue(int rounds) {
  Store store(10'000, 500);
  BenchDatabase& s = store.s;
  storage::ReadyQueueMemo* memo = &s.db->ready_queue_memo();
  (void)ready_pass(s, memo);  // the first pass reads the whole queue
  int changes = 0;
  std::vector<double> whole;
  std::vector<double> kept;
  std::vector<double> changed;
  std::vector<double> plain_ms;
  // The same rows by the indexes, each job's and each event's text read.
  auto plain = [&] {
    auto rows = s.runtime->block_on(s.db->call([](Connection& c) -> Result<long> {
      auto rows = c.prepare(
          "SELECT j.data,e.data FROM jobs j LEFT JOIN job_event_links k ON k.job_id=j.id LEFT JOIN events e ON "
          "e.id=k.event_id WHERE j.status IN ('pending_summary','queued') ORDER BY j.created_at,k.position");
      if (!rows) return std::unexpected(rows.error());
      long bytes = 0;
      for (;;) {
        auto row = rows->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto texts = rows->get_row<std::string, std::optional<std::string>>();
        if (!texts) return std::unexpected(texts.error());
        bytes += static_cast<long>(std::get<0>(*texts).size() + std::get<1>(*texts).value_or("").size());
      }
      return bytes;
    }));
    ok(rows, "plain lookup");
  };
  for (int r = 0; r < rounds; ++r) {
    whole.push_back(median_ms(1, [&] { (void)ready_pass(s, nullptr); }));
    kept.push_back(median_ms(1, [&] { (void)ready_pass(s, memo); }));
    change_open_job(s, changes++);
    changed.push_back(median_ms(1, [&] { (void)ready_pass(s, memo); }));
    plain_ms.push_back(median_ms(1, plain));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double anchor = median(plain_ms);
  std::printf("%-52s %10.3f ms\n", "ready-queue pass, 500 open of 10,000, read whole", median(whole));
  std::printf("%-52s %10.3f ms\n", "ready-queue pass, kept, after one job change", median(changed));
  std::printf("%-52s %10.3f ms\n", "ready-queue pass, kept, nothing changed", median(kept));
  std::printf("%-52s %10.3f ms\n", "plain indexed lookup of the same rows", anchor);
  std::printf("ratio %-46s %10.2fx  target <= 5 ms and <= 2x\n", "pass after a change / plain lookup",
              median(changed) / anchor);
  std::printf("ratio %-46s %10.2fx\n", "pass read whole / plain lookup", median(whole) / anchor);
}

// The counters after one job's change (not timed); the same job changes
// back and forth.
double counts_after_change(BenchDatabase& s, int rounds, int* flip) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const int n = (*flip)++;
    auto counts = s.runtime->block_on(s.db->call([n](Connection& c) -> Result<storage::JobCounts> {
      model::Job job = realistic_job(2);
      job.source_id = "bench";
      job.status = n % 2 ? "completed" : "failed";
      if (auto saved = storage::db_jobs::save_job_at(c, job, job.created_at); !saved) {
        return std::unexpected(saved.error());
      }
      return storage::JobCounts{};
    }));
    ok(counts, "job change");
    times.push_back(median_ms(1, [&] { ok(s.runtime->block_on(storage::db_messages::job_snapshot(*s.db)), "counters"); }));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double plain_visible_select(BenchDatabase& s, int rounds) {
  return median_ms(rounds, [&] {
    auto rows = s.runtime->block_on(s.db->call(count_visible_rows));
    ok(rows, "plain select");
  });
}

void snapshot_counts(int rounds) {
  std::printf("\n%-28s %14s %14s %8s\n", "counters after one change", "median ms", "plain SELECT", "ratio");
  double first = 0;
  for (int jobs : {1'000, 10'000, 100'000}) {
    Store store(jobs, jobs / 20);
    int flip = 0;
    (void)counts_after_change(store.s, 1, &flip);  // the first count of all
    std::vector<double> changed;
    std::vector<double> plain;
    for (int r = 0; r < rounds; ++r) {
      changed.push_back(counts_after_change(store.s, 5, &flip));
      plain.push_back(plain_visible_select(store.s, 1));
    }
    std::sort(changed.begin(), changed.end());
    std::sort(plain.begin(), plain.end());
    const double c = changed[changed.size() / 2];
    const double p = plain[plain.size() / 2];
    if (jobs == 1'000) first = c;
    std::printf("%-28d %14.3f %14.3f %8.3f   %.2fx its 1k figure\n", jobs, c, p, c / p, c / first);
  }
  std::printf("target: <= 20 ms at 100,000 and <= 1.5x its own 1k figure\n");
}

// Notifications ingested one by one, each followed by the counters.
double intake_rate(BenchDatabase& s, int items, int* next) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < items; ++i) {
    model::Incoming item;
    item.title = "notification " + std::to_string(*next);
    item.body = words(static_cast<std::uint64_t>(*next));
    item.conversation_id = "c" + std::to_string(*next);
    auto out = s.runtime->block_on(storage::db_jobs::ingest_event(
        *s.db, bench_source(), std::move(item), "event", "intake-" + std::to_string((*next)++), 0, std::nullopt));
    ok(out, "ingest");
    ok(s.runtime->block_on(storage::db_messages::job_snapshot(*s.db)), "counters");
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return items / took.count();
}

void intake(int rounds) {
  std::vector<int> sizes = {10, 1'000, 10'000, 100'000};
  std::vector<std::unique_ptr<Store>> stores;
  for (int n : sizes) stores.push_back(std::make_unique<Store>(n, n));
  std::vector<int> next(sizes.size(), 0);
  std::vector<std::vector<double>> rates(sizes.size());
  std::vector<std::vector<double>> plain(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) (void)intake_rate(stores[i]->s, 1, &next[i]);
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      rates[i].push_back(intake_rate(stores[i]->s, 20, &next[i]));
      plain[i].push_back(plain_visible_select(stores[i]->s, 1));
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("\n%-28s %14s %18s\n", "intake, jobs waiting", "events/s", "plain SELECT ms");
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::printf("%-28d %14.0f %18.3f   %.2fx the rate with 10\n", sizes[i], median(rates[i]), median(plain[i]),
                median(rates[i]) / median(rates[0]));
  }
  std::printf("target: with 10,000 waiting >= 0.8x the rate with 10\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string only = argc > 2 ? argv[2] : "";
  if (only.empty() || only == "ready") ready_queue(rounds);
  if (only.empty() || only == "counts") snapshot_counts(rounds);
  if (only.empty() || only == "intake") intake(rounds);
  return 0;
}
