#include "platform/settings_panel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
  vurn::testing::write_file(program, "#!/bin/sh\nprintf '%s|' \"$@\" >\"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
  fs::permissions(program, fs::perms::owner_all);

  ASSERT_TRUE(open_settings_panel("camera", program));
  for (int i = 0; i < 100 && !fs::exists(program + ".args"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(vurn::testing::read_file(program + ".args"), "camera|");

  EXPECT_FALSE(open_settings_panel("camera", base + "/missing"));
  EXPECT_FALSE(open_settings_panel("camera", "relative/settings"));
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(open_settings_panel("camera", program));
  EXPECT_FALSE(open_settings_panel("camera", base));  // a folder
}

}  // namespace
}  // namespace vurn::platform
