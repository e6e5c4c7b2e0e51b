#include "integrations/mail_protocol/capability_compat_stream.h"

#include <gtest/gtest.h>

#include "integrations/mail_protocol/fake_stream.h"
#include "integrations/mail_protocol/imap_connection.h"
#include "support/captured_log.h"

namespace vurn::integrations::mail_protocol {
namespace {

std::string read_all(CapabilityCompatStream& stream) {
  std::string out;
  char buffer[7];
  for (;;) {
    auto n = stream.read(std::span<char>(buffer, sizeof buffer));
    if (!n) break;
    out.append(buffer, *n);
  }
  return out;
}

void write(CapabilityCompatStream& stream, std::string_view text) {
  ASSERT_TRUE(stream.write(std::span<const char>(text.data(), text.size())));
}

TEST(CapabilityCompatStreamTest, CapabilityLinesLoseTheirTrailingSpaces) {
  struct Case {
    std::string in;
    std::string out;
    std::optional<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"* CAPABILITY IMAP4rev1 IDLE  \r\n", "* CAPABILITY IMAP4rev1 IDLE\r\n", "IMAP_CAPABILITY_COMPAT trailing_spaces=2"},
      {"* CAPABILITY    \r\n", "* CAPABILITY \r\n", "IMAP_CAPABILITY_COMPAT trailing_spaces=3"},
      {"* CAPABILITY IMAP4rev1\r\n", "* CAPABILITY IMAP4rev1\r\n", std::nullopt},
      {"* capability IMAP4rev1 IDLE  \r\n", "* capability IMAP4rev1 IDLE  \r\n", std::nullopt},
      {"a1 OK done  \r\n", "a1 OK done  \r\n", std::nullopt},
      {"* CAPABILITY IDLE  \n", "* CAPABILITY IDLE  \n", std::nullopt},
  };
  test::CapturedLog::get().take();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    test::FakeStream inner({c.in});
    CapabilityCompatStream stream(inner);
    write(stream, "a1 CAPABILITY\r\n");
    EXPECT_TRUE(stream.capability_mode());
    EXPECT_EQ(read_all(stream), c.out);
    auto lines = test::CapturedLog::get().take();
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1U);
      EXPECT_EQ(lines[0], std::string(kImapLogTarget) + " " + *c.logged);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(CapabilityCompatStreamTest, TheModeFollowsTheLastCommandLineWritten) {
  struct Case {
    std::vector<std::string> writes;
    bool mode;
  };
  const std::vector<Case> cases = {
      {{"a1 CAPABILITY\r\n"}, true},
      {{"a1 capability\r\n"}, true},
      {{"a1 CAP", "ABILITY\r\n"}, true},
      {{"a1 CAPABILITY\r\n", "a2 IDLE\r\n"}, false},
      {{"a1 EXAMINE \"CAPABILITY\"\r\n"}, false},
      {{"a1  CAPABILITY\r\n"}, false},  // the second space ends the capture before the word
      {{"a1 CAPABILITYX\r\n"}, false},
      {{"a1 CAPABILITY"}, false},  // not switched before the line ends
  };
  for (const auto& c : cases) {
    test::FakeStream inner;
    CapabilityCompatStream stream(inner);
    for (const auto& w : c.writes) write(stream, w);
    EXPECT_EQ(stream.capability_mode(), c.mode) << c.writes.back();
  }
}

TEST(CapabilityCompatStreamTest, OutsideTheModeBytesPassUnchanged) {
  test::FakeStream inner({"* CAPABILITY IDLE  \r\n"});
  CapabilityCompatStream stream(inner);
  write(stream, "a1 NOOP\r\n");
  EXPECT_EQ(read_all(stream), "* CAPABILITY IDLE  \r\n");
  EXPECT_EQ(inner.written, "a1 NOOP\r\n");
}

TEST(CapabilityCompatStreamTest, AnOverlongCapabilityLineFailsTheCommand) {
  std::string line = "* CAPABILITY " + std::string(70000, 'X') + "\r\na1 OK done\r\n";
  test::FakeStream inner({line});
  CapabilityCompatStream stream(inner);
  ImapConnection connection(stream);
  auto result = connection.run("CAPABILITY");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ImapErrorKind::io);
  EXPECT_LE(inner.served, kCapabilityLineLimit + 1);

  std::string fits = "* CAPABILITY " + std::string(kCapabilityLineLimit - 15, 'X') + "\r\na1 OK done\r\n";
  test::FakeStream inner2({fits});
  CapabilityCompatStream stream2(inner2);
  ImapConnection connection2(stream2);
  EXPECT_TRUE(connection2.run("CAPABILITY"));
}

}  // namespace
}  // namespace vurn::integrations::mail_protocol
