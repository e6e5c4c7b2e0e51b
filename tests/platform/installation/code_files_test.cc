/*
 * Checks that code files and shell metadata are deleted only when what is on disk equals what was
 * recorded earlier. Code files are compared by size and digest, metadata by its full text. Each
 * refusal is followed by a look at the file to show that it stayed, and removing something already
 * absent counts as success, so a removal can be repeated.
 */
#include "platform/installation/code_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "domain/operation/fingerprint.h"
#include "support/installation_test.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using vurn::testing::InstallationTest;
using vurn::testing::message;
using vurn::testing::read_file;
using vurn::testing::write_file;

class CodeFilesTest : public InstallationTest {
 protected:
  // Rewrites the same path on each call, which resets the file between cases. The mode is set to
  // owner read and write explicitly, so it does not depend on the umask.
  std::string file(const std::string& content) const {
    const std::string path = base() + "/code";
    write_file(path, content);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }
};

TEST_F(CodeFilesTest, ACodeFileIsRemovedOnlyWhileItMatchesItsProof) {
  const std::string content = "program bytes";
  const CodeRemovalProof proof{domain::operation::sha256_hex(content), content.size()};
  // "program bytez" has the same 13 bytes in length as the recorded content, so only the digest
  // can catch it; the 14-byte variant is caught by size. In the last two cases the file itself is
  // unchanged and the proof is out of range, by a digest of three characters or by one byte above
  // the bound.
  const struct {
    const char* name;
    std::string on_disk;
    CodeRemovalProof proof;
    std::string error;
  } cases[] = {
      {"last byte changed", "program bytez", proof, "Code digest changed; not removed"},
      {"one byte longer", content + "!", proof, "Code file size changed; not removed"},
      {"short digest", content, {"abc", proof.bytes}, "Code removal proof exceeds its bound"},
      {"size above 512 MiB", content, {proof.sha256, kCodeFileBound + 1}, "Code removal proof exceeds its bound"},
  };
  for (const auto& c : cases) {
    const std::string path = file(c.on_disk);
    EXPECT_EQ(message(remove_code_file(path, c.proof)), c.error) << c.name;
    EXPECT_EQ(read_file(path), c.on_disk) << c.name;
  }
  const std::string path = file(content);
  ASSERT_TRUE(remove_code_file(path, proof));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(remove_code_file(path, proof)) << "already gone";
}

TEST_F(CodeFilesTest, AFileHeldByAnotherOpenerOrReachedThroughALinkIsLeftAlone) {
  const std::string content = "program bytes";
  const CodeRemovalProof proof{domain::operation::sha256_hex(content), content.size()};
  const std::string path = file(content);
  const int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file description, so this one conflicts with the remover's
  // own open even though both are in the same process.
  ASSERT_EQ(::flock(held, LOCK_SH), 0);
  EXPECT_EQ(message(remove_code_file(path, proof)), "Cannot open private file; access, type or sharing conflict");
  ::close(held);
  EXPECT_TRUE(fs::exists(path));
  fs::create_symlink(path, base() + "/link");
  // The lock is already released and the target still matches the proof, so the link is what
  // causes the refusal.
  EXPECT_FALSE(remove_code_file(base() + "/link", proof));
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(CodeFilesTest, ShellMetadataIsReadAndRemovedOnlyAsCaptured) {
  // There are two levels to check: the outer result tells whether reading worked, and the inner
  // optional is empty when there is nothing to read.
  auto missing = read_shell_metadata(base() + "/absent/VURN.desktop", 100);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_FALSE(*missing) << "a folder that does not exist reads as nothing";
  EXPECT_TRUE(remove_shell_metadata(base() + "/absent/VURN.desktop", "x"));

  const std::string path = file("[Desktop Entry]\n");
  auto read = read_shell_metadata(path, 100);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->value_or(""), "[Desktop Entry]\n");
  // The text is 16 bytes long, so a bound of 4 yields an error and not a shortened text.
  EXPECT_EQ(message(read_shell_metadata(path, 4)), "Private file exceeds its size bound");
  // The expected text begins with exactly what is on disk, so agreement on a common prefix is not
  // enough for removal.
  EXPECT_EQ(message(remove_shell_metadata(path, "[Desktop Entry]\nExec=x\n")), "Shell metadata changed; not removed");
  EXPECT_TRUE(fs::exists(path));
  ASSERT_TRUE(remove_shell_metadata(path, "[Desktop Entry]\n"));
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace vurn::platform::installation
