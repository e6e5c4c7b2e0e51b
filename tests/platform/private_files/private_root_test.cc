/*
 * Checks how registered roots change the treatment of paths, and what is logged when a path is
 * refused. Registration resolves links above the root and remembers the result, and later calls
 * with the old spelling land in the resolved place; links at the root or below it stay refused.
 * Parent directories open to others are tightened inside a root and refused outside one. The
 * report tests compare captured log lines, so they empty the log before they start.
 */
#include "platform/private_files/private_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/private_files/private_entry.h"
#include "platform/log/log.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_refusal.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace vurn::platform {
namespace {

namespace fs = std::filesystem;
using vurn::testing::mode_of;
using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::write_file;

const std::string kIdentity = "Private path is a reparse point, hard link or unexpected file type";
const std::string kShared = "Private parent directory is not owner-only and lies outside private storage";

// A home directory moved to another disk: <t>/home is a link to <t>/disk/home.
class MovedHomeTest : public ::testing::Test {
 protected:
  // Only disk/home/u is created; the directories from .local down are missing until the first
  // write.
  void SetUp() override {
    fs::create_directories(root_ / "disk/home/u");
    fs::create_directory_symlink(root_ / "disk/home", root_ / "home");
  }

  // Must stay declared before data_ and real_, which are built from it.
  TempDir root_;
  // Two spellings of one directory: data_ goes through the home link, real_ through disk/ without
  // any link.
  const std::string data_ = root_ / "home/u/.local/share/vurn";
  const std::string real_ = root_ / "disk/home/u/.local/share/vurn";
};

TEST_F(MovedHomeTest, LinksAboveARootAreFollowedOnceAndNoneInsideIt) {
  // Unregistered, the link above is refused as every link is.
  EXPECT_EQ(write_private_file(data_ + "/config.toml", "a", std::nullopt).error().message(), kIdentity);

  // Registration returns the resolved path although the root directory does not exist yet.
  auto real = register_private_root(data_);
  ASSERT_TRUE(real) << real.error().message();
  EXPECT_EQ(*real, real_);
  ASSERT_TRUE(write_private_file(data_ + "/control/fence", "a", std::nullopt));
  EXPECT_EQ(read_file(real_ + "/control/fence"), "a");
  EXPECT_EQ(mode_of(real_), 0700u);
  EXPECT_EQ(mode_of(real_ + "/control/fence"), 0600u);
  EXPECT_EQ(read_private_file_in(data_ + "/control/fence", 10)->value(), "a");
  auto dir = PrivateDirectory::open(data_ + "/control");
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->path().text(), real_ + "/control");
  // The directory above the root opens too, to look at the root itself.
  auto above = PrivateDirectory::open(root_ / "home/u/.local/share");
  // The path given lies outside the root and still contains the home link, yet it opens.
  ASSERT_TRUE(above) << above.error().message();
  auto entry = inspect_private_entry(*above, "vurn");
  // Both layers are tested: the call succeeded, and an entry of that name exists.
  ASSERT_TRUE(entry && *entry);
  EXPECT_TRUE(check_private_file_identity((*entry)->get(), true));

  // Inside the root nothing is followed.
  fs::create_directory(root_ / "elsewhere");
  // A link below the root, leading to an existing directory of the same user; the write must fail
  // without creating anything at its target.
  fs::create_directory_symlink(root_ / "elsewhere", real_ + "/linked");
  EXPECT_EQ(write_private_file(data_ + "/linked/f", "a", std::nullopt).error().message(), kIdentity);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere/f"));

  // Resolved once: moving the link afterwards changes nothing.
  fs::remove(root_ / "home");
  // The home link now leads to a tree without the root in it. Resolving again would give another
  // path, so getting real_ back shows that the first result is kept.
  fs::create_directories(root_ / "other/u");
  fs::create_directory_symlink(root_ / "other", root_ / "home");
  EXPECT_EQ(*register_private_root(data_), real_);
  EXPECT_EQ(read_private_file_in(data_ + "/control/fence", 10)->value(), "a");
}

TEST_F(MovedHomeTest, ARootThatIsItselfALinkIsRefused) {
  fs::create_directories(root_ / "disk/vurn");
  fs::create_directory_symlink(root_ / "disk/vurn", root_ / "home/u/alias");
  // Registering succeeds even though the last name is a link; the refusal comes with the first
  // write, because only links above the root are followed.
  ASSERT_TRUE(register_private_root(root_ / "home/u/alias"));
  EXPECT_EQ(write_private_file(root_ / "home/u/alias/f", "a", std::nullopt).error().message(), kIdentity);
  EXPECT_FALSE(fs::exists(root_ / "disk/vurn/f"));
}

TEST(PrivateRootTest, RegistrationRefusesWhatIsNoPrivatePath) {
  EXPECT_EQ(register_private_root("relative/vurn").error().message(),
            "Private storage requires an absolute local drive path");
  // "/" is an absolute path but cannot be a root: everything on the system would then count as
  // private storage.
  EXPECT_EQ(register_private_root("/").error().message(), "A drive root cannot be used as private storage");
}

// An existing parent directory is made owner-only only inside a private
// root; elsewhere it is refused, never changed.
TEST(PrivateParentTest, ExistingParentsOutsideRootsAreNeverChanged) {
  // Each row describes the parent before the call and the mode expected after it. The 0755
  // directory appears twice, outside and inside a root: refused and left at 0755 in one, tightened
  // to 0700 in the other.
  const struct {
    const char* what;
    bool exists;
    unsigned mode;
    bool in_root;
    std::string error;  // empty: written
    unsigned mode_after;
  } cases[] = {
      {"shared sticky directory", true, 01777, false, kShared, 01777},
      {"group-readable directory", true, 0755, false, kShared, 0755},
      {"owner-only directory", true, 0700, false, "", 0700},
      {"missing directory", false, 0, false, "", 0700},
      {"group-readable directory in a root", true, 0755, true, "", 0700},
  };
  for (const auto& c : cases) {
    TempDir root;
    const std::string parent = root / "parent";
    if (c.exists) {
      fs::create_directory(parent);
      // The mode is set separately because the umask cuts the one a new directory gets.
      ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
    }
    if (c.in_root) {
      ASSERT_TRUE(register_private_root(root.path().string()));
    }
    // Writing a file and opening a log follow the same parent rule. Where the parent is missing,
    // the write creates it with 0700 and the log then finds it owner-only.
    auto written = write_private_file(parent + "/f", "v", std::nullopt);
    auto log = open_private_log_file(parent + "/service.log");
    if (c.error.empty()) {
      EXPECT_TRUE(written) << c.what << ": " << written.error().message();
      EXPECT_TRUE(log) << c.what << ": " << log.error().message();
      EXPECT_EQ(read_file(parent + "/f"), "v") << c.what;
    } else {
      ASSERT_FALSE(written) << c.what;
      EXPECT_EQ(written.error().message(), c.error) << c.what;
      ASSERT_FALSE(log) << c.what;
      EXPECT_EQ(log.error().message(), c.error) << c.what;
      EXPECT_FALSE(fs::exists(parent + "/f")) << c.what;
      EXPECT_FALSE(fs::exists(parent + "/service.log")) << c.what;
    }
    // Checked for refused rows too, since a refusal must not alter the directory.
    EXPECT_EQ(mode_of(parent), c.mode_after) << c.what;
  }
}

class RefusalReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops lines captured from earlier tests, so that the comparisons see only this test's
    // reports.
    test::CapturedLog::get().take();
    // The root is not registered here, which lets a later chmod of data/ lead to a shared-parent
    // refusal.
    ASSERT_TRUE(create_private_directory(root_ / "data"));
    write_file(root_ / "data/f", "secret content");
  }

  TempDir root_;
};

TEST_F(RefusalReportTest, EachRefusalIsReportedOnceWithoutContent) {
  const std::string prefix =
      "WARN vurn_desktop_lib::platform::private_file PRIVATE_STORAGE_REFUSED; reason=";
  ASSERT_EQ(::symlink((root_ / "data/f").c_str(), (root_ / "data/link").c_str()), 0);
  // The write and the read below hit the same link, and each gives a line of its own.
  EXPECT_FALSE(write_private_file(root_ / "data/link", "new", std::string("secret content")));
  EXPECT_FALSE(read_private_file_in(root_ / "data/link", 100));
  auto dir = PrivateDirectory::open(root_ / "data");
  ASSERT_TRUE(dir);
  // The control character and the quote make the name unsupported. In the log they appear as \x01
  // and \x22, so a name cannot break out of the quoted path.
  EXPECT_FALSE(dir->write("a\x01\"b", "new", std::nullopt));
  // Failures that are no refusal are not reported.
  EXPECT_FALSE(remove_private_file(root_ / "none/f", "x"));
  EXPECT_FALSE(write_private_file(root_ / "data/f", "new", std::string("stale")));
  ::chmod((root_ / "data").c_str(), 0755);
  // Has to come last: with data/ at 0755 outside any root, the earlier calls would be refused for
  // the parent instead.
  EXPECT_FALSE(write_private_file(root_ / "data/g", "new", std::nullopt));

  // Six calls fail above but only four lines are expected: the missing parent and the stale
  // content are ordinary failures.
  const std::vector<std::string> expected = {
      prefix + "link_or_unexpected_type path=\"" + (root_ / "data/link") + "\"",
      prefix + "link_or_unexpected_type path=\"" + (root_ / "data/link") + "\"",
      prefix + "unsupported_name path=\"" + (root_ / "data/a\\x01\\x22b") + "\"",
      prefix + "shared_parent path=\"" + (root_ / "data/g") + "\"",
  };
  const std::vector<std::string> lines = test::CapturedLog::get().take_with_levels();
  EXPECT_EQ(lines, expected);
  // The file's content contains "secret", so this would catch a report that quoted it.
  for (const std::string& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos);
}

// A refusal is told by the reason it was made with: the same words in an
// error made elsewhere are no refusal.
TEST_F(RefusalReportTest, ARefusalIsToldByItsReasonNotItsText) {
  // The first report gets an error rebuilt from the text alone, which carries no reason and gives
  // no line; only the one for "/b" appears.
  const Error refused = private_refusal(PrivateRefusal::not_normalized);
  report_private_refusal(Error(refused.message()), "/a");
  report_private_refusal(refused, "/b");
  EXPECT_EQ(refused.message(), "Private storage path must be normalized");
  EXPECT_EQ(test::CapturedLog::get().take_with_levels(),
            std::vector<std::string>{"WARN vurn_desktop_lib::platform::private_file PRIVATE_STORAGE_REFUSED; "
                                     "reason=not_normalized path=\"/b\""});
}

}  // namespace
}  // namespace vurn::platform
