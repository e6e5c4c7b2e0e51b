/*
 * Checks the signal built for a report: which inputs are hashed into its ids, and which project
 * name is used when the given label cannot be.
 */
#include "domain/agent/report_signal.h"

#include <gtest/gtest.h>

#include "domain/operation/fingerprint.h"

namespace vurn::domain::agent {
namespace {

using operation::sha256_hex;

TEST(ReportSignalTest, DigestsTheProjectTheClientAndTheEvent) {
  const model::Signal signal = report_signal(Client::cursor, "shop", "mcp:vurn_speak:k", 42);
  EXPECT_EQ(signal.client, Client::cursor);
  EXPECT_EQ(signal.kind, Kind::report);
  EXPECT_EQ(signal.project, "shop");
  EXPECT_EQ(signal.project_id, sha256_hex("shop"));
  // The session is the digest of the client's display name, so reports from the same client share
  // one session whatever their project or event.
  EXPECT_EQ(signal.session, sha256_hex("Cursor"));
  EXPECT_EQ(signal.event_id, sha256_hex("mcp:vurn_speak:k"));
  EXPECT_EQ(signal.occurred_at, 42);
  EXPECT_FALSE(signal.turn);
  EXPECT_FALSE(signal.terminal);

  // No label, or one that is no label, falls back to the client's name.
  for (std::optional<std::string_view> project : {std::optional<std::string_view>(), std::optional<std::string_view>("/home/u"),
                                                  std::optional<std::string_view>("  ")}) {
    const model::Signal fallback = report_signal(Client::mcp, project, "e", 0);
    EXPECT_EQ(fallback.project, "MCP");
    EXPECT_EQ(fallback.project_id, sha256_hex("MCP"));
  }
  // The app's own client gives a test signal instead of a report.
  EXPECT_EQ(report_signal(Client::vurn, std::nullopt, "e", 0).kind, Kind::test);
}

}  // namespace
}  // namespace vurn::domain::agent
