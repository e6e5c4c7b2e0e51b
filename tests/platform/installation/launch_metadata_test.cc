/*
 * Follows the launch record of a dataset from file to command line. record writes a LaunchSpec as
 * control/launch.json, and read_launch_metadata reads it back and checks its shape, its paths and
 * the dataset it names. service_arguments turns a spec into arguments, and service_command adds
 * the program, working folder and environment once the binary's role is accepted. Tests that read
 * a record first set up a dataset through the fixture, which also leaves the development marker in
 * it.
 */
#include "platform/installation/launch_metadata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "domain/installation_contract.h"
#include "platform/installation/development_ownership.h"
#include "platform/installation/execution_ownership.h"
#include "platform/installation/record_files.h"
#include "support/fresh_home.h"
#include "support/package_fixture.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using domain::installation::LaunchSpec;
using vurn::testing::FreshHome;
using vurn::testing::write_file;

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

class LaunchMetadataTest : public ::testing::Test {
 protected:
  // A development dataset that ran once with `spec` recorded.
  std::string dataset(const std::string& name) {
    const std::string dir = user_.outside(name);
    // Resolving sets up the dataset and its marker on first use; the fixture does not create them
    // itself. The && chain stops at the first failure, so the marker is looked at only once the
    // path has resolved.
    auto resolved = resolve_development_dataset(dir);
    EXPECT_TRUE(resolved && *resolved == dir && *check_dataset_marker(dir));
    EXPECT_EQ(*resolve_development_dataset(dir), dir);  // the marker is kept
    return dir;
  }
  // Only paths are filled in: neither the resources nor the binary is created, so a test that
  // needs the binary on disk writes it itself. The values fill the struct by position and depend
  // on the order of its members.
  LaunchSpec spec_for(const std::string& dir) const {
    return {dir, user_.outside("resources"), user_.outside("bin/vurn-service"), std::nullopt, false};
  }
  // The text comes from launch_spec_text, so the reader is tried on the form the domain code
  // produces and not on a hand-written one.
  void record(const std::string& dir, const LaunchSpec& spec) {
    write_file(dir + "/control/launch.json", domain::installation::launch_spec_text(spec));
    fs::permissions(dir + "/control/launch.json", fs::perms::owner_read | fs::perms::owner_write);
  }

  FreshHome user_;
};

TEST_F(LaunchMetadataTest, TheRecordMustBelongToItsDataset) {
  const std::string first = dataset("first");
  EXPECT_EQ(error_of(read_launch_metadata(first)), "No explicit launch configuration; supply --resources");

  LaunchSpec spec = spec_for(first);
  spec.gui_app = user_.outside("bin/vurn-desktop");
  record(first, spec);
  auto read = read_launch_metadata(first);
  ASSERT_TRUE(read) << error_of(read);
  EXPECT_EQ(*read, spec);

  const std::string second = dataset("second");
  // Copied byte for byte, the record still names the first dataset, which is how the reader can
  // tell that it is in the wrong place. copy_file creates no folders, so control must already
  // exist in the second dataset.
  fs::copy_file(first + "/control/launch.json", second + "/control/launch.json");
  EXPECT_EQ(error_of(read_launch_metadata(second)), "Windows launch metadata differs from its dataset");

  write_file(second + "/control/launch.json", "{\"data_dir\":1}");
  EXPECT_EQ(error_of(read_launch_metadata(second)), "Invalid launch metadata");
  // The path leads to the second dataset, whose record is still the broken one. Getting the path
  // message shows that the spelling is judged before the record.
  EXPECT_EQ(error_of(read_launch_metadata(user_.outside("first/../second"))),
            "Private storage path must be normalized");
}

TEST_F(LaunchMetadataTest, PathRulesOfTheRecord) {
  const std::string dir = dataset("data");
  const std::string gui_refused = "GUI must be an explicitly configured platform client";
  struct Case {
    std::string resources;
    std::optional<std::string> gui;
    std::string error;
  };
  // A GUI program is accepted under the exact file name vurn-desktop or with the ending .exe. Both
  // are case-sensitive, and a file named just .exe does not qualify.
  const Case cases[] = {
      {"/r", std::nullopt, "ok"},
      {"r", std::nullopt, "Launch paths must be absolute"},
      {"/r", "/bin/vurn-desktop", "ok"},
      {"/r", "/bin/client.exe", "ok"},
      {"/r", "/bin/VURN-DESKTOP", gui_refused},
      {"/r", "/bin/client.EXE", gui_refused},
      {"/r", "/bin/vurn-desktop2", gui_refused},
      {"/r", "/bin/.exe", gui_refused},
  };
  for (const Case& c : cases) {
    LaunchSpec spec = spec_for(dir);
    spec.resources = c.resources;
    spec.gui_app = c.gui;
    // The record is rewritten for each case, so a result depends on the spec of that case alone.
    record(dir, spec);
    EXPECT_EQ(error_of(read_launch_metadata(dir)), c.error) << c.resources << " " << c.gui.value_or("-");
  }
}

TEST_F(LaunchMetadataTest, TheCommandRunsTheCheckedServiceWithThePassThroughEnvironment) {
  LaunchSpec spec = spec_for("/data");
  EXPECT_EQ(service_arguments(spec),
            (std::vector<std::string>{"--data-dir", "/data", "--resources", spec.resources, "--background"}));
  spec.gui_app = "/bin/vurn-desktop";
  // The GUI path goes after the fixed part: --background keeps index 4, where it was the last of
  // five arguments, and the path ends the list.
  EXPECT_EQ(service_arguments(spec).back(), "/bin/vurn-desktop");
  EXPECT_EQ(service_arguments(spec)[4], "--background");

  fs::create_directories(user_.outside("bin"));
  // The role file is tried in three states on one binary: absent, for another role, and right. The
  // binary exists in all three, so the first two refusals are about the role data.
  vurn::testing::write_stand_in(spec.service_binary);
  EXPECT_EQ(error_of(service_command(spec)),
            "Runtime role metadata unavailable; build the independent Windows artifacts first");
  vurn::testing::write_role_file(spec.service_binary, domain::installation_contract("cli"));
  EXPECT_EQ(error_of(service_command(spec)),
            "Executable role/build differs from this Service; legacy executors cannot be clients");
  vurn::testing::write_role_file(spec.service_binary, domain::installation_contract("service"));

  // One variable that must be held back and one that must pass through.
  user_.set("VURN_TEST_SECRET", "x");
  user_.set("LANG", "C.UTF-8");
  auto command = service_command(spec);
  ASSERT_TRUE(command) << error_of(command);
  EXPECT_EQ(command->program, spec.service_binary);
  EXPECT_EQ(command->arguments, service_arguments(spec));
  EXPECT_EQ(command->working_directory, user_.outside("bin"));
  EXPECT_EQ(command->output_fd, -1);
  bool has_lang = false;
  for (const std::string& entry : command->environment) {
    EXPECT_FALSE(entry.starts_with("VURN_")) << entry;
    has_lang = has_lang || entry == "LANG=C.UTF-8";
  }
  EXPECT_TRUE(has_lang);
  // The check is by position, so a HOME that is present but not first fails here.
  EXPECT_EQ(command->environment.front(), "HOME=" + user_.home());
}

TEST(DefaultServiceBinaryTest, IsTheServiceBesideTheRunningProgram) {
  auto binary = default_service_binary();
  ASSERT_TRUE(binary);
  // The path is derived from the running program; the test does not require a binary to exist
  // there.
  EXPECT_EQ(fs::path(*binary).filename(), "vurn-service");
  EXPECT_EQ(fs::path(*binary).parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace vurn::platform::installation
