/*
 * Checks how the members of a review run are paged, filtered by category and shown in the run's
 * language, and how damaged rows are treated. Runs are planned through the store, which creates
 * the ledger rows; the tests then edit those rows with SQL and read them back through the list,
 * the single item, the progress and the member states. What a reader sees can differ from what is
 * stored, so several tests compare the view with the raw row.
 */
#include "storage/stores/mail_review/items.h"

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
using domain::model::ReviewItem;
using domain::model::ReviewRun;

// The purpose stays unset, so a test that needs a promotion or a code has to add it. The evidence
// text matters too: the test of historical codes expects it back inside the purpose.
Analysis shown(std::string category, std::string language = "zh") {
  Analysis a;
  a.presentation = domain::model::MailPresentation{"", "标题", "发件人", ""};
  a.output_language = std::move(language);
  a.basis = "body";
  a.category = std::move(category);
  a.summary = "原摘要";
  a.evidence = "证据";
  return a;
}

class ReviewItemsTest : public db_fixture::ServiceDbTest {
 protected:
  // Members get uids 10, 20 and so on up to count * 10, and a count of 0 plans an empty run. Plans
  // in one test share ledger rows where uids coincide. A failing assertion here leaves this helper
  // but not the calling test.
  void plan(const std::string& id, std::uint32_t count, std::string language = "zh") {
    ReviewRun review;
    review.id = id;
    review.source_id = "mail";
    review.account = "acct";
    review.mailbox = "INBOX";
    review.uid_validity = 7;
    review.from = "2026-01-01";
    review.through = "2026-01-31";
    review.output_language = std::move(language);
    review.state = "ready";
    std::vector<std::uint32_t> uids;
    for (std::uint32_t uid = 1; uid <= count; ++uid) uids.push_back(uid * 10);
    ASSERT_TRUE(run(create_mail_review(db(), review, uids, std::nullopt)));
  }
  std::string key(std::uint32_t uid) { return domain::model::mail_ledger_key("acct", "INBOX", 7, uid); }
  void set(std::uint32_t uid, const std::string& assignments) {
    // The assignments are pasted in as SQL, so text values need their own quotes. A uid without a
    // ledger row changes nothing and reports nothing.
    exec("UPDATE mail_ledger SET " + assignments + " WHERE key='" + key(uid) + "'");
  }
  void analyse(std::uint32_t uid, const Analysis& a) {
    set(uid, "analysis_state='done',analysis_json='" + domain::json::to_text(a) + "'");
  }
  std::vector<std::uint32_t> page(std::optional<std::string> category = std::nullopt,
                                  std::optional<std::uint32_t> before = std::nullopt, const std::string& id = "r") {
    auto items = run(mail_review_items(db(), id, std::move(category), before));
    EXPECT_TRUE(items) << items.error().message();
    std::vector<std::uint32_t> uids;
    if (items) {
      for (const ReviewItem& item : *items) uids.push_back(item.uid);
    }
    return uids;
  }
  // Takes the member's ordinal, not its uid: descending(120, 51) runs from 1200 down to 700. The
  // count must not exceed from, since the subtraction is unsigned.
  static std::vector<std::uint32_t> descending(std::uint32_t from, std::uint32_t count) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back((from - i) * 10);
    return out;
  }
};

TEST_F(ReviewItemsTest, PagesOfFiftyOneByUidDescending) {
  plan("r", 120);
  const std::vector<std::uint32_t> first = page();
  EXPECT_EQ(first, descending(120, 51));
  // first[49] is uid 710 and the bound is exclusive, so this page starts at 700. That is the 51st
  // entry of the first page: a caller that shows fifty and continues from the fiftieth loses
  // nothing.
  EXPECT_EQ(page(std::nullopt, first[49]), descending(70, 51));
  // 10 is the lowest uid, so nothing lies below it; a bound above the highest uid gives the first
  // page again.
  EXPECT_EQ(page(std::nullopt, 10), std::vector<std::uint32_t>{});
  EXPECT_EQ(page(std::nullopt, 5000), first);
}

TEST_F(ReviewItemsTest, HiddenAndPromotionalMembersAreNeverListedWhileThePageFills) {
  plan("r", 60);
  Analysis promotion = shown("low");
  promotion.purpose = domain::model::Purpose{"promotion", "证据", false};
  // Of these two visibility rows just the promotion hides its mail; 590 stays listed. Mail 580 has
  // no visibility row and is left out because of its analysis.
  exec("INSERT INTO mail_visibility VALUES('" + key(600) + "','promotion'),('" + key(590) + "','verification')");
  analyse(580, promotion);
  // 54 uids, 600 to 70, minus the two left out make 52, and the cut to 51 ends the page at 80.
  // Filtering after the limit would give a shorter page.
  std::vector<std::uint32_t> expected = descending(60, 54);
  std::erase(expected, 600u);
  std::erase(expected, 580u);
  expected.resize(51);
  EXPECT_EQ(page(), expected);
  // One item read as it is, hidden or promotional.
  auto hidden = run(mail_review_item(db(), key(600), "r"));
  ASSERT_TRUE(hidden) << hidden.error().message();
  EXPECT_EQ(hidden->uid, 600u);
  // The single read ignores the hiding rules that the list applies, but still insists on
  // membership.
  EXPECT_TRUE(run(mail_review_item(db(), key(580), "r"))->analysis.has_value());
  EXPECT_FALSE(run(mail_review_item(db(), key(1), "r")));  // not a member
}

TEST_F(ReviewItemsTest, HistoricalCodesCarryTheNoticeAndCountAsLow) {
  plan("r", 3);
  // Both runs cover uids 10, 20 and 30 and so read the same ledger rows in two languages.
  plan("en", 3, "en");
  Analysis code = shown("action");
  code.purpose = domain::model::Purpose{"verification_code", "", true};
  code.summary = "你的验证码";
  analyse(10, code);
  analyse(20, shown("important"));
  const struct {
    const char* run_id;
    const char* language;
    const char* notice;
  } cases[] = {{"r", "zh", kHistoricalCodeNoticeZh}, {"en", "en", kHistoricalCodeNoticeEn}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    Analysis localized = code;
    localized.output_language = c.language;
    // The shared row is rewritten in the language of the run under test, because an analysis in
    // another language would read as pending.
    analyse(10, localized);
    auto item = run(mail_review_item(db(), key(10), c.run_id));
    ASSERT_TRUE(item && item->analysis) << (item ? "no analysis" : item.error().message());
    EXPECT_EQ(item->analysis->summary, c.notice);
    EXPECT_EQ(item->analysis->category, "low");
    // The purpose was stored with empty evidence and true; the view returns it with the analysis's
    // own evidence and false.
    EXPECT_EQ(item->analysis->purpose, (domain::model::Purpose{"verification_code", "证据", false}));
    // The filter works on the category as shown. The stored one is still "action", yet the mail is
    // found under "low" and not under "action".
    EXPECT_EQ(page("low", std::nullopt, c.run_id), std::vector<std::uint32_t>{10});
    EXPECT_EQ(page("action", std::nullopt, c.run_id), std::vector<std::uint32_t>{});
  }
  // The stored analysis keeps its summary.
  EXPECT_EQ(query<std::string>("SELECT json_extract(analysis_json,'$.summary') FROM mail_ledger WHERE key='" +
                               key(10) + "'"),
            "你的验证码");
}

TEST_F(ReviewItemsTest, CategoryFilterAndLanguage) {
  plan("r", 4);
  analyse(10, shown("important"));
  analyse(20, shown("important", "en"));  // another language: pending through the view
  analyse(30, shown("action"));
  set(40, "analysis_state='failed',error='e'");
  // Mail 20 is stored as important too, but in en, so a zh run does not find it under that
  // category.
  EXPECT_EQ(page("important"), std::vector<std::uint32_t>{10});
  EXPECT_EQ(page(), (std::vector<std::uint32_t>{40, 30, 20, 10}));
  auto through_view = run(mail_review_item(db(), key(20), "r"));
  ASSERT_TRUE(through_view);
  EXPECT_EQ(through_view->state, "pending");
  EXPECT_FALSE(through_view->analysis);
  // Read by key without a run, so no language applies and the stored state and analysis come back
  // unchanged.
  auto stored = run(mail_ledger_item(db(), key(20)));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->state, "done");
  EXPECT_EQ(stored->analysis, shown("important", "en"));
  EXPECT_FALSE(run(mail_ledger_item(db(), "unknown")));
}

TEST_F(ReviewItemsTest, DamagedTexts) {
  plan("r", 2);
  // Valid JSON, but not an analysis.
  set(10, "analysis_state='done',analysis_json='{\"presentation\":{},\"summary\":5}'");
  auto items = run(mail_review_items(db(), "r", std::nullopt, std::nullopt));
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 2u);
  // Items come by descending uid, so the last one is mail 10, the damaged one.
  EXPECT_FALSE(items->back().analysis);
  // Not JSON at all: listed without analysis as well, and counted as not
  // analysed instead of failing every read of the run.
  set(10, "analysis_state='done',analysis_json='{\"presentation\":{},'");
  items = run(mail_review_items(db(), "r", std::nullopt, std::nullopt));
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_FALSE(items->back().analysis);
  auto progress = run(mail_review_progress(db(), "r"));
  ASSERT_TRUE(progress) << progress.error().message();
  EXPECT_EQ(progress->completed, 0u);
  for (const char* column : {"message_json", "header_json"}) {
    SCOPED_TRACE(column);
    set(20, std::string(column) + "='{broken'");
    // Unlike a damaged analysis, a damaged message or header fails the whole page as well as the
    // single item. The column is set back to NULL afterwards so that the second round tests
    // header_json alone.
    EXPECT_FALSE(run(mail_review_items(db(), "r", std::nullopt, std::nullopt)));
    EXPECT_FALSE(run(mail_review_item(db(), key(20), "r")));
    set(20, std::string(column) + "=NULL");
  }
  set(20, "uid=4294967296");
  // 4294967296 is one more than a 32-bit uid can hold. The read must fail, since cutting it down
  // would yield uid 0.
  EXPECT_FALSE(run(mail_review_items(db(), "r", std::nullopt, std::nullopt)));
}

TEST_F(ReviewItemsTest, MemberStates) {
  plan("r", 3);
  plan("none", 0);
  set(10, "message_json='{}'");
  set(20, "header_json='{}',analysis_state='working',claimed_run='r'");
  auto states = run(review_member_states(db(), "r"));
  ASSERT_TRUE(states);
  std::vector<std::string> got;
  for (const ReviewMemberState& s : *states) {
    // Each entry packs uid, state and whether a message is stored; a "?" would mark a key that
    // does not belong to the uid. Mail 20 has just a header, hence its "-". The order is
    // ascending, opposite to the item pages.
    got.push_back(std::to_string(s.uid) + s.state.text() + (s.has_message ? "+" : "-") +
                  (s.key == key(s.uid) ? "" : "?"));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"10pending+", "20working-", "30pending-"}));
  // A run without members gives an empty list, not an error.
  EXPECT_TRUE(run(review_member_states(db(), "none"))->empty());
}

}  // namespace
}  // namespace vurn::storage::db_mail_review
