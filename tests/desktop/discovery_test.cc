/*
 * Checks the printed role object and the rules by which an override directory is accepted as the
 * dataset. The second test takes one private directory through its states in order: no marker, an
 * oversized marker, then real development ownership.
 */
#include "desktop/discovery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "domain/json/text_writer.h"
#include "platform/installation/development_ownership.h"
#include "platform/private_files/private_file.h"
#include "support/temp_dir.h"

namespace vurn::desktop {
namespace {

namespace fs = std::filesystem;
using vurn::testing::TempDir;

TEST(DiscoveryTest, TheRoleObjectHasItsTenMembersInKeyOrder) {
  EXPECT_EQ(domain::json::to_text(print_runtime_role()),
            R"({"build_id":"v0.1.0-beta.4","contract":1,"desktop":true,"frontend_embedded":true,)"
            R"("identifier":"com.telvaro.vurn.release.client","installation_contract":0,)"
            R"("package_version":"0.1.0-beta.4","product":"VURN","role":"client","standalone":true})");
}

TEST(DiscoveryTest, AnOverrideNeedsABindingOrTheDevelopmentMarker) {
  TempDir root;
  const std::string data = root / "data";
  ASSERT_TRUE(platform::create_private_directory(data));
  // The directory exists and is private, but nothing says whose it is.
  EXPECT_EQ(discover_gui_connection(data), Result<std::string>(fail(std::string(kNoOwnedDatasetText))));
  EXPECT_FALSE(discover_gui_connection(std::string("relative/data")));

  ASSERT_TRUE(platform::create_private_directory(data + "/control"));
  ASSERT_TRUE(platform::write_private_file(data + "/control/windows-development.json", std::string(8193, ' '),
                                           std::nullopt));
  // A marker that is there but too large must not pass for a missing one, hence the check for
  // another message.
  auto too_large = discover_gui_connection(data);
  ASSERT_FALSE(too_large);
  EXPECT_NE(too_large.error().message(), kNoOwnedDatasetText);

  // The bad marker goes first, so that ownership is created afresh.
  fs::remove(data + "/control/windows-development.json");
  ASSERT_TRUE(platform::installation::create_development_ownership(data));
  EXPECT_EQ(discover_gui_connection(data), Result<std::string>(fs::canonical(data).string()));
}

}  // namespace
}  // namespace vurn::desktop
