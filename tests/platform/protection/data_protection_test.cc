#include "platform/protection/data_protection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vurn::platform {
namespace {

using vurn::testing::mode_of;
using vurn::testing::read_file;
using vurn::testing::TempDir;

const std::string kUnavailable = "Credential protection unavailable; detail redacted";
const std::string kDamaged = "Protected credential is damaged: it is not in this system's protected form";

// The key file named, with what is wrong; never its content.
std::string key_refused(const std::string& dir, const std::string& what) {
  return "Credential protection key file at " + dir + "/protection.key " + what +
         "; credentials protected with it cannot be read";
}
std::string not_opened(const std::string& dir) {
  return "Credential protection key file at " + dir +
         "/protection.key does not open this credential: it was protected with another key, or its bytes are damaged";
}

class DataProtectionTest : public ::testing::Test {
 protected:
  TempDir root_;
  DataProtection protection_{root_ / "keys/vurn"};
};

TEST_F(DataProtectionTest, RoundTripsWithAKeyCreatedOnFirstUse) {
  auto blob = dpapi_protect(protection_, "secret text", ProtectionMode::protect, 1024);
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->find("secret text"), std::string::npos);
  EXPECT_EQ(mode_of(root_ / "keys/vurn"), 0700u);
  EXPECT_EQ(mode_of(root_ / "keys/vurn/protection.key"), 0600u);
  EXPECT_EQ(read_file(root_ / "keys/vurn/protection.key").size(), 32u);

  auto plain = dpapi_protect(protection_, *blob, ProtectionMode::unprotect, 1024);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "secret text");

  // A fresh nonce per write: the same text never gives the same blob.
  EXPECT_NE(*dpapi_protect(protection_, "secret text", ProtectionMode::protect, 1024), *blob);
  // Another instance over the same key directory reads it too.
  EXPECT_EQ(*DataProtection(root_ / "keys/vurn").unprotect(*blob), "secret text");
}

TEST_F(DataProtectionTest, RefusesTamperedDataAndOtherKeys) {
  const std::string blob = *protection_.protect("secret text", kProtectionDescription);
  const std::string key_dir = root_ / "keys/vurn";
  for (std::size_t i = 0; i < blob.size(); ++i) {
    std::string flipped = blob;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
    auto result = dpapi_protect(protection_, flipped, ProtectionMode::unprotect, 1024);
    ASSERT_FALSE(result) << "byte " << i;
    // A changed magic, or a description longer than the blob (its length's
    // high byte), make it no blob; any other byte fails the authentication,
    // which the key file is named for.
    EXPECT_EQ(result.error().message(), i <= 4 ? kDamaged : not_opened(key_dir)) << "byte " << i;
  }
  EXPECT_EQ(protection_.unprotect(blob.substr(0, blob.size() - 1)).error().message(), not_opened(key_dir));
  EXPECT_EQ(protection_.unprotect("VDP").error().message(), kDamaged);
  // Another key of its own (another XDG_DATA_HOME): a wrong key, not a missing one.
  DataProtection other(root_ / "other");
  ASSERT_TRUE(other.protect("other text", kProtectionDescription));
  auto foreign = dpapi_protect(other, blob, ProtectionMode::unprotect, 1024);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(), not_opened(root_ / "other"));
}

// The key's absence is told with its file's path (its folder missing, or
// only the file); nothing is created.
std::string key_missing(const std::string& dir) {
  return "Credential protection key file at " + dir + "/protection.key" +
         " is missing; credentials protected with it cannot be read";
}

TEST_F(DataProtectionTest, UnprotectingWithoutAKeyFailsAndCreatesNone) {
  const std::string blob = *DataProtection(root_ / "first").protect("secret", kProtectionDescription);
  for (const std::string& dir : {root_ / "keys/vurn", root_ / "first-moved"}) {
    DataProtection elsewhere(dir);
    auto result = dpapi_protect(elsewhere, blob, ProtectionMode::unprotect, 1024);
    ASSERT_FALSE(result) << dir;
    EXPECT_EQ(result.error().message(), key_missing(dir)) << dir;
    EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
  }
  std::filesystem::create_directory(root_ / "empty");
  EXPECT_EQ(DataProtection(root_ / "empty").unprotect(blob).error().message(), key_missing(root_ / "empty"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "empty/protection.key"));
  // The key removed after use.
  std::filesystem::remove(root_ / "first/protection.key");
  EXPECT_EQ(dpapi_protect(DataProtection(root_ / "first"), blob, ProtectionMode::unprotect, 1024).error().message(),
            key_missing(root_ / "first"));
  // Protecting still creates the key, and that key then unprotects.
  auto own = protection_.protect("x", kProtectionDescription);
  ASSERT_TRUE(own);
  EXPECT_EQ(*protection_.unprotect(*own), "x");
}

TEST_F(DataProtectionTest, SizeBoundsAndABrokenKey) {
  for (auto mode : {ProtectionMode::protect, ProtectionMode::unprotect}) {
    EXPECT_EQ(dpapi_protect(protection_, "", mode, 10).error().message(),
              "Invalid protected credential size");
    EXPECT_EQ(dpapi_protect(protection_, std::string(11, 'x'), mode, 10).error().message(),
              "Invalid protected credential size");
  }
  // The blob is larger than its input, so a tight bound refuses the result.
  EXPECT_EQ(dpapi_protect(protection_, "0123456789", ProtectionMode::protect, 10).error().message(),
            kUnavailable);

  // A damaged key (too short, too long) is named and kept as it is, in both
  // directions; nothing of its bytes is told.
  const std::string blob = *protection_.protect("x", kProtectionDescription);
  const std::string key_dir = root_ / "keys/vurn";
  for (const std::string& damaged : {std::string("short"), std::string(33, 'k'), std::string()}) {
    vurn::testing::write_file(root_ / "keys/vurn/protection.key", damaged);
    const std::string text = key_refused(key_dir, "is damaged (it must hold 32 bytes)");
    EXPECT_EQ(protection_.protect("x", kProtectionDescription).error().message(), text) << damaged.size();
    EXPECT_EQ(protection_.unprotect(blob).error().message(), text) << damaged.size();
    EXPECT_EQ(read_file(root_ / "keys/vurn/protection.key"), damaged);
  }
  // A key file that is not a private file cannot be read, and says why.
  std::filesystem::remove(root_ / "keys/vurn/protection.key");
  std::filesystem::create_symlink(root_ / "elsewhere", root_ / "keys/vurn/protection.key");
  const std::string linked = protection_.unprotect(blob).error().message();
  EXPECT_TRUE(linked.starts_with(key_refused(key_dir, "cannot be read (").substr(0, 60))) << linked;
}

}  // namespace
}  // namespace vurn::platform

namespace vurn::platform {
namespace {

TEST(DataProtectionLocationTest, UsesTheXdgDataHomeWhenAbsolute) {
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(DataProtection::for_current_user()->key_directory(), "/srv/data/vurn");
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(DataProtection::for_current_user()->key_directory(), "/home/someone/.local/share/vurn");
}

}  // namespace
}  // namespace vurn::platform
