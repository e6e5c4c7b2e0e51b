/*
 * Checks that a review scope key is the digest of a compact array of account, mailbox, uid
 * validity, date range, output language and uids. scope_run supplies a fixed run, and the tests
 * vary one part at a time to see whether the key moves.
 */
#include "domain/model/review_scope.h"

#include <gtest/gtest.h>

#include <vector>

#include "domain/operation/fingerprint.h"

namespace vurn::domain::model {
namespace {

ReviewRun scope_run(std::string mailbox = "INBOX") {
  ReviewRun run;
  run.account = "acct";
  run.mailbox = std::move(mailbox);
  run.uid_validity = 4294967295u;
  run.from = "2026-01-01";
  run.through = "2026-01-31";
  return run;
}

TEST(ReviewScopeKey, IsTheDigestOfTheCompactScopeArray) {
  const std::vector<std::uint32_t> uids{5, 3, 5, 1};
  // The uids are sorted and repeats dropped before hashing, so 5, 3, 5, 1 becomes [1,3,5]. The
  // unset language enters as "zh".
  EXPECT_EQ(review_scope_key(scope_run("inbox"), uids),
            operation::sha256_hex(R"(["acct","INBOX",4294967295,"2026-01-01","2026-01-31","zh",[1,3,5]])"));
  EXPECT_EQ(review_scope_key(scope_run(), {}),
            operation::sha256_hex(R"(["acct","INBOX",4294967295,"2026-01-01","2026-01-31","zh",[]])"));
}

TEST(ReviewScopeKey, SameAndDifferentScopes) {
  const std::vector<std::uint32_t> base{1, 3, 5};
  const std::string key = review_scope_key(scope_run(), base);
  // Identity and progress fields are no part of the scope, so changing them must leave the key
  // alone.
  ReviewRun other_fields = scope_run();
  other_fields.id = "another";
  other_fields.state = "completed";
  other_fields.attempt = "a";
  other_fields.total = 9;
  EXPECT_EQ(review_scope_key(other_fields, std::vector<std::uint32_t>{5, 3, 5, 1}), key);
  EXPECT_EQ(review_scope_key(scope_run("Inbox"), base), key);

  ReviewRun english = scope_run();
  english.output_language = "en";
  const struct {
    const char* name;
    ReviewRun run;
    std::vector<std::uint32_t> uids;
  } different[] = {
      {"language", english, base},
      {"one uid more", scope_run(), {1, 3, 5, 6}},
      {"blank around inbox", scope_run(" INBOX"), base},
      {"subfolder", scope_run("INBOX/Sub"), base},
  };
  for (const auto& c : different) EXPECT_NE(review_scope_key(c.run, c.uids), key) << c.name;
  // Case is folded for the inbox itself, not for its subfolders.
  EXPECT_NE(review_scope_key(scope_run("inbox/sub"), base), review_scope_key(scope_run("INBOX/Sub"), base));
}

}  // namespace
}  // namespace vurn::domain::model
