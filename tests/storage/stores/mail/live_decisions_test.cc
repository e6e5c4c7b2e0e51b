/*
 * Follows a live mail from its ledger row to a recorded decision. Each database test stores a
 * mail, and most then begin a decision on it: begin either claims the mail as "processing" or
 * answers with a state already recorded or derived from the ledger row. Settling comes after
 * begin, ends the processing state and, when given an analysis, writes it to the ledger too. The
 * tests read the ledger and decision tables directly to see that both agree with the answers. One
 * last test needs no database and turns an event record back into a mail message.
 */
#include "storage/stores/mail/live_decisions.h"

#include "domain/json/record.h"
#include "storage/stores/mail/ledger.h"
#include "storage/stores/mail/recovery.h"
#include "support/service_connection_fixture.h"
#include "support/test_analysis.h"

#include <gtest/gtest.h>

namespace vurn::storage::db_mail {
namespace {

using domain::model::Analysis;
using domain::model::MailMessage;
using vurn::testing::ordinary_analysis;

// Differs from the ordinary analysis in category and purpose, so a test can tell which of the two
// was stored.
Analysis promotion_analysis() {
  Analysis a = ordinary_analysis();
  a.category = "low";
  a.purpose = domain::model::Purpose{"promotion", "五折", false};
  return a;
}

class LiveDecisionTest : public db_fixture::ServiceConnectionTest {
 protected:
  // Account, folder and validity are fixed, so the uid alone tells the stored mails apart. A
  // failure is reported with EXPECT because GoogleTest's ASSERT macros cannot be used in a
  // function that returns a value; the caller then goes on with an empty key.
  std::string store(std::uint32_t uid, const std::string& subject = "周会") {
    MailMessage mail{uid, subject, "Carol <carol@example.com>", "Sat, 26 Dec 2026 09:30:00 +0800", "周会改到周四。"};
    auto key = store_mail_message(db(), "acct", "INBOX", 7, mail, 1000);
    EXPECT_TRUE(key.has_value());
    return key.value_or("");
  }
  // Reads "analysis state|owner|body state" of one mail, with "-" for no owner and an empty text
  // when the mail has no row.
  std::string row(const std::string& key) {
    auto found = texts("SELECT analysis_state||'|'||COALESCE(summary_owner,'-')||'|'||body_state FROM mail_ledger "
                       "WHERE key='" + key + "'");
    return found.empty() ? "" : *found.begin();
  }
  std::string decision(const std::string& key) {
    auto found = texts("SELECT state FROM live_mail_decisions WHERE key='" + key + "'");
    return found.empty() ? "" : *found.begin();
  }
};

TEST_F(LiveDecisionTest, StoringAgainKeepsTheKeyAndTheAnalysis) {
  const std::string key = store(3);
  // These columns are filled by later steps, not by storing. A store that replaced the row would
  // lose them.
  exec("UPDATE mail_ledger SET analysis_state='done',analysis_json='{}',notification_job='j1' WHERE key='" + key + "'");
  EXPECT_EQ(store(3), key);
  // The three columns are joined without separators: "done", "j1", then the header JSON, whose
  // body is blank although the mail had one. A single entry also shows that no second row was
  // added.
  EXPECT_EQ(texts("SELECT analysis_state||notification_job||header_json FROM mail_ledger"),
            std::multiset<std::string>{"donej1{\"uid\":3,\"subject\":\"周会\",\"from\":\"Carol "
                                       "<carol@example.com>\",\"date\":\"Sat, 26 Dec 2026 09:30:00 +0800\",\"body\":\"\"}"});
}

TEST_F(LiveDecisionTest, OnlyTheFirstBeginClaims) {
  const std::string key = store(1);
  auto first = begin_live_mail_decision(db(), key, 5);
  auto second = begin_live_mail_decision(db(), key, 6);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->claimed);
  EXPECT_EQ(first->state, "processing");
  // The second caller learns the state but not the claim, so only one of them goes on to process
  // the mail.
  EXPECT_FALSE(second->claimed);
  EXPECT_EQ(second->state, "processing");
}

TEST_F(LiveDecisionTest, ARecordedStateOutsideTheTableIsReturnedAsStored) {
  const std::string key = store(1);
  ASSERT_TRUE(begin_live_mail_decision(db(), key, 5));
  // Differs from the known "ordinary" only in its capital letter. The stored text must come back
  // unchanged and count as unknown, without being claimed again.
  exec("UPDATE live_mail_decisions SET state='Ordinary' WHERE key='" + key + "'");
  auto again = begin_live_mail_decision(db(), key, 6);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->claimed);
  EXPECT_FALSE(again->state.known());
  EXPECT_EQ(again->state.text(), "Ordinary");
}

TEST_F(LiveDecisionTest, FirstStatesFromTheLedger) {
  struct Case {
    std::string update;
    std::string state;
  };
  const std::string code = R"({"category":"low","summary":"s","reason":"r","evidence":"e","purpose":{"kind":"verification_code","evidence":"e"}})";
  // Each entry alters a freshly stored mail before the first begin. The third combines the first
  // two and shows that a working analysis outweighs a bound notification job: "uncertain", not
  // "ordinary". A done analysis that cannot be parsed is "uncertain" as well.
  const Case cases[] = {
      {"analysis_state='working'", "uncertain"},
      {"notification_job='j'", "ordinary"},
      {"notification_job='j',analysis_state='working'", "uncertain"},
      {"analysis_state='done',analysis_json='not json'", "uncertain"},
      {"analysis_state='done',analysis_json='" + code + "'", "verification"},
  };
  std::uint32_t uid = 10;
  for (const Case& c : cases) {
    // Counting up from 11 gives each case its own ledger row, so no decision from an earlier case
    // is found.
    const std::string key = store(++uid);
    exec("UPDATE mail_ledger SET " + c.update + " WHERE key='" + key + "'");
    auto got = begin_live_mail_decision(db(), key, 5);
    ASSERT_TRUE(got) << c.update;
    EXPECT_FALSE(got->claimed) << c.update;
    EXPECT_EQ(got->state, c.state) << c.update;
    // The derived state is not just returned but also recorded.
    EXPECT_EQ(decision(key), c.state) << c.update;
  }
}

TEST_F(LiveDecisionTest, BeginWithoutLedgerRowWritesNothing) {
  // The call must fail before it writes: a decision for an unknown key would have no mail behind
  // it.
  EXPECT_FALSE(begin_live_mail_decision(db(), "missing", 5).has_value());
  EXPECT_EQ(texts("SELECT key FROM live_mail_decisions"), std::multiset<std::string>{});
}

TEST_F(LiveDecisionTest, SettleStoresTheAnalysisOnceAndOnlyEndsProcessing) {
  const std::string key = store(1);
  ASSERT_TRUE(begin_live_mail_decision(db(), key, 5));
  ASSERT_TRUE(settle_live_mail_decision(db(), key, LiveDecisionState::ordinary, ordinary_analysis(), 9));
  EXPECT_EQ(decision(key), "ordinary");
  // The ledger row was pending without an owner; settling with an analysis made it done and owned
  // by "live".
  EXPECT_EQ(row(key), "done|live|loaded");
  // A final decision keeps its state; a done ledger row is not written again.
  ASSERT_TRUE(settle_live_mail_decision(db(), key, LiveDecisionState::promotion, promotion_analysis(), 10));
  EXPECT_EQ(decision(key), "ordinary");
  // "business" comes from the first analysis; "promotion" would mean that the second settle had
  // overwritten it.
  EXPECT_EQ(texts("SELECT json_extract(analysis_json,'$.purpose.kind') FROM mail_ledger"),
            std::multiset<std::string>{"business"});
}

TEST_F(LiveDecisionTest, SettleWithoutAnalysisTouchesOnlyTheDecision) {
  const std::string key = store(1);
  ASSERT_TRUE(begin_live_mail_decision(db(), key, 5));
  ASSERT_TRUE(settle_live_mail_decision(db(), key, LiveDecisionState::uncertain, std::nullopt, 9));
  EXPECT_EQ(decision(key), "uncertain");
  // Without an analysis the ledger row stays as it was stored, pending and unowned, and so the
  // mail still counts as awaiting recovery.
  EXPECT_EQ(row(key), "pending|-|loaded");
  auto pending = live_mail_recovery_pending(db(), key);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(*pending);
}

TEST(MailEventMessageTest, SenderLineSplitsTheBody) {
  domain::model::EventRecord event;
  event.title = "t";
  event.source = "邮箱";
  event.body = "发件人：Carol <c@example.com>\n正文";
  event.mail_date = "d";
  // The first line, less its label, becomes the sender and the rest becomes the body. The uid is 0
  // because the event supplies none.
  EXPECT_EQ(mail_message_from_event(event), (MailMessage{0, "t", "Carol <c@example.com>", "d", "正文"}));
  event.body = "发件人：没有换行";
  event.mail_date.reset();
  // With no line break there is nothing to split: the whole text stays the body, the sender falls
  // back to the event's source, and a missing date becomes an empty text.
  EXPECT_EQ(mail_message_from_event(event), (MailMessage{0, "t", "邮箱", "", "发件人：没有换行"}));
}

}  // namespace
}  // namespace vurn::storage::db_mail
