/*
 * Checks starting a settings program and finding one in PATH, using small shell scripts in
 * temporary folders in place of a real settings application. One test launches a script and reads
 * back the arguments it recorded; the other passes PATH strings straight to the lookup.
 */
#include "platform/settings_panel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace vurn::platform {
namespace {

namespace fs = std::filesystem;

TEST(SettingsPanelTest, TheSettingsProgramStartsAtThePanelOrTheOpeningFails) {
  vurn::testing::TempDir dir;
  const std::string base = fs::canonical(dir.path()).string();
  const std::string program = base + "/settings";
  // The script writes under a temporary name and renames the file, so "$0.args" is complete as
  // soon as it exists. The bar after each argument makes an extra one visible: "camera" alone
  // gives "camera|".
  vurn::testing::write_file(program, "#!/bin/sh\nprintf '%s|' \"$@\" >\"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
  fs::permissions(program, fs::perms::owner_all);

  ASSERT_TRUE(open_settings_panel("camera", program));
  // The program runs alongside the test, so its output is polled for up to 100 x 50 ms, about 5
  // seconds.
  for (int i = 0; i < 100 && !fs::exists(program + ".args"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(vurn::testing::read_file(program + ".args"), "camera|");

  EXPECT_FALSE(open_settings_panel("camera", base + "/missing"));
  EXPECT_FALSE(open_settings_panel("camera", "relative/settings"));
  // The file still exists; just the execute permission is gone.
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(open_settings_panel("camera", program));
  EXPECT_FALSE(open_settings_panel("camera", base));  // a folder
}

// The program is looked up in PATH's absolute folders, in order; an entry
// that is not an executable file of that name is passed over.
TEST(SettingsPanelTest, TheSettingsProgramIsTheFirstExecutableOfItsNameInPath) {
  vurn::testing::TempDir dir;
  const std::string base = fs::canonical(dir.path()).string();
  for (const char* folder : {"/plain", "/runs", "/other", "/folder/gnome-control-center"}) fs::create_directories(base + folder);
  vurn::testing::write_file(base + "/plain/gnome-control-center", "#!/bin/sh\n");
  fs::permissions(base + "/plain/gnome-control-center", fs::perms::owner_read | fs::perms::owner_write);
  // The empty entry puts an executable in base itself, which becomes the current folder below.
  for (const char* folder : {"/runs", "/other", ""}) {
    vurn::testing::write_file(base + folder + "/gnome-control-center", "#!/bin/sh\n");
    fs::permissions(base + folder + "/gnome-control-center", fs::perms::owner_all);
  }
  const std::string runs = base + "/runs/gnome-control-center";
  struct Case {
    std::string path;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {base + "/missing:" + base + "/plain:" + base + "/folder", std::nullopt},
      {base + "/plain:" + base + "/runs:" + base + "/other", runs},
      {base + "/runs/::" + base + "/other", runs},
      // Relative and empty entries would find it in the current folder.
      {"runs:.::" + base + "/missing", std::nullopt},
  };
  const fs::path was = fs::current_path();
  fs::current_path(base);
  // EXPECT lets the loop finish after a mismatch, so the process-wide current folder is still
  // restored.
  for (const Case& c : cases) EXPECT_EQ(find_settings_program(c.path), c.found) << c.path;
  fs::current_path(was);
}

}  // namespace
}  // namespace vurn::platform
