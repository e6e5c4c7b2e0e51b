/*
 * Runs validate_automation_script against real files in a temporary directory and compares its
 * answer with the expected text. The fixture builds the files anew for each test, and its helpers
 * turn a path into a rule and a result into one string. Each test then walks a table of cases,
 * changing the path in one and the arguments and time limit in the other.
 */
#include "integrations/automation/script_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vurn::integrations::automation {
namespace {

namespace fs = std::filesystem;

class ScriptCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path root = dir_.path();
    std::ofstream(root / "run.sh") << "#!/bin/sh\n";
    fs::permissions(root / "run.sh", fs::perms::owner_all);
    std::ofstream(root / "notes.ps1") << "Write-Host hi\n";
    // Replaces the whole mode, so no execute bit remains whatever the umask gave.
    fs::permissions(root / "notes.ps1", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(root / "folder");
    fs::create_directory_symlink(root / "folder", root / "folder-link");
  }
  domain::model::AutomationRule rule(const std::string& executable) {
    domain::model::AutomationRule r;
    r.executable = executable;
    r.timeout_seconds = 30;
    return r;
  }
  // Folds success into "ok" so that a table can hold both outcomes as plain strings.
  std::string check(const domain::model::AutomationRule& r) {
    auto checked = validate_automation_script(r);
    return checked ? "ok" : checked.error().message();
  }
  std::string at(const char* name) { return (dir_.path() / name).string(); }

  vurn::testing::TempDir dir_;
};

TEST_F(ScriptCheckTest, PathsAreCheckedInOrder) {
  struct Case {
    std::string executable;
    std::string answer;
  };
  // A bare "run.sh" is refused although the directory holds that file; the link must give the same
  // answer as its target folder.
  const std::vector<Case> cases = {
      {"run.sh", kScriptPathRequiredText},
      {"", kScriptPathRequiredText},
      {at("missing.sh"), kScriptMissingText},
      {at("folder"), kScriptIsFolderText},
      {at("folder-link"), kScriptIsFolderText},
      {at("notes.ps1"), kScriptNotExecutableText},
      {at("run.sh"), "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(rule(c.executable)), c.answer) << c.executable;
}

TEST_F(ScriptCheckTest, ArgumentsAndTimeLimitHaveBounds) {
  struct Case {
    std::size_t args;
    std::size_t longest;
    std::uint64_t timeout;
    std::string answer;
  };
  // Both sides of each limit: 32 arguments pass and 33 fail, 4096 characters pass and 4097 fail, 1
  // and 120 seconds pass, 0 and 121 fail.
  const std::vector<Case> cases = {
      {32, 4096, 1, "ok"},
      {32, 4096, 120, "ok"},
      {33, 1, 30, kScriptArgumentsText},
      {1, 4097, 30, kScriptArgumentsText},
      {0, 0, 0, kScriptTimeoutText},
      {0, 0, 121, kScriptTimeoutText},
  };
  for (const Case& c : cases) {
    auto r = rule(at("run.sh"));
    r.args.assign(c.args, "a");
    // Only the last argument gets the tested length: {32, 4096} gives 31 times "a" and one of
    // 4096. With no arguments, back() would be undefined.
    if (c.args > 0) r.args.back() = std::string(c.longest, 'x');
    r.timeout_seconds = c.timeout;
    EXPECT_EQ(check(r), c.answer) << c.args << " " << c.longest << " " << c.timeout;
  }
}

}  // namespace
}  // namespace vurn::integrations::automation
