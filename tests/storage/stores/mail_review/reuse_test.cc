/*
 * Checks when a stored review run counts as reusable. plan() creates run "r" with uids 1 to n, the
 * helpers then rewrite its ledger rows, and reusable() asks the store for the verdict. That
 * verdict rests on the run's state, on whether its members are settled, and on at least one
 * analysis in the run's language being worth reporting.
 */
#include "storage/stores/mail_review/reuse.h"

#include "domain/json/record.h"
#include "domain/model/analysis.h"
#include "domain/model/mail_account.h"
#include "storage/stores/mail_review/runs.h"
#include "support/service_db_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::storage::db_mail_review {
namespace {

using domain::model::Analysis;

// The default language fits the run made by plan(); "en" gives a finished analysis that does not
// suit it.
Analysis reportable(std::string language = "zh") {
  Analysis a;
  a.presentation = domain::model::MailPresentation{"", "标题", "发件人", ""};
  a.output_language = std::move(language);
  a.basis = "body";
  a.category = "important";
  a.summary = "摘要";
  a.evidence = "证据";
  return a;
}

Analysis promotional() {
  Analysis a = reportable();
  a.category = "low";
  a.purpose = domain::model::Purpose{"promotion", "证据", false};
  return a;
}

// Keeps the category "important" from reportable(), so only the purpose stops it from counting as
// something to report.
Analysis code() {
  Analysis a = reportable();
  a.purpose = domain::model::Purpose{"verification_code", "证据", false};
  return a;
}

class ReviewReuseTest : public db_fixture::ServiceDbTest {
 protected:
  // With members = 0 the loop adds nothing and the run is created without mails. "interrupted" is
  // a state that does not rule out reuse by itself.
  void plan(std::uint32_t members) {
    domain::model::ReviewRun review;
    review.id = "r";
    review.source_id = "mail";
    review.account = "acct";
    review.mailbox = "INBOX";
    review.uid_validity = 7;
    review.state = "interrupted";
    std::vector<std::uint32_t> uids;
    for (std::uint32_t uid = 1; uid <= members; ++uid) uids.push_back(uid);
    ASSERT_TRUE(run(create_mail_review(db(), review, uids, std::nullopt)));
  }
  // Must use the same account, mailbox and uid validity as plan(); otherwise the updates in set()
  // match no row and change nothing.
  std::string key(std::uint32_t uid) { return domain::model::mail_ledger_key("acct", "INBOX", 7, uid); }
  // The assignments go into the SQL as they are, so callers quote their own values and a single
  // quote inside a value would end the literal early.
  void set(std::uint32_t uid, const std::string& assignments) {
    exec("UPDATE mail_ledger SET " + assignments + " WHERE key='" + key(uid) + "'");
  }
  void analyse(std::uint32_t uid, const Analysis& a) {
    set(uid, "analysis_state='done',analysis_json='" + domain::json::to_text(a) + "'");
  }
  // A failed lookup is reported here and then read as false, so a test that expects false cannot
  // pass because of an error.
  bool reusable() {
    auto got = run(review_reuse_state(db(), "r"));
    EXPECT_TRUE(got) << got.error().message();
    return got.value_or(false);
  }
};

TEST_F(ReviewReuseTest, NoMembersIsNotReusable) {
  plan(0);
  EXPECT_FALSE(reusable());
  EXPECT_FALSE(run(review_reuse_state(db(), "unknown")));
}

// A failed and an expired member count as settled, and a promotion does no harm as long as uid 1
// offers something to report.
TEST_F(ReviewReuseTest, FinishedMembersWithOneReportableAnalysis) {
  plan(4);
  analyse(1, reportable());
  set(2, "analysis_state='failed',error='e'");
  set(3, "analysis_state='expired'");
  analyse(4, promotional());
  EXPECT_TRUE(reusable());
  // The ledger rows stay as they were, so the run's state alone turns the answer to false.
  for (const char* state : {"queued", "running", "cancelled"}) {
    exec(std::string("UPDATE mail_reviews SET data=json_set(data,'$.state','") + state + "')");
    EXPECT_FALSE(reusable()) << state;
  }
}

TEST_F(ReviewReuseTest, Cases) {
  plan(2);
  const struct {
    const char* name;
    Analysis first;
    std::optional<Analysis> second;  // none: left pending
    bool reusable;
  } cases[] = {
      {"only promotions and codes", promotional(), code(), false},
      {"one still pending", reportable(), std::nullopt, false},
      {"one done in the other language", reportable(), reportable("en"), false},
      {"a code and a reportable one", code(), reportable(), true},
  };
  for (const auto& c : cases) {
    // Sets both members back to pending, so that no analysis from the previous case carries over;
    // a case without a second analysis relies on this for uid 2.
    exec("UPDATE mail_ledger SET analysis_state='pending',analysis_json=NULL");
    analyse(1, c.first);
    if (c.second) analyse(2, *c.second);
    EXPECT_EQ(reusable(), c.reusable) << c.name;
  }
  // A stored analysis that is not JSON reads as not analysed yet, not as a
  // failing view; one that is JSON but no analysis is an error.
  exec("UPDATE mail_ledger SET analysis_state='done',analysis_json='{\"presentation\":{},\"summary\":\"s\",' ");
  EXPECT_FALSE(reusable());
  // This one parses, but the summary is a number where an analysis holds text.
  exec("UPDATE mail_ledger SET analysis_state='done',analysis_json='{\"presentation\":{},\"summary\":5}'");
  EXPECT_FALSE(run(review_reuse_state(db(), "r")));
}

}  // namespace
}  // namespace vurn::storage::db_mail_review
