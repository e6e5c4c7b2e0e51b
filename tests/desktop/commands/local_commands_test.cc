// The link rules of the local commands and the line a failed page operation
// logs.

#include <gtest/gtest.h>

#include <string>

#include "desktop/commands/local_commands.h"
#include "desktop/page_host.h"
#include "support/captured_log.h"

namespace vurn::desktop::commands {
namespace {

TEST(CheckedLinkTest, OpensTheSerialisedFormOfWebAndMailLinks) {
  struct Case {
    std::string_view given;
    std::string_view opened;
  };
  const Case cases[] = {
      {"HTTPS://Example.COM", "https://example.com/"},
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"http://example.com:80/x?q=1#f", "http://example.com/x?q=1#f"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {std::string_view(kMinimaxKeyConsoleUrl), std::string_view(kMinimaxKeyConsoleUrl)},
  };
  for (const Case& c : cases) {
    auto link = checked_link(c.given);
    ASSERT_TRUE(link.has_value()) << c.given << ": " << link.error().message();
    EXPECT_EQ(*link, c.opened);
  }
}

TEST(CheckedLinkTest, RefusesOtherLinks) {
  struct Case {
    std::string given;
    std::string_view error;
  };
  const Case cases[] = {
      {"ftp://example.com/file", kLinkNotAllowedError},
      {"javascript:alert(1)", kLinkNotAllowedError},
      {"file:///etc/passwd", kLinkNotAllowedError},
      {"https://user:secret@example.com/", kLinkNotAllowedError},
      {"https://user@example.com/", kLinkNotAllowedError},
      // The parser would drop these; the text as given still refuses them.
      {"https://example.com/\n", kLinkNotAllowedError},
      {"https://exa\tmple.com/", kLinkNotAllowedError},
      {"https://example.com/\xC2\x85", kLinkNotAllowedError},
      {"example.com/path", kInvalidLinkError},
      {"", kInvalidLinkError},
      {"https://", kInvalidLinkError},
  };
  for (const Case& c : cases) {
    auto link = checked_link(c.given);
    ASSERT_FALSE(link.has_value()) << c.given << " gave " << *link;
    EXPECT_EQ(link.error().message(), c.error) << c.given;
  }
}

TEST(OperationFailureTest, LogsOnlyKnownNamesAndCategories) {
  struct Case {
    std::string operation;
    std::string_view category;
    std::string line;
  };
  const Case cases[] = {
      {"save-settings_2", "network",
       "UI_OPERATION_FAILED operation=save-settings_2 category=network; detail=redacted"},
      {std::string(64, 'a'), "timeout",
       "UI_OPERATION_FAILED operation=" + std::string(64, 'a') +
           " category=timeout; detail=redacted"},
      {std::string(65, 'a'), "Network",
       "UI_OPERATION_FAILED operation=unknown category=unknown; detail=redacted"},
      {"a.b", "", "UI_OPERATION_FAILED operation=unknown category=unknown; detail=redacted"},
      {"", "authentication", "UI_OPERATION_FAILED operation= category=authentication; detail=redacted"},
      {"x\ny", "protocol\n",
       "UI_OPERATION_FAILED operation=unknown category=unknown; detail=redacted"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(operation_failure_message(c.operation, c.category), c.line);
  }
}

TEST(OperationFailureTest, WritesOneWarningUnderTheActionsTarget) {
  auto& log = test::CapturedLog::get();
  log.take();
  report_operation_failure(std::string(65, 'x'), "Network");
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "vurn_desktop_lib::app::actions UI_OPERATION_FAILED operation=unknown "
            "category=unknown; detail=redacted");
}

// Records the addresses it is asked to open.
class RecordingHost : public PageHost {
 public:
  void emit_changed(const domain::json::Value&) override {}
  std::optional<WindowQuery> main_window() override { return std::nullopt; }
  Result<void> open_uri(const std::string& uri) override {
    opened.push_back(uri);
    if (refuse) return fail("no handler");
    return {};
  }
  std::string choose_script_dialog(const std::string&) override { return R"({"path":null})"; }
  void exit(int) override {}
  std::vector<std::string> opened;
  bool refuse = false;
};

TEST(LocalOpenTest, OpensCheckedLinksAndFolderAddresses) {
  RecordingHost host;
  ASSERT_TRUE(open_link(&host, "HTTPS://Example.COM/a b").has_value());
  EXPECT_EQ(open_link(&host, "ftp://example.com/").error().message(), kLinkNotAllowedError);
  ASSERT_TRUE(open_folder(&host, logs_folder("/data/my vurn")).has_value());
  EXPECT_EQ(host.opened, (std::vector<std::string>{"https://example.com/a%20b",
                                                    "file:///data/my%20vurn/logs"}));

  host.refuse = true;
  EXPECT_EQ(open_link(&host, "https://example.com/").error().message(), kBrowserOpenError);
  EXPECT_EQ(open_folder(&host, "/data").error().message(), kFolderOpenError);
  EXPECT_EQ(open_link(nullptr, "https://example.com/").error().message(), kBrowserOpenError);
}

TEST(LocalOpenTest, FolderAddressesEncodeWhatAPathMayNotHold) {
  EXPECT_EQ(file_uri("/data/vurn"), "file:///data/vurn");
  EXPECT_EQ(file_uri("/data/a#b?c%d"), "file:///data/a%23b%3Fc%25d");
  EXPECT_EQ(file_uri("/数据"), "file:///%E6%95%B0%E6%8D%AE");
  EXPECT_EQ(logs_folder("/data/vurn"), std::filesystem::path("/data/vurn/logs"));
  EXPECT_EQ(config_folder("/data/vurn"), std::filesystem::path("/data/vurn"));
}

}  // namespace
}  // namespace vurn::desktop::commands
