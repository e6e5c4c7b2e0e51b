/*
 * Exercises write_shell_metadata, which replaces a file only while its content still equals what
 * the caller captured; nullopt stands for an absent file. The first test walks through the
 * agreements and conflicts between disk and capture and checks that no extra file stays behind.
 * The second covers the file mode, links and folders. The last starts a separate writer process,
 * kills it after a varying delay and inspects the file it leaves.
 */
#include "platform/installation/shell_metadata.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::write_file;

// The iterator leaves out "." and "..", so a count of 1 means the target file alone.
std::size_t entries_in(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(ShellMetadataTest, ReplacesOnlyWhatTheCallerCaptured) {
  TempDir root;
  const std::string path = root / "mcp.json";
  const std::optional<std::string> none;
  struct Case {
    const char* name;
    std::optional<std::string> on_disk;
    std::optional<std::string> captured;
    std::string content;
    Result<void> expected;
    std::optional<std::string> after;  // nothing: the file is absent
  };
  // One byte past the bound, the smallest size that must be refused.
  const std::string big(kShellMetadataBound + 1, 'x');
  // The last row holds "old" on disk and a huge capture. The two differ, yet the size text is
  // expected and not the "changed" text, so the size of the capture is judged before the
  // comparison.
  const std::vector<Case> cases = {
      {"created", none, none, "new", Result<void>(), std::string("new")},
      {"replaced", std::string("old"), std::string("old"), "new", Result<void>(), std::string("new")},
      {"changed meanwhile", std::string("theirs"), std::string("old"), "new",
       fail(std::string(kShellMetadataChangedText)), std::string("theirs")},
      {"appeared meanwhile", std::string("theirs"), none, "new", fail(std::string(kShellMetadataChangedText)),
       std::string("theirs")},
      {"disappeared", none, std::string("old"), "new", fail(std::string(kShellMetadataDisappearedText)), none},
      {"new content too large", std::string("old"), std::string("old"), big,
       fail(std::string(kShellMetadataTooLargeText)), std::string("old")},
      {"captured too large", std::string("old"), big, "new", fail(std::string(kShellMetadataTooLargeText)),
       std::string("old")},
  };
  for (const Case& c : cases) {
    // Each row starts with the path free; fs::remove does not fail when nothing is there.
    fs::remove(path);
    if (c.on_disk) write_file(path, *c.on_disk);
    EXPECT_EQ(write_shell_metadata(path, c.content, c.captured), c.expected) << c.name;
    if (c.after) EXPECT_EQ(read_file(path), *c.after) << c.name;
    else EXPECT_FALSE(fs::exists(path)) << c.name;
    EXPECT_EQ(entries_in(root.path()), c.after ? 1u : 0u) << c.name << ": a temporary file was left";
  }
}

TEST(ShellMetadataTest, KeepsTheModeAndRefusesLinksAndForeignFolders) {
  TempDir root;
  const std::string path = root / "config.json";
  write_file(path, "old");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(write_shell_metadata(path, "new", std::string("old")));
  // The mode was set to 0644 before the write and must survive it. st_mode also carries the file
  // type, so the mask keeps only the permission bits.
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  write_file(root / "target.json", "old");
  // The captured text equals the target's content, so the link alone explains the refusal, and the
  // target must stay as it was.
  fs::create_symlink(root / "target.json", root / "link.json");
  EXPECT_FALSE(write_shell_metadata(root / "link.json", "new", std::string("old")));
  EXPECT_EQ(read_file(root / "target.json"), "old");

  fs::create_directories(root.path() / "real");
  fs::create_symlink(root.path() / "real", root.path() / "linked");
  // A folder that is itself a link and a bare file name without any folder are refused with the
  // same text.
  EXPECT_EQ(write_shell_metadata(root / "linked/x.json", "new", std::nullopt),
            Result<void>(fail(std::string(kShellMetadataParentText))));
  EXPECT_EQ(write_shell_metadata("x.json", "new", std::nullopt),
            Result<void>(fail(std::string(kShellMetadataParentText))));

  // A folder that everybody may write to is refused. The mode is set by chmod, which the umask
  // does not reduce.
  fs::create_directories(root.path() / "shared");
  ::chmod((root.path() / "shared").c_str(), 0777);
  EXPECT_FALSE(write_shell_metadata(root / "shared/x.json", "new", std::nullopt));
  EXPECT_FALSE(fs::exists(root.path() / "shared/x.json"));
}

// Returns the child's process id, or -1 when fork fails. The size text is built before the fork,
// so the child does nothing but exec. If exec fails, _exit ends the child with 127 without running
// the parent's exit handlers or flushing its copied buffers.
pid_t start_writer(const std::string& dir, std::size_t bytes) {
  const std::string size = std::to_string(bytes);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(VURN_PRIVATE_WRITE_LOOP, VURN_PRIVATE_WRITE_LOOP, "shell", dir.c_str(), size.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// A writer killed at any moment leaves the old or the new bytes whole.
TEST(ShellMetadataTest, AWriterKilledMidwayLeavesOneWholeContent) {
  TempDir root;
  const std::size_t bytes = kShellMetadataBound;
  const std::string path = root / "shell.json";
  // A fixed seed gives the same series of delays in each run.
  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    // Every round starts from a file full of 'a', so the result is judged against a known old
    // content.
    write_file(path, std::string(bytes, 'a'));
    const pid_t writer = start_writer(root.path().string(), bytes);
    ASSERT_GT(writer, 0);
    // The remainder is 0 to 19999, so the wait lasts 2000 to 21999 microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    // Death by signal proves that the writer was still running when killed. A writer whose exec
    // failed and that exited with 127 by then is caught here too.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;
    const std::string content = read_file(path);
    ASSERT_EQ(content.size(), bytes) << "round " << round;
    EXPECT_TRUE(content == std::string(bytes, 'a') || content == std::string(bytes, 'b')) << "round " << round;
  }
}

}  // namespace
}  // namespace vurn::platform::installation
