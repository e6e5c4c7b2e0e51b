/*
 * Looks receipts up by source and key, and reads back the placeholder job that stands in once a
 * receipt's own job is gone. The rows are inserted by position as source, key, fingerprint, job id
 * and creation time.
 */
#include "storage/stores/receipts/receipt.h"

#include "storage/stores/history/pruning.h"
#include "support/service_connection_fixture.h"

#include <gtest/gtest.h>

namespace vurn::storage::db_receipts {
namespace {

using ReceiptTest = db_fixture::ServiceConnectionTest;

TEST_F(ReceiptTest, FindsReceiptBySourceAndKey) {
  exec("INSERT INTO receipts VALUES('s','k','fp','j',1)");
  auto found = find_receipt(db(), "s", "k");
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->fingerprint, "fp");
  EXPECT_EQ((*found)->job_id, "j");
  // The key exists under another source, so the lookup succeeds with an empty optional instead of
  // failing.
  EXPECT_EQ(find_receipt(db(), "other", "k"), Result<std::optional<Receipt>>(std::nullopt));
}

TEST_F(ReceiptTest, TombstoneGivesPlaceholderJob) {
  // Two receipts name the missing job, the later one inserted first. The placeholder still takes
  // its source and both times from the receipt of time 10.
  exec("INSERT INTO receipts VALUES('late','k2','fp','gone',20),('early','k1','fp','gone',10);"
       "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('live','s','queued',0,0,'{}');"
       "INSERT INTO receipts VALUES('s','k3','fp','live',5);");
  ASSERT_TRUE(tombstone_all_receipts(db()).has_value());
  auto job = receipt_tombstone(db(), "gone");
  ASSERT_TRUE(job.has_value()) << job.error().message();
  EXPECT_EQ(job->id, "gone");
  EXPECT_EQ(job->source_id, "early");
  EXPECT_EQ(job->created_at, 10);
  EXPECT_EQ(job->updated_at, 10);
  EXPECT_EQ(job->kind, "receipt");
  EXPECT_EQ(job->status, "cancelled");
  EXPECT_EQ(job->priority, "normal");
  EXPECT_TRUE(job->deleted && job->handled);
  EXPECT_FALSE(job->archived || job->caption_only);
  // An id without a tombstone is an error, not a placeholder.
  EXPECT_EQ(receipt_tombstone(db(), "none").error().message(), "Query returned no rows");
}

TEST_F(ReceiptTest, TableHasItsExactStatement) {
  // SQLite keeps the statement's text, so even a change of spacing or line breaks in it fails
  // here.
  EXPECT_EQ(texts("SELECT sql FROM sqlite_master WHERE name='receipt_tombstones'"),
            std::multiset<std::string>{"CREATE TABLE receipt_tombstones(\n        job_id TEXT PRIMARY KEY,source_id "
                                       "TEXT NOT NULL,created_at INTEGER NOT NULL,state TEXT NOT NULL)"});
}

}  // namespace
}  // namespace vurn::storage::db_receipts
