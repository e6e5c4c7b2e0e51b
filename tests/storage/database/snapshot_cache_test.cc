#include "storage/database/snapshot_cache.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace vurn::storage {
namespace {

using domain::model::Job;

// The tally's counters against the jobs' own count, over random parts set,
// replaced and removed while the time goes on, stands still, or goes back;
// many expire between two counts, some at the very time asked.
TEST(JobTallyTest, CountsAsTheJobsCountThemselvesWhileTimeMoves) {
  const char* const statuses[] = {"queued", "pending_summary", "playing", "failed", "interrupted",
                                  "completed", "briefing_member", "expired"};
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto below = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    JobTally tally;
    std::map<std::string, Job> jobs;
    std::int64_t now = 1000;
    for (int step = 0; step < 3000; ++step) {
      const std::string id = "job-" + std::to_string(below(200));
      const int action = below(20);
      if (action == 0) {
        tally.remove(id);
        jobs.erase(id);
      } else if (action == 1 && step % 500 == 0) {
        tally.clear();
        jobs.clear();
      } else {
        Job job;
        job.id = id;
        job.status = statuses[below(8)];
        job.handled = below(6) == 0;
        job.archived = below(8) == 0;
        // Expiries near now, some equal to times asked.
        if (below(3) != 0) job.expires_at = now - 50 + below(400);
        tally.set(id, JobTally::part_of(job));
        jobs[id] = job;
      }
      const int move = below(10);
      now += move < 6 ? below(20) : move < 9 ? 0 : -below(300);
      if (below(4) != 0) continue;
      JobCounts expected;
      for (const auto& [_, job] : jobs) expected.add(job, now);
      expected.agent_pending = 3;
      ASSERT_EQ(tally.counts(now, 3), expected) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace vurn::storage
