// A sealed file copied out of a package is proven against the inventory:
// exact size and SHA-256, owner-only, executable only when asked, and never
// over an existing file.

#include "platform/installation/helper_copy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "domain/operation/fingerprint.h"
#include "support/temp_dir.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;

std::string outcome(const Result<void>& r) { return r ? "ok" : r.error().message(); }

TEST(HelperCopyTest, ACopyIsProvenAgainstItsSealedSizeAndDigest) {
  vurn::testing::TempDir dir;
  const std::string root = fs::canonical(dir.path()).string() + "/package";
  const std::string helpers = fs::canonical(dir.path()).string() + "/helpers";
  fs::create_directories(root);
  fs::create_directories(helpers);
  fs::permissions(dir.path(), fs::perms::owner_all);
  const std::string program = "#!/bin/sh\nexit 0\n";
  vurn::testing::write_file(root + "/vurn", program);
  // Taken from the original bytes and kept unchanged below, while the package file is rewritten
  // with other content.
  const domain::installation::Entry sealed{domain::operation::sha256_hex(program), std::uint64_t{program.size()}};

  ASSERT_EQ(outcome(stage_sealed_copy(root, "vurn", helpers + "/vurn", sealed, true)), "ok");
  EXPECT_EQ(vurn::testing::read_file(helpers + "/vurn"), program);
  struct stat st {};
  ASSERT_EQ(::stat((helpers + "/vurn").c_str(), &st), 0);
  // The mask leaves only the permission bits: 0700 when an executable is asked for, and 0600
  // further down when it is not.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Never over a file already there.
  EXPECT_EQ(outcome(stage_sealed_copy(root, "vurn", helpers + "/vurn", sealed, true)),
            "Cannot stage private uninstall helper");

  // The sealed program is 17 bytes. The first case also has 17 and differs in one digit, the
  // second has 10, and both end in a digest mismatch; the third has 18 and gets its own error for
  // the extra byte.
  struct Case {
    const char* content;
    const char* error;
  };
  const Case cases[] = {
      {"#!/bin/sh\nexit 1\n", "Uninstall helper digest differs from sealed code"},  // same size
      {"#!/bin/sh\n", "Uninstall helper digest differs from sealed code"},          // shorter
      {"#!/bin/sh\nexit 0\n\n", "Uninstall helper grew during copy"},
  };
  int n = 0;
  for (const Case& c : cases) {
    vurn::testing::write_file(root + "/vurn", c.content);
    // Each case needs a new destination, because an existing one is refused with a different text
    // before the content matters.
    const std::string to = helpers + "/changed" + std::to_string(n++);
    EXPECT_EQ(outcome(stage_sealed_copy(root, "vurn", to, sealed, false)), c.error) << c.content;
  }
  // The refused copy is still at its destination, with owner-only permissions. The presence of the
  // file therefore proves nothing; only the returned result does.
  ASSERT_EQ(::stat((helpers + "/changed0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An absent source gives the same text as an occupied destination, so a caller cannot tell the
  // two apart by message.
  EXPECT_EQ(outcome(stage_sealed_copy(root, "missing", helpers + "/missing", sealed, false)),
            "Cannot stage private uninstall helper");
}

}  // namespace
}  // namespace vurn::platform::installation
