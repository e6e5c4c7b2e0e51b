/*
 * Checks how review runs are grouped by scope, listed as history, counted for header-only analyses
 * and completed again from results already stored. The fixture inserts runs, ledger rows and
 * memberships with plain SQL, and the tests then rewrite ledger columns or the run's JSON to reach
 * a state before calling the store. Ledger rows are shared: two runs given the same uids point at
 * the same rows, so an analysis written for one is seen by the other.
 */
#include "storage/stores/mail_review/history.h"

#include "domain/json/record.h"
#include "domain/model/mail_account.h"
#include "storage/stores/mail_review/runs.h"
#include "support/service_db_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::storage::db_mail_review {
namespace {

using domain::model::ReviewRun;

// Spliced into SQL between single quotes, so the text must not contain one. Language zh matches
// the default of add(), which makes this a usable result for those runs.
constexpr const char* kDone =
    R"({"presentation":{"event_id":"","title":"t","sender":"s","body":""},"output_language":"zh","basis":"body","category":"important","summary":"摘要","reason":"","evidence":"e"})";

class ReviewHistoryTest : public db_fixture::ServiceDbTest {
 protected:
  // Stored directly, so that twins of one scope can exist as older stores left them.
  void add(std::string id, std::string state, std::int64_t updated_at, std::vector<std::uint32_t> uids,
           std::string mailbox = "INBOX", std::string language = "zh", std::int64_t created_at = 1) {
    ReviewRun review;
    review.id = std::move(id);
    review.source_id = "mail";
    review.account = "acct";
    review.mailbox = std::move(mailbox);
    review.uid_validity = 7;
    review.from = "2026-01-01";
    review.through = "2026-01-31";
    review.output_language = std::move(language);
    review.state = std::move(state);
    review.created_at = created_at;
    review.updated_at = updated_at;
    // The id and created_at go both into columns and into the JSON, and the two copies must agree.
    // Values are not escaped, so arguments must be free of single quotes.
    exec("INSERT INTO mail_reviews VALUES('" + review.id + "','mail'," + std::to_string(created_at) + ",'" +
         domain::json::to_text(review) + "')");
    for (std::uint32_t uid : uids) {
      // The key is built for INBOX whatever mailbox the run names, so runs spelled "Inbox" and
      // "INBOX" share ledger rows. OR IGNORE lets a second run reuse a row and add just its
      // membership.
      exec("INSERT OR IGNORE INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES('" + key(uid) +
           "','acct','INBOX',7," + std::to_string(uid) + ");INSERT INTO mail_review_members VALUES('" + review.id +
           "','" + key(uid) + "')");
    }
  }
  std::string key(std::uint32_t uid) { return domain::model::mail_ledger_key("acct", "INBOX", 7, uid); }
  std::vector<std::string> history() {
    auto runs = run(mail_review_history(db()));
    EXPECT_TRUE(runs) << runs.error().message();
    std::vector<std::string> ids;
    if (runs) {
      for (const ReviewRun& r : *runs) ids.push_back(r.id);
    }
    return ids;
  }
  // A failed read becomes "?", so two failed reads would compare equal.
  std::string scope(const std::string& id) { return run(review_scope(db(), id)).value_or("?"); }
};

TEST_F(ReviewHistoryTest, ScopeKeys) {
  // a and b differ in uid order and mailbox case, which must not change the scope; c differs from
  // a in language alone, which must.
  add("a", "completed", 1, {1, 2});
  add("b", "completed", 1, {2, 1}, "Inbox");
  add("c", "completed", 1, {1, 2}, "INBOX", "en");
  EXPECT_EQ(scope("a"), scope("b"));
  EXPECT_NE(scope("a"), scope("c"));
  // Also proves that the equality above did not compare two "?" fallbacks.
  EXPECT_EQ(scope("a").size(), 64u);
  EXPECT_FALSE(run(review_scope(db(), "unknown")));
}

TEST_F(ReviewHistoryTest, OneStartedRunPerScopeInHistoryOrder) {
  add("running", "running", 10, {1});
  add("later", "completed", 20, {2});
  // The three twins share uid 3, the language and a mailbox that differs in case at most, and they
  // tie on updated_at 30. The higher created_at, 5 against 4, picks twin-new.
  add("twin-new", "completed", 30, {3}, "INBOX", "zh", 5);
  add("twin-old", "completed", 30, {3}, "INBOX", "zh", 4);
  add("twin-b", "completed", 30, {3}, "inbox", "zh", 4);
  add("never", "ready", 99, {4});
  add("ready-started", "ready", 5, {5});
  exec("INSERT INTO mail_review_started VALUES('ready-started',1)");
  // The running run leads although its time, 10, is lower than 30 and 20; the rest follow by
  // updated_at descending. "never" has the highest time, 99, but is ready without a started row
  // and stays out.
  EXPECT_EQ(history(), (std::vector<std::string>{"running", "twin-new", "later", "ready-started"}));

  // Uids 100 to 159 give each run its own scope, so these are not merged as twins and the list is
  // cut by its limit.
  for (int i = 0; i < 60; ++i) add("many" + std::to_string(i), "failed", 1, {static_cast<std::uint32_t>(100 + i)});
  EXPECT_EQ(history().size(), kHistoryRuns);
  // One run with unparsable data fails the whole listing instead of being skipped.
  exec("UPDATE mail_reviews SET data='{' WHERE id='many7'");
  EXPECT_FALSE(run(mail_review_history(db())));
}

// A planned run is listed from its start on, whatever state its run then
// leaves it in; a start that is refused leaves it out.
TEST_F(ReviewHistoryTest, APlannedRunIsListedOnceStarted) {
  add("planned", "ready", 1, {1});
  EXPECT_TRUE(history().empty());
  // With its one member already analysed in the run's language, the run has nothing to do and its
  // start is refused.
  exec("UPDATE mail_ledger SET analysis_state='done',analysis_json='" + std::string(kDone) + "'");
  auto refused = run(start_mail_review(db(), "planned"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kNothingNewText);
  EXPECT_TRUE(history().empty());

  exec("UPDATE mail_ledger SET analysis_state='pending',analysis_json=NULL");
  ASSERT_TRUE(run(start_mail_review(db(), "planned")));
  // The state is rewritten inside the JSON, past the store's own transitions. Ending on "ready"
  // shows that the record of the start keeps the run listed, not its state.
  for (const char* state : {"queued", "running", "failed", "cancelled", "interrupted", "ready"}) {
    exec(std::string("UPDATE mail_reviews SET data=json_set(data,'$.state','") + state + "')");
    EXPECT_EQ(history(), std::vector<std::string>{"planned"}) << state;
  }
}

TEST_F(ReviewHistoryTest, HeaderOnlyCount) {
  add("r", "completed", 1, {1, 2, 3});
  std::string headers = kDone;
  // The longer search text is needed because "body" also occurs earlier, as a key inside
  // presentation. The 6 replaced characters are the word with its two quotes.
  headers.replace(headers.find("\"body\",\"category\""), 6, "\"headers\"");
  std::string other_language = headers;
  other_language.replace(other_language.find("\"zh\""), 4, "\"en\"");
  exec("UPDATE mail_ledger SET analysis_state='done',analysis_json='" + headers + "' WHERE uid=1;"
       "UPDATE mail_ledger SET analysis_state='done',analysis_json='" + other_language + "' WHERE uid=2;"
       "UPDATE mail_ledger SET analysis_state='done',analysis_json='" + std::string(kDone) + "' WHERE uid=3");
  // Just uid 1 counts: uid 2 rests on headers but is in en while the run is zh, and uid 3 rests on
  // the body.
  EXPECT_EQ(*run(header_only_review_count(db(), "r")), 1u);
  EXPECT_EQ(*run(header_only_review_count(db(), "none")), 0u);
}

TEST_F(ReviewHistoryTest, ReusingResults) {
  add("empty", "interrupted", 1, {});
  add("r", "interrupted", 1, {1, 2});
  const auto error_of = [&](const std::string& id) {
    auto reused = run(reuse_review_results(db(), id));
    return reused ? std::string() : reused.error().message();
  };
  // A run without members is refused with the same text as one whose mails lack an analysis.
  EXPECT_EQ(error_of("empty"), kUnanalysedMailsText);
  exec("UPDATE mail_ledger SET analysis_state='done',analysis_json='" + std::string(kDone) + "' WHERE uid=1");
  EXPECT_EQ(error_of("r"), kUnanalysedMailsText);
  exec("UPDATE mail_ledger SET analysis_state='done',analysis_json='" + std::string(kDone) + "' WHERE uid=2");
  // Both members are done by now, so the refusal comes from the run's state alone.
  for (const char* state : {"queued", "running"}) {
    exec(std::string("UPDATE mail_reviews SET data=json_set(data,'$.state','") + state + "') WHERE id='r'");
    EXPECT_EQ(error_of("r"), kAnalysisRunningText) << state;
  }
  // None of the refusals above may leave a started row behind.
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM mail_review_started"), 0);
  // A failure count and an error are planted so that the next call has something to reset.
  exec("UPDATE mail_reviews SET data=json_set(data,'$.state','interrupted','$.failed',1,'$.error','x') WHERE id='r'");

  auto reused = run(reuse_review_results(db(), "r"));
  ASSERT_TRUE(reused) << reused.error().message();
  EXPECT_EQ(std::make_tuple(reused->state, reused->total, reused->completed, reused->failed, reused->error),
            std::make_tuple(std::string("completed"), std::uint64_t{2}, std::uint64_t{2}, std::uint64_t{0},
                            std::optional<std::string>()));
  EXPECT_EQ(*run(get_mail_review(db(), "r")), *reused);
  const auto started_at = query<std::int64_t>("SELECT started_at FROM mail_review_started WHERE run_id='r'");
  // Replacing the time with 1 makes a second write visible: reusing again must keep the first
  // start time.
  exec("UPDATE mail_review_started SET started_at=1");
  ASSERT_TRUE(run(reuse_review_results(db(), "r")));
  EXPECT_EQ(query<std::int64_t>("SELECT started_at FROM mail_review_started WHERE run_id='r'"), 1);
  EXPECT_GT(started_at, 1);
}

}  // namespace
}  // namespace vurn::storage::db_mail_review
