/*
 * Checks which source open_environment_store takes a variable from when a plaintext document, a
 * protected document and launch variables compete. Each test gets its own temporary root, with the
 * protection key's place and the private data directory set up before any store is opened.
 */
#include "service/environment_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/private_files/private_file.h"
#include "platform/private_files/private_root.h"
#include "platform/protection/data_protection.h"
#include "storage/config/protected_env.h"
#include "support/temp_dir.h"

namespace vurn::service {
namespace {

namespace fs = std::filesystem;
using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::write_file;

constexpr std::string_view kLegacy =
    "Legacy plaintext environment requires an explicit Windows migration; nothing imported";

// The root is a member, so no document or key is carried from one test to the next.
class EnvironmentStoreTest : public ::testing::Test {
 protected:
  // The protection key of these tests lives in the temporary directory.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
    // The directory is created first, then registered; the protected document is later written
    // below it with write_private_file.
    fs::create_directories(data());
    // The data directory is a private root, as the service registers it.
    ASSERT_TRUE(platform::register_private_root(data()));
  }
  std::string data() const { return root_ / "data"; }

  TempDir root_;
};

TEST_F(EnvironmentStoreTest, APlaintextDocumentAloneIsRefusedAndLeftAsItIs) {
  write_file(data() + "/.env", "VURN_SUMMARY_API_KEY=sk-plain\n");
  auto store = open_environment_store(data(), {});
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), kLegacy);
  EXPECT_EQ(read_file(data() + "/.env"), "VURN_SUMMARY_API_KEY=sk-plain\n");
  // The refusal must not leave a half-done migration either: no protected document appears.
  EXPECT_FALSE(fs::exists(data() + "/.env.dpapi"));
}

TEST_F(EnvironmentStoreTest, TheProtectedDocumentWinsOverAPlaintextOneAndTheLaunchOverBoth) {
  auto protection = platform::DataProtection::for_current_user();
  ASSERT_TRUE(protection);
  auto bytes = storage::encode_protected_env(*protection,
                                             "VURN_SUMMARY_API_KEY=sk-protected\nVURN_API_PORT=1\n");
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(platform::write_private_file(data() + "/.env.dpapi", *bytes, std::nullopt));
  write_file(data() + "/.env", "VURN_SUMMARY_API_KEY=sk-plain\n");

  // The port is 1 in the protected document and 2 at launch, so 2 wins. The summary key stands in
  // both files, and the protected one's is kept.
  auto store = open_environment_store(data(), {{"VURN_API_PORT", "2"}, {"VURN_LOCAL_API_TOKEN", "t"}});
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ((*store)->get("VURN_SUMMARY_API_KEY"), "sk-protected");
  EXPECT_EQ((*store)->get("VURN_API_PORT"), "2");
  EXPECT_EQ((*store)->origin("VURN_LOCAL_API_TOKEN"), "process_env");
}

TEST_F(EnvironmentStoreTest, NeitherFileOpensEmpty) {
  // The directory does not exist yet; opening the store creates it.
  auto store = open_environment_store(data() + "/new", {});
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->get("VURN_SUMMARY_API_KEY"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(data() + "/new"));
}

}  // namespace
}  // namespace vurn::service
