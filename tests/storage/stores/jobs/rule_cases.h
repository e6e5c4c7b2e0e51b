#pragma once
// Tables of change-rule cases for the job-store tests: each case stores a
// job, runs one rule on it and checks that the rule changed the job as the
// case says, declined, or rejected with its text. A declined job is stored
// again with only a new `updated_at`; a decline that leaves the job
// (Declined::left) and a rejection leave the stored row byte for byte.

#include "storage/stores/jobs/job_fixture.h"
#include "storage/stores/jobs/update.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vurn::storage::db_jobs::job_testing {

enum class Outcome { kChanged, kDeclined, kLeft, kRejected };

using JobChange = std::function<void(domain::model::Job&)>;

struct RuleCase {
  const char* name;
  std::function<ChangeRule()> rule;
  JobChange before;
  Outcome outcome;
  JobChange after;  // what the change sets, applied to `before`'s job
  const char* rejection = nullptr;
};

class RuleCaseTest : public JobStoreTest {
 protected:
  // Stores make_job("j") changed by `before`, runs `act` (true: it changed
  // the job) and checks the outcome; a changed job also carries `now_ms` as
  // its `updated_at`.
  void expect_outcome(const JobChange& before, const std::function<Result<bool>()>& act, Outcome outcome,
                      const JobChange& after, const char* rejection, std::int64_t now_ms) {
    exec("DELETE FROM jobs");
    domain::model::Job job = make_job("j");
    before(job);
    store(job);
    const std::string stored_before = data("j");
    auto result = act();
    EXPECT_FALSE(db().in_transaction());
    if (outcome == Outcome::kRejected) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), rejection);
      EXPECT_EQ(data("j"), stored_before);
      return;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, outcome == Outcome::kChanged);
    if (outcome == Outcome::kLeft) {
      EXPECT_EQ(data("j"), stored_before);
      return;
    }
    domain::model::Job expected = job;
    if (outcome == Outcome::kChanged) after(expected);
    expected.updated_at = now_ms;
    EXPECT_EQ(stored("j"), expected);
  }

  // Each rule through the job update body.
  void expect_rule_cases(const std::vector<RuleCase>& cases, std::int64_t now_ms) {
    for (const RuleCase& c : cases) {
      SCOPED_TRACE(c.name);
      const Declined declined = c.outcome == Outcome::kLeft ? Declined::left : Declined::stored;
      expect_outcome(c.before, [&] { return update_job_body(db(), "j", c.rule(), now_ms, declined); }, c.outcome,
                     c.after, c.rejection, now_ms);
    }
  }
};

}  // namespace vurn::storage::db_jobs::job_testing
