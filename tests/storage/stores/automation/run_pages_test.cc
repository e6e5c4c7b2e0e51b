/*
 * Walks the run list page by page as a caller would and checks that each run turns up once, newest
 * first. The store returns up to one run more than a page shows; that extra run signals another
 * page and isn't counted as shown. The next cursor is taken from the last run shown, so the extra
 * one comes back at the head of the following page.
 */
#include "storage/stores/automation/records.h"

#include <gtest/gtest.h>

#include <set>

#include "domain/json/record.h"
#include "support/service_db_fixture.h"

namespace vurn::storage::db_automation {
namespace {

namespace json = domain::json;
using domain::model::AutomationRun;

class RunPagesTest : public db_fixture::ServiceDbTest {
 protected:
  // `count` runs; every three share one creation time, and each run's
  // started_at runs against its creation time, as a claim would move it.
  void add_runs(int count) {
    auto body = [count](sqlite::Connection& c) -> Result<void> {
      for (int i = 0; i < count; ++i) {
        AutomationRun r;
        char id[16];
        std::snprintf(id, sizeof id, "run-%03d", i);
        r.id = id;
        r.state = "succeeded";
        r.rule_id = "rule";
        r.rule_name = "Rule";
        r.event = "message.received";
        // Falls while the creation time rises, so a list ordered by started_at would fail the
        // order check. Runs 0 to 2 get creation time 1000, runs 3 to 5 get 1001.
        r.started_at = 1'000'000 - i;
        auto done = c.execute("INSERT INTO automation_runs VALUES(?1,?2,?3)", r.id, std::int64_t{1000 + i / 3},
                              json::to_text(r));
        if (!done) return std::unexpected(done.error());
      }
      return {};
    };
    ASSERT_TRUE(on_db(std::move(body)));
  }
  std::vector<ListedAutomationRun> page(std::optional<AutomationRunCursor> cursor) {
    auto listed = run(list_automation_runs(db(), std::move(cursor)));
    EXPECT_TRUE(listed) << listed.error().message();
    return listed ? *listed : std::vector<ListedAutomationRun>{};
  }
};

TEST_F(RunPagesTest, PagesFollowCreationTimeThenIdWithoutSkipsOrRepeats) {
  struct Case {
    int runs;
    std::vector<std::size_t> pages;  // the runs each page shows
  };
  // With 120 runs the first page ends at run-070, between run-071 and run-069 of the same creation
  // time, so the cursor needs the id too. Exactly 50 runs give one page and no empty second one.
  for (const Case& c : {Case{120, {50, 50, 20}}, Case{51, {50, 1}}, Case{50, {50}}, Case{0, {0}}}) {
    SCOPED_TRACE(c.runs);
    exec("DELETE FROM automation_runs");
    add_runs(c.runs);
    std::optional<AutomationRunCursor> cursor;
    std::vector<std::string> seen;
    std::vector<std::size_t> sizes;
    std::optional<std::pair<std::int64_t, std::string>> last;
    // Ten rounds at most, so a cursor that doesn't move ends in a failed check instead of an
    // endless loop.
    for (int guard = 0; guard < 10; ++guard) {
      auto runs = page(cursor);
      ASSERT_LE(runs.size(), kAutomationRunPageSize + 1);
      const std::size_t shown = std::min(runs.size(), kAutomationRunPageSize);
      sizes.push_back(shown);
      for (std::size_t i = 0; i < shown; ++i) {
        const std::pair<std::int64_t, std::string> key{runs[i].created_at, runs[i].run.id};
        if (last) {
          EXPECT_LT(key, *last) << "not newest first";
        }
        last = key;
        seen.push_back(runs[i].run.id);
      }
      if (runs.size() <= kAutomationRunPageSize) break;
      cursor = AutomationRunCursor{runs[shown - 1].created_at, runs[shown - 1].run.id};
    }
    EXPECT_EQ(sizes, c.pages);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.runs));
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
  }
}

TEST_F(RunPagesTest, OneUndecodableRunFailsThePage) {
  add_runs(3);
  // The broken run sits between two good ones; the page must fail, not drop it.
  exec("UPDATE automation_runs SET data='{' WHERE id='run-001'");
  EXPECT_FALSE(run(list_automation_runs(db(), std::nullopt)));
}

}  // namespace
}  // namespace vurn::storage::db_automation
