/*
 * Follows an SMS claim from being handed out to its final state, together with the counters stored
 * in meta. A claim answers true while its row is open and false once it has settled; finishing
 * moves the state and the counters together. A stored receipt for the same message settles an open
 * claim as a notice on the next claim call. Between calls the tests edit rows with plain SQL to
 * set up stored states that the two functions then have to deal with.
 */
#include "storage/stores/sms/claims.h"

#include <gtest/gtest.h>

#include "domain/json/record.h"
#include "domain/model/sms_counts.h"
#include "domain/operation/fingerprint.h"
#include "support/service_db_fixture.h"

namespace vurn::storage::db_sms {
namespace {

using domain::model::SmsCounts;

class SmsClaimsTest : public db_fixture::ServiceDbTest {
 protected:
  // Claims are stored under the SHA-256 of the guid. claim_sms is given that hash, while
  // finish_sms_claim takes the plain guid, so tests looking at rows must hash it themselves.
  static std::string key_of(const std::string& guid) { return domain::operation::sha256_hex(guid); }

  Result<bool> claim(const std::string& guid) { return run(claim_sms(db(), key_of(guid), "sms")); }
  // The claim finished with the state its stored text names.
  Result<void> finish(const std::string& guid, const std::string& text, std::optional<std::string> failure = {}) {
    const auto state = domain::model::SmsClaimStateText(text).value();
    EXPECT_TRUE(state) << text;
    // A misspelled state name in a test ends here with an error, so the empty optional is not
    // dereferenced below.
    if (!state) return fail("unknown state " + text);
    return run(finish_sms_claim(db(), "sms", guid, *state, std::move(failure)));
  }
  std::string state_of(const std::string& guid) {
    return query<std::string>("SELECT state FROM sms_claims WHERE key='" + key_of(guid) + "'");
  }
  // Reads the stored JSON back into a record. Unreadable text records a failure and yields zeroed
  // counters, so the caller's comparison can go on.
  SmsCounts counts() {
    auto text = query<std::string>("SELECT value FROM meta WHERE key='sms-counts:sms'");
    auto parsed = domain::json::from_text<SmsCounts>(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : SmsCounts{};
  }
};

TEST_F(SmsClaimsTest, AnOpenClaimIsHandedOutAgainAndKeepsItsFirstTime) {
  ASSERT_EQ(claim("g1"), Result<bool>(true));
  // The time is set to 5 by hand because two claims in quick succession could otherwise carry
  // equal times, and a rewritten created_at would go unnoticed.
  exec("UPDATE sms_claims SET created_at=5");
  ASSERT_EQ(claim("g1"), Result<bool>(true));
  EXPECT_EQ(state_of("g1"), "claimed");
  EXPECT_EQ(query<std::int64_t>("SELECT created_at FROM sms_claims"), 5);
}

TEST_F(SmsClaimsTest, ASettledClaimIsNotHandedOutAndNotCountedTwice) {
  ASSERT_EQ(claim("g1"), Result<bool>(true));
  ASSERT_TRUE(finish("g1", "code"));
  EXPECT_EQ(claim("g1"), Result<bool>(false));
  // A second finish is accepted but changes nothing: the state stays "code" and classified stays
  // at 1.
  ASSERT_TRUE(finish("g1", "notice"));
  EXPECT_EQ(state_of("g1"), "code");
  EXPECT_EQ(counts().classified, 1u);
  // Never claimed: nothing to finish, nothing counted, still a success.
  EXPECT_TRUE(finish("g2", "excluded"));
  EXPECT_EQ(counts().excluded, 0u);
}

TEST_F(SmsClaimsTest, AStoredStateOutsideTheTableIsNoOpenClaim) {
  ASSERT_EQ(claim("g1"), Result<bool>(true));
  // State names are case-sensitive. 'Claimed' is not the open state, so the claim is not handed
  // out, and finishing it succeeds without touching the row.
  exec("UPDATE sms_claims SET state='Claimed'");
  EXPECT_EQ(claim("g1"), Result<bool>(false));
  ASSERT_TRUE(finish("g1", "code"));
  EXPECT_EQ(state_of("g1"), "Claimed");
}

TEST_F(SmsClaimsTest, AStoredNoticeSettlesTheOpenClaim) {
  ASSERT_EQ(claim("g1"), Result<bool>(true));
  exec("INSERT INTO receipts VALUES('sms','sms:" + key_of("g1") + "','fp','j',0)");
  // The claim call does the settling itself: it finds the receipt, sets the state to "notice" and
  // raises classified to 1, with no finish in between.
  EXPECT_EQ(claim("g1"), Result<bool>(false));
  EXPECT_EQ(state_of("g1"), "notice");
  EXPECT_EQ(counts().classified, 1u);
  // A receipt of another source does not count.
  exec("INSERT INTO receipts VALUES('other','sms:" + key_of("g2") + "','fp','j',0)");
  EXPECT_EQ(claim("g2"), Result<bool>(true));
}

TEST_F(SmsClaimsTest, OutcomesCountByTheirState) {
  struct Case {
    std::string state;
    std::optional<std::string> failure;
    SmsCounts after;
  };
  // The cases share one database, so each expected record is a running total. "ignored" raises
  // both classified (2 to 3) and skipped (0 to 1), while "private_or_other" raises only skipped. A
  // failure without a text still raises failed to 2 and clears the last failure.
  const Case cases[] = {
      {"code", {}, {0, 1, 0, 0, std::nullopt, 0}},
      {"notice", {}, {0, 2, 0, 0, std::nullopt, 0}},
      {"ignored", {}, {0, 3, 0, 0, std::nullopt, 1}},
      {"excluded", {}, {1, 3, 0, 0, std::nullopt, 1}},
      {"private_or_other", {}, {1, 3, 0, 0, std::nullopt, 2}},
      {"classification_failed", "短信分类超时", {1, 3, 0, 1, "短信分类超时", 2}},
      {"classification_failed", {}, {1, 3, 0, 2, std::nullopt, 2}},
      {"permission_changed", {}, {1, 3, 0, 2, std::nullopt, 2}},
      {"policy_changed", {}, {1, 3, 0, 2, std::nullopt, 2}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case needs its own guid, since a settled claim is not handed out a second time.
    const std::string guid = "g" + std::to_string(n++);
    ASSERT_EQ(claim(guid), Result<bool>(true));
    ASSERT_TRUE(finish(guid, c.state, c.failure));
    EXPECT_EQ(state_of(guid), c.state);
    EXPECT_EQ(counts(), c.after) << c.state;
  }
}

TEST_F(SmsClaimsTest, AnUncountedOutcomeStillWritesZeroCounters) {
  ASSERT_EQ(claim("g1"), Result<bool>(true));
  ASSERT_TRUE(finish("g1", "policy_changed"));
  EXPECT_EQ(query<std::string>("SELECT value FROM meta WHERE key='sms-counts:sms'"),
            R"({"excluded":0,"classified":0,"unsupported":0,"failed":0,"last_failure":null,"skipped":0})");
}

TEST_F(SmsClaimsTest, UnreadableCountersFailTheFinishAndKeepTheClaimOpen) {
  ASSERT_EQ(claim("g1"), Result<bool>(true));
  exec("INSERT INTO meta(key,value) VALUES('sms-counts:sms','not json')");
  // The counters have to be readable before the claim can settle. When they are not, the claim
  // stays open and can be finished later instead of settling uncounted.
  EXPECT_FALSE(finish("g1", "notice"));
  EXPECT_EQ(state_of("g1"), "claimed");
  exec("INSERT INTO receipts VALUES('sms','sms:" + key_of("g1") + "','fp','j',0)");
  // This tests the Result itself, so it expects an error. A plain "not handed out" would be a
  // Result holding false, which counts as success here.
  EXPECT_FALSE(claim("g1"));
  EXPECT_EQ(state_of("g1"), "claimed");
}

}  // namespace
}  // namespace vurn::storage::db_sms
