/*
 * Checks the client, kind and route enums in both directions, from accepted text to value and from
 * value to written name. The loops cast integers to enumerators, so they rely on values that run
 * from 0 without gaps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/agent/client.h"
#include "domain/agent/kind.h"
#include "domain/agent/route.h"

namespace vurn::domain::agent {
namespace {

// E is deduced from the argument, which works only if the table functions return exactly this span
// type.
template <class E>
std::vector<std::string> texts_of(std::span<const EnumText<E>> table) {
  std::vector<std::string> out;
  for (const auto& t : table) out.emplace_back(t.text);
  return out;
}

TEST(AgentEnumsTest, AcceptedTextsInErrorOrder) {
  // Vector equality fixes the order as well as the content. The client table has nine texts for
  // eight clients, because open_code can also be read as "opencode".
  EXPECT_EQ(texts_of(client_texts()),
            (std::vector<std::string>{"claude", "codex", "cursor", "mcp", "open_code", "opencode",
                                      "gemini", "copilot", "vurn"}));
  EXPECT_EQ(texts_of(kind_texts()),
            (std::vector<std::string>{"started", "permission", "answered", "input", "finished",
                                      "cancelled", "failed", "ended", "report", "test"}));
  EXPECT_EQ(texts_of(route_texts()),
            (std::vector<std::string>{"normal", "captions", "quiet", "permissions"}));
}

TEST(AgentEnumsTest, EveryValueReadsBackFromItsWrittenName) {
  // The bound names the last enumerator, so a client added after it goes untested until the bound
  // moves; the same holds for the loops below.
  for (int i = 0; i <= static_cast<int>(Client::vurn); ++i) {
    auto c = static_cast<Client>(i);
    EXPECT_EQ(read_client(client_name(c)), c) << i;
  }
  for (int i = 0; i <= static_cast<int>(Kind::test); ++i) {
    auto k = static_cast<Kind>(i);
    EXPECT_EQ(read_kind(kind_name(k)), k) << i;
  }
  for (int i = 0; i <= static_cast<int>(Route::permissions); ++i) {
    auto r = static_cast<Route>(i);
    EXPECT_EQ(read_route(route_name(r)), r) << i;
  }
}

TEST(AgentEnumsTest, OpencodeReadsAsOpenCodeAndWritesCanonically) {
  ASSERT_EQ(read_client("opencode"), Client::open_code);
  EXPECT_EQ(client_name(Client::open_code), "open_code");
}

TEST(AgentEnumsTest, UnknownOrMiscasedTextsAreRefused) {
  for (const char* text : {"", "Claude", "open-code", "claude ", "gemini_cli"}) {
    EXPECT_FALSE(read_client(text)) << text;
  }
  EXPECT_FALSE(read_kind("Finished"));
  // "permission" is a kind, while the route is spelled "permissions", so the near match must fail.
  EXPECT_FALSE(read_route("permission"));
}

TEST(AgentEnumsTest, DisplayNames) {
  const std::vector<std::pair<Client, std::string>> cases{
      {Client::claude, "Claude Code"}, {Client::codex, "Codex"},
      {Client::cursor, "Cursor"},      {Client::mcp, "MCP"},
      {Client::open_code, "OpenCode"}, {Client::gemini, "Gemini CLI"},
      {Client::copilot, "Copilot CLI"}, {Client::vurn, "VURN"},
  };
  for (const auto& [client, name] : cases) EXPECT_EQ(client_display_name(client), name);
}

}  // namespace
}  // namespace vurn::domain::agent
