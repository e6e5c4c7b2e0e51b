/*
 * Checks the file-level rules a package must meet, from the spelling of a relative name to the
 * root folder, the single held file and the inventory of the whole tree. The tree tests build a
 * small package folder in a temporary directory, add one offending entry at a time and compare the
 * exact refusal. Holding a file yields a descriptor, and the identity, digest and content are then
 * taken from that descriptor rather than from the path. A last test covers the environment passed
 * to child processes.
 */
#include "platform/installation/package_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "domain/operation/fingerprint.h"
#include "support/temp_dir.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using vurn::testing::TempDir;
using vurn::testing::write_file;

template <class T>
std::string message(const Result<T>& r) {
  // Drops the value of a success, so tests that need the value look at the result itself.
  return r ? "ok" : r.error().message();
}

TEST(PackageFilesTest, RelativeNamesAreShortPlainAndNoDevices) {
  const std::string invalid = "Invalid package relative path";
  const std::string ambiguous = "Package path is ambiguous or escapes its root";
  std::string twelve = "a";
  // Starts at 1 because the first "a" is already there: eleven rounds give twelve parts in 23
  // bytes. The thirteen-part name is therefore refused for its depth, not for its length.
  for (int i = 1; i < 12; ++i) twelve += "/a";
  // Two refusals are told apart: empty, too long or too deep is "invalid", a bad part is
  // "ambiguous". Device names match without regard to case and with an extension, as in Con.json,
  // but only as whole words and in their numbered range: console, com0.txt and lpt10 pass.
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {std::string(240, 'a'), "ok"},
      {std::string(241, 'a'), invalid},
      {twelve, "ok"},
      {twelve + "/a", invalid},
      {"", invalid},
      {"Con.json", ambiguous},
      {"nul.txt", ambiguous},
      {"LPT9", ambiguous},
      {"com0.txt", "ok"},
      {"lpt10", "ok"},
      {"console", "ok"},
      {"a/./b", ambiguous},
      {"a/../b", ambiguous},
      {"a//b", ambiguous},
      {"/a", ambiguous},
      {"a/", ambiguous},
      {"name.", ambiguous},
      {"a\\b", ambiguous},
      {"a b", ambiguous},
      {"caf\xC3\xA9", ambiguous},
      {"resources/MODEL_LICENSES.md", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message(validate_package_relative_path(c.name)), c.error) << c.name;
  }
}

class PackageTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() + "/sub");
    write_file(root() + "/sub/file", "content");
  }
  // Canonical, because check_package_root refuses a root reached through a link, and the temporary
  // directory itself may lie behind one.
  std::string root() const { return fs::canonical(dir_.path()).string() + "/pkg"; }
  // A sibling of the root that set-up does not create; tests make it a link to the root or a
  // second name of a file.
  std::string outside() const { return fs::canonical(dir_.path()).string() + "/outside"; }

  TempDir dir_;
};

TEST_F(PackageTreeTest, TheRootIsAbsoluteCanonicalAndReachedWithoutLinks) {
  EXPECT_EQ(message(check_package_root(root())), "ok");
  EXPECT_EQ(message(check_package_root("pkg")), "Package root must be absolute");
  EXPECT_EQ(message(check_package_root(root() + "/missing")), "Package root unavailable");
  // The trailing slash names the same folder, but the path must be spelled exactly in its
  // canonical form.
  EXPECT_EQ(message(check_package_root(root() + "/")), "Package root must not follow aliases");
  fs::create_directory_symlink(root(), outside());
  EXPECT_EQ(message(check_package_root(outside())), "Package root must not follow aliases");
  fs::create_directories(outside() + "2");
  fs::create_directory_symlink(outside() + "2", root() + "/link");
  EXPECT_EQ(message(check_package_root(root() + "/link")), "Package root must not follow aliases");
}

TEST_F(PackageTreeTest, AHeldFileIsARegularFileWithOneLink) {
  auto held = hold_package_file(root(), "sub/file");
  ASSERT_TRUE(held) << held.error().message();
  auto identity = inspect_held_file(held->get());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->size, 7u);
  EXPECT_EQ(message(hash_held_file(held->get())), "ok");
  EXPECT_EQ(*hash_held_file(held->get()), domain::operation::sha256_hex("content"));
  // The same descriptor was hashed just before, yet the whole content is read, so the result does
  // not depend on where an earlier read ended. The bound is inclusive: 7 bytes pass a limit of 7,
  // and a limit of 6 gives an error, not a shortened text.
  EXPECT_EQ(*read_held_file(held->get(), 7), "content");
  EXPECT_EQ(message(read_held_file(held->get(), 6)), "Package metadata exceeds its bound");

  // A second name raises the link count to 2. The file could then be changed through a path
  // outside the package, so it is refused until that name is gone.
  fs::create_hard_link(root() + "/sub/file", outside());
  EXPECT_EQ(message(hold_package_file(root(), "sub/file")), "Unsafe package file identity");
  fs::remove(outside());

  fs::create_symlink(root() + "/sub/file", root() + "/link");
  EXPECT_EQ(message(hold_package_file(root(), "link")), "Package path type or alias is invalid");
  // Opening a FIFO for reading normally waits for a writer, and there is none here: the call has
  // to refuse it without blocking.
  ASSERT_EQ(::mkfifo((root() + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(message(hold_package_file(root(), "fifo")), "Package path type or alias is invalid");
  EXPECT_EQ(message(hold_package_file(root(), "sub")), "Package path type or alias is invalid");
  EXPECT_EQ(message(hold_package_file(root(), "missing")), "Package path unavailable");
  // The file is sound and the link stays inside the root; a link in a parent folder is enough for
  // refusal.
  fs::create_directory_symlink(root() + "/sub", root() + "/dirlink");
  EXPECT_EQ(message(hold_package_file(root(), "dirlink/file")), "Package path type or alias is invalid");
}

TEST_F(PackageTreeTest, AFileRewrittenInPlaceWithItsTimesRestoredHasAnotherIdentity) {
  auto held = hold_package_file(root(), "sub/file");
  ASSERT_TRUE(held);
  auto before = inspect_held_file(held->get());
  ASSERT_TRUE(before);
  struct stat st {};
  ASSERT_EQ(::stat((root() + "/sub/file").c_str(), &st), 0);
  write_file(root() + "/sub/file", "CONTENT");
  // Puts back the access and modification times after a rewrite of equal length. utimensat cannot
  // put back the inode's change time, so size and modification time agree below while the
  // identities must still differ.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() + "/sub/file").c_str(), times, 0), 0);
  auto after = inspect_held_file(held->get());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size, before->size);
  EXPECT_EQ(after->modified_ns, before->modified_ns);
  EXPECT_NE(*after, *before);
}

TEST_F(PackageTreeTest, TheInventoryIsEveryFileAndNoLinkOrDeepFolder) {
  fs::create_directories(root() + "/empty/deeper");
  auto inventory = enumerate_package_inventory(root());
  ASSERT_TRUE(inventory) << inventory.error().message();
  // Folders are not entries: empty/deeper is walked but does not appear.
  EXPECT_EQ(*inventory, PackageInventory{"sub/file"});

  std::string deep = root() + "/d";
  for (int i = 1; i < 12; ++i) deep += "/d";
  fs::create_directories(deep);  // 12 levels below the root: listed
  EXPECT_EQ(message(enumerate_package_inventory(root())), "ok");
  // The folder at level 12 is allowed, but a file in it has a name of 13 parts, so the name rule
  // refuses it. A folder at level 13 meets the nesting rule instead.
  write_file(deep + "/f", "x");
  EXPECT_EQ(message(enumerate_package_inventory(root())), "Invalid package relative path");
  fs::remove(deep + "/f");
  fs::create_directories(deep + "/d");
  EXPECT_EQ(message(enumerate_package_inventory(root())), "Package nesting exceeds its bound");
  fs::remove_all(root() + "/d");

  fs::create_symlink("sub/file", root() + "/link");
  EXPECT_EQ(message(enumerate_package_inventory(root())), "Package path type or alias is invalid");
  fs::remove(root() + "/link");
  fs::create_directory_symlink("sub", root() + "/dirlink");
  EXPECT_EQ(message(enumerate_package_inventory(root())), "Package path type or alias is invalid");
  fs::remove(root() + "/dirlink");
  write_file(root() + "/Con.json", "x");
  EXPECT_EQ(message(enumerate_package_inventory(root())), "Package path is ambiguous or escapes its root");
}

TEST(ChildEnvironmentTest, PassesOnlyTheListedNamesThatAreSetInTheirOrder) {
  const char* saved_home = std::getenv("HOME");
  // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
  // Afterwards the pointer only tells whether the variable was set.
  const std::string home = saved_home ? saved_home : "";
  const char* saved_trust = std::getenv("SSL_CERT_FILE");
  const std::string trust = saved_trust ? saved_trust : "";
  ::setenv("HOME", "/home/test", 1);
  ::setenv("SSL_CERT_FILE", "/etc/test-authority.pem", 1);
  ::setenv("VURN_SECRET_FOR_TEST", "x", 1);
  ::unsetenv("__CF_USER_TEXT_ENCODING");
  // Taken while the test's values are set, and checked only after the clean-up below, so a failed
  // assertion cannot skip that clean-up.
  const auto environment = restrict_child_environment();
  ::unsetenv("VURN_SECRET_FOR_TEST");
  if (saved_home) ::setenv("HOME", home.c_str(), 1);
  if (saved_trust) {
    ::setenv("SSL_CERT_FILE", trust.c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
  // Must stop the test here: front() on an empty vector is undefined.
  ASSERT_FALSE(environment.empty());
  EXPECT_EQ(environment.front(), "HOME=/home/test");
  // The trust store goes with the child, which verifies packages too.
  EXPECT_NE(std::find(environment.begin(), environment.end(), "SSL_CERT_FILE=/etc/test-authority.pem"),
            environment.end());
  for (const std::string& entry : environment) {
    // Cuts at the first '=', so "HOME=/home/test" gives HOME even if a value holds further equal
    // signs.
    const std::string name = entry.substr(0, entry.find('='));
    EXPECT_NE(name, "VURN_SECRET_FOR_TEST");
    EXPECT_NE(name, "__CF_USER_TEXT_ENCODING");
  }
}

}  // namespace
}  // namespace vurn::platform::installation
