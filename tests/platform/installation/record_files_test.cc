/*
 * Checks how the records under a data directory are read and written, and which launch paths are
 * accepted. Readers return a result around an optional, so an absent file is success without a
 * value, while an oversized or malformed one is an error. The fixture registers its data directory
 * as a private root before the tests touch it, and put() plants raw file content there without
 * going through the writers.
 */
#include "platform/installation/record_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/private_files/private_root.h"
#include "support/temp_dir.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::write_file;

class RecordFilesTest : public ::testing::Test {
 protected:
  // The data directory is a private root, as the service registers it.
  void SetUp() override {
    fs::create_directories(root_ / "data/control");
    ASSERT_TRUE(register_private_root(data()));
  }
  std::string data() const { return root_ / "data"; }
  // The file names carry their folder, as in control/launch.json, so the text lands in the control
  // folder made by SetUp.
  void put(std::string_view file, const std::string& text) {
    write_file(data() + "/" + std::string(file), text);
  }

  TempDir root_;
};

TEST_F(RecordFilesTest, AMissingRecordIsAbsentAlsoWithoutItsFolder) {
  auto launch = read_launch_spec(data());
  ASSERT_TRUE(launch);
  EXPECT_FALSE(launch->has_value());
  auto binding = read_binding(root_ / "never-created");
  ASSERT_TRUE(binding);
  EXPECT_FALSE(binding->has_value());
  // Looking for a record must not create its folder as a side effect.
  EXPECT_FALSE(fs::exists(root_ / "never-created"));
}

TEST_F(RecordFilesTest, EachFileIsReadWithinItsBoundAndParsedWithItsText) {
  put(kBindingFile, "{}");
  put(kPublicationFile, "[]");
  put(kPreparedFile, "{\"schema\":1}");
  put(kDevelopmentFile, "not json");
  EXPECT_EQ(read_binding(data()).error().message(), "Invalid Windows installation binding");
  EXPECT_EQ(read_publication(data()).error().message(), "Invalid Windows publication intent");
  EXPECT_EQ(read_prepared(data()).error().message(), "Invalid production data preparation marker");
  // This reader reports the text its caller passes in.
  EXPECT_EQ(read_development(data(), "Invalid VURN dataset marker").error().message(),
            "Invalid VURN dataset marker");

  // Padding keeps the record valid; only the size is wrong.
  const std::string spec = R"({"data_dir":"/d","resources":"/r","service_binary":"/s","installed":false})";
  // Spaces after the closing brace are valid JSON. They fill the file to exactly kLaunchSpecBound
  // bytes, which is still accepted; one more space below is refused.
  put(kLaunchSpecFile, spec + std::string(kLaunchSpecBound - spec.size(), ' '));
  EXPECT_TRUE(read_launch_spec(data()));
  put(kLaunchSpecFile, spec + std::string(kLaunchSpecBound - spec.size() + 1, ' '));
  EXPECT_EQ(read_launch_spec(data()).error().message(), "Private file exceeds its size bound");
}

TEST_F(RecordFilesTest, TheLaunchRecordWrittenByTheServiceReadsBackTheSame) {
  const model::LaunchSpec spec{data(), "/opt/res", "/opt/bin/vurn-service", "/opt/bin/vurn-desktop.exe",
                               false};
  auto text = encode_launch_spec(spec);
  ASSERT_TRUE(text);
  // The old content is no valid record, so replacing does not depend on parsing it.
  put(kLaunchSpecFile, "old content");
  ASSERT_TRUE(replace_launch_spec(data(), *text));
  auto back = read_launch_spec(data());
  ASSERT_TRUE(back && *back) << (back ? "" : back.error().message());
  EXPECT_EQ(**back, spec);
  EXPECT_EQ(read_file(data() + "/control/launch.json"), *text);

  model::LaunchSpec broken = spec;
  // 0xFF cannot occur in UTF-8, so the encoder returns an error instead of text.
  broken.service_binary = "/opt/\xFF";
  EXPECT_EQ(encode_launch_spec(broken).error().message(), "path contains invalid UTF-8 characters");
}

TEST_F(RecordFilesTest, DevelopmentMarkerIsWrittenCompactAndNeverOverAnUnreadFile) {
  model::Development marker{1, "S-1-22-1-1", "0f8fad5b-d9cb-469f-a165-70867728950e", data(), true, false};
  // nullopt says that no earlier file was seen, which is true here. The same call is refused
  // further down, because the marker exists by then.
  ASSERT_TRUE(write_development(data(), marker, std::nullopt));
  EXPECT_EQ(read_file(data() + "/control/windows-development.json"),
            R"({"schema":1,"user_sid":"S-1-22-1-1","dataset_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
            R"("data_dir":")" + data() + R"(","no_workers":true,"platform_ui":false})");
  EXPECT_EQ(write_development(data(), marker, std::nullopt).error().message(),
            "Private file changed externally; reload before saving");
}

TEST(LaunchPathsTest, PathRulesInTheirOrder) {
  struct Case {
    model::LaunchSpec spec;
    std::string error;
  };
  // A spec with two faults shows the order: /d/../e with a relative service binary is reported as
  // not absolute, and as not normalized once the binary is absolute. The client name is compared
  // with letter case, so .EXE fails, and a bare .exe has no name before the extension. A relative
  // client path gets the private path error instead of the launch one.
  const Case cases[] = {
      {{"/d", "/r", "/s", std::nullopt, false}, ""},
      {{"/d", "/r", "/s", "/g/vurn-desktop.exe", false}, ""},
      {{"d", "/r", "/s", std::nullopt, false}, "Launch paths must be absolute"},
      {{"/d", "/r", "", std::nullopt, false}, "Launch paths must be absolute"},
      {{"/d/../e", "/r", "s", std::nullopt, false}, "Launch paths must be absolute"},
      {{"/d/../e", "/r", "/s", std::nullopt, false}, "Private storage path must be normalized"},
      {{"/d", "/r", "/s", "/g/vurn-desktop.EXE", false}, "GUI must be an explicitly configured platform client"},
      // The desktop program of a package, which has no extension here.
      {{"/d", "/r", "/s", "/g/vurn-desktop", true}, ""},
      {{"/d", "/r", "/s", "/g/vurn-desktop2", false}, "GUI must be an explicitly configured platform client"},
      {{"/d", "/r", "/s", "/g/vurn", false}, "GUI must be an explicitly configured platform client"},
      {{"/d", "/r", "/s", "/g/.exe", false}, "GUI must be an explicitly configured platform client"},
      {{"/d", "/r", "/s", "g/app.exe", false}, "Private storage requires an absolute local drive path"},
  };
  for (const Case& c : cases) {
    auto ok = validate_launch_paths(c.spec);
    EXPECT_EQ(ok ? "" : ok.error().message(), c.error) << c.spec.data_dir << " " << c.spec.gui_app.value_or("-");
  }
}

}  // namespace
}  // namespace vurn::platform::installation
