/*
 * Opens the core several times to check when a MiniMax key moves to the variable bound to its
 * endpoint. Opening performs the move, so each step sets the sources first, opens, and then reads
 * the credentials document. The core is closed between steps so that the next open starts from the
 * new content.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core_harness.h"
#include "domain/minimax/minimax_origin_secret_name.h"
#include "domain/minimax/minimax_site.h"
#include "storage/stores/credentials/provider_credential_kind.h"

namespace vurn::app::core {
namespace {

class MinimaxKeyMigrationTest : public testing::CoreHarness {
 protected:
  // A failed lookup yields the placeholder name, so the expectations fail instead of an empty
  // optional being read.
  static std::string cn_variable() {
    auto name = domain::minimax_origin_secret_name(domain::MINIMAX_CN_ENDPOINT);
    EXPECT_TRUE(name);
    return storage::db_credentials::provider_credential_kind(name.value_or("")).value_or("<none>");
  }
  std::optional<std::string> document(const std::string& variable) {
    return core_->environment()->document_value(variable);
  }
};

TEST_F(MinimaxKeyMigrationTest, OnlyDocumentKeysMoveAndAnExistingBindingStays) {
  const std::string bound = cn_variable();
  // A key given only by the launch environment stays where it is.
  ASSERT_TRUE(open_with({{"VURN_MINIMAX_CN_API_KEY", "launch-key"}}));
  EXPECT_FALSE(document(bound));
  close();

  env_.write_document("VURN_MINIMAX_CN_API_KEY=first-key\n");
  ASSERT_TRUE(open_with());
  EXPECT_EQ(document(bound), "first-key");
  close();

  // The slot changed meanwhile: the endpoint's own variable is kept.
  env_.write_document("VURN_MINIMAX_CN_API_KEY=second-key\n" + bound + "=first-key\n");
  // Both variables are filled here, so neither value may replace the other.
  ASSERT_TRUE(open_with());
  EXPECT_EQ(document(bound), "first-key");
  EXPECT_EQ(document("VURN_MINIMAX_CN_API_KEY"), "second-key");
}

}  // namespace
}  // namespace vurn::app::core
