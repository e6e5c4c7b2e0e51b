/*
 * Pins the exact text of the installation contract and the members that depend on the role passed
 * in.
 */
#include "domain/installation_contract.h"

#include <gtest/gtest.h>

#include "domain/json/text_writer.h"

namespace vurn::domain {
namespace {

TEST(InstallationContractTest, IsWrittenCompactWithSortedKeys) {
  EXPECT_EQ(json::to_text(installation_contract("service")),
            R"({"build_id":"v0.1.0-beta.4","contract":1,"desktop":false,"installation_contract":0,)"
            R"("package_version":"0.1.0-beta.4","product":"VURN","role":"service","standalone":true})");
  // The desktop member is true for "client" but false for "cli" and "service", while role repeats
  // the argument.
  const json::Value cli = installation_contract("cli");
  EXPECT_EQ(*cli.find("role"), json::Value("cli"));
  EXPECT_EQ(*cli.find("desktop"), json::Value(false));
  EXPECT_EQ(*installation_contract("client").find("desktop"), json::Value(true));
}

}  // namespace
}  // namespace vurn::domain
