// The MCP server's line transport and envelope, driven through real files
// with a stand-in service.

#include "mcp/server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "fake_service.h"

namespace vurn::mcp {
namespace {

// A line that could not be parsed has no id to echo, so the answer carries a null id. Tests
// compare whole lines, so the sorted member order and the lack of spaces matter here.
constexpr std::string_view kParseError = R"({"error":{"code":-32700,"message":"Invalid JSON-RPC payload"},"id":null,"jsonrpc":"2.0"})";

// GoogleTest builds a new fixture for each test, so recorded calls and the UUID counter start
// afresh. Within one test, serve_input replaces lines_ on each run, while service_.calls keeps
// growing.
class ServerTest : public ::testing::Test {
 protected:
  // Serves `input`; the outcome ("ok" or the error) and the written lines.
  std::string serve_input(const std::string& input) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    // The write left the position at the end of the file; without rewinding, serve would meet end
    // of input at once.
    std::rewind(in);
    // Output is read only after serve returns, and both streams are closed below, so serve must
    // leave them open.
    auto outcome = serve("/data", service_.environment(), in, out);
    std::rewind(out);
    lines_.clear();
    std::string line;
    // c is an int so that EOF stays distinct from a 0xff byte.
    for (int c; (c = std::fgetc(out)) != EOF;) {
      if (c == '\n') {
        lines_.push_back(line);
        line.clear();
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    // Text left over here never got its newline, which a client reading by lines would wait for.
    EXPECT_TRUE(line.empty()) << "unterminated output";
    std::fclose(in);
    std::fclose(out);
    return outcome ? "ok" : outcome.error().message();
  }

  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& call : service_.calls) out.push_back(call.method);
    return out;
  }

  testing::FakeService service_;
  std::vector<std::string> lines_;
};

TEST_F(ServerTest, AnswersAreCompactSortedAndInInputOrder) {
  // Thirteen input lines give eight answers. The two blank lines, the ping without an id, the
  // notification and the array are passed over in silence. The last line has no newline and is
  // still answered.
  EXPECT_EQ(serve_input("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n"
                        "   \n"
                        "\n"
                        "{\"id\":\"a\",\"method\":\"ping\"}\r\n"
                        "{\"id\":null,\"method\":\"ping\"}\n"
                        "{\"method\":\"ping\"}\n"
                        "{\"method\":\"notifications/initialized\"}\n"
                        "[{\"id\":1,\"method\":\"ping\"}]\n"
                        "{\"id\":2,\"method\":\"resources/list\"}\n"
                        "{\"id\":3}\n"
                        "{\"id\":4,\"method\":5}\n"
                        "not json\n"
                        "{\"id\":5,\"method\":\"ping\"}"),
            "ok");
  ASSERT_EQ(lines_.size(), 8u);
  EXPECT_EQ(lines_[0], R"({"id":7,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(lines_[0].size(), 36u);
  EXPECT_EQ(lines_[1], R"({"id":"a","jsonrpc":"2.0","result":{}})");
  // An explicit null id counts as an id and is answered, unlike a missing one.
  EXPECT_EQ(lines_[2], R"({"id":null,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(lines_[3], R"({"error":{"code":-32601,"message":"Unsupported MCP method: resources/list"},"id":2,"jsonrpc":"2.0"})");
  // A missing method and a method that is not a string both read as an empty name in the message.
  EXPECT_EQ(lines_[4], R"({"error":{"code":-32601,"message":"Unsupported MCP method: "},"id":3,"jsonrpc":"2.0"})");
  EXPECT_EQ(lines_[5], R"({"error":{"code":-32601,"message":"Unsupported MCP method: "},"id":4,"jsonrpc":"2.0"})");
  EXPECT_EQ(lines_[6], kParseError);
  EXPECT_EQ(lines_[7], R"({"id":5,"jsonrpc":"2.0","result":{}})");
  EXPECT_TRUE(service_.calls.empty());
}

TEST_F(ServerTest, ALineOverOneMebibyteIsAParseErrorAndTheNextIsRead) {
  std::string exact = R"({"id":1,"method":"ping","pad":")";
  // The opening text is 31 characters and the closing quote and brace are 2, so kMaxLine - 33
  // letters bring the line exactly to the limit.
  exact += std::string(kMaxLine - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kMaxLine);
  // A short line of spaces is skipped silently, so an error for this one can only come from its
  // length.
  const std::string over = std::string(kMaxLine + 1, ' ');
  // The line at the limit ends in \r\n, which shows that the carriage return does not count
  // towards it. The final overlong line has no newline and must still get its error.
  EXPECT_EQ(serve_input(over + "\n" + exact + "\r\n" + "{\"id\":7,\"method\":\"ping\"}\n" + over), "ok");
  EXPECT_EQ(lines_, (std::vector<std::string>{std::string(kParseError), R"({"id":1,"jsonrpc":"2.0","result":{}})",
                                              R"({"id":7,"jsonrpc":"2.0","result":{}})", std::string(kParseError)}));
}

TEST_F(ServerTest, InitializeOffersOneVersionAndNamesTheClient) {
  // The client asks for a different protocol version than the one offered; the answer does not
  // echo the request.
  EXPECT_EQ(serve_input(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{"x":1}}})"),
            "ok");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)"
            R"("serverInfo":{"name":"vurn-desktop","version":"0.1.0-beta.4"}}})");

  // Names match by substring and without regard to case. When both words occur, as in
  // "claude-codex", codex wins. A missing name or one that is not a string falls back to mcp.
  const std::vector<std::pair<std::string, Client>> names = {
      {R"({"name":"Claude Code"})", Client::claude}, {R"({"name":"OpenAI CODEX cli"})", Client::codex},
      {R"({"name":"claude-codex"})", Client::codex}, {R"({"name":"cursor-vscode"})", Client::cursor},
      {R"({"name":"inspector"})", Client::mcp},      {R"({"name":7})", Client::mcp},
      {R"({})", Client::mcp},
  };
  for (const auto& [info, client] : names) {
    auto message = json::parse(R"({"method":"initialize","params":{"clientInfo":)" + info + "}}");
    EXPECT_EQ(detect_client(*message), client) << info;
  }
}

TEST_F(ServerTest, TheClientOfTheLastInitializeSpeaks) {
  service_.answers.emplace("agent.receive", json::Value(json::Object{{"accepted", true}}));
  // The initialize message has no id, so it gets no answer, yet it still sets the client for the
  // call after it.
  EXPECT_EQ(serve_input(R"({"method":"initialize","params":{"clientInfo":{"name":"codex-mcp-client"}}})"
                        "\n"
                        R"({"id":1,"method":"tools/call","params":{"name":"vurn_speak","arguments":{"text":"hi"}}})"),
            "ok");
  ASSERT_EQ(lines_.size(), 1u);
  ASSERT_EQ(methods(), std::vector<std::string>{"agent.receive"});
  EXPECT_EQ(*service_.calls[0].params.find("signal")->find("client"), json::Value("codex"));
  EXPECT_EQ(service_.calls[0].data_dir, "/data");
}

TEST_F(ServerTest, PermissionsAreFetchedOnlyForGatedTools) {
  EXPECT_EQ(serve_input(R"({"id":1,"method":"tools/list"})"
                        "\n"
                        R"({"method":"tools/list"})"
                        "\n"
                        R"({"id":2,"method":"tools/call","params":{"name":"vurn_list_reminders"}})"
                        "\n"
                        R"({"id":3,"method":"tools/call","params":{"name":"vurn_speak","arguments":{}}})"
                        "\n"
                        R"({"id":4,"method":"ping"})"),
            "ok");
  // The service refuses: only vurn_speak is offered, and the server goes on.
  EXPECT_EQ(methods(), (std::vector<std::string>{"agent.permissions", "agent.permissions", "agent.permissions"}));
  // Three fetches come from the two lists and the reminders call. The list without an id fetches
  // too, although it is never answered; vurn_speak and ping fetch nothing.
  EXPECT_EQ(service_.calls[0].params, json::Value(json::Object{}));
  EXPECT_FALSE(service_.calls[0].request_key);
  ASSERT_EQ(lines_.size(), 4u);
  auto list = json::parse(lines_[0]);
  const json::Array& tools = list->find("result")->find("tools")->as_array();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(*tools[0].find("name"), json::Value("vurn_speak"));
  EXPECT_NE(lines_[1].find("Tool unavailable."), std::string::npos);
  EXPECT_NE(lines_[2].find("text is required"), std::string::npos);
}

TEST_F(ServerTest, ALineThatIsNotUtf8IsAParseErrorAndTheNextIsRead) {
  // A stray byte, a cut sequence, an over-long form and a surrogate, inside
  // a string and outside one; each line is answered and the session goes on.
  const std::string cases[] = {"\"\xff\"", "{\"id\":1,\"method\":\"ping\",\"x\":\"\xe6\xbb\"}", "\xc0\xaf",
                               "{\"id\":1,\"method\":\"\xed\xa0\x80\"}"};
  std::string input;
  std::vector<std::string> expected;
  int id = 0;
  // Each bad line is followed by a ping with its own id, so a lost or doubled answer shifts the
  // comparison. Two of the bad lines hold an id of 1, yet the error must still carry null.
  for (const std::string& bad : cases) {
    const std::string n = std::to_string(++id);
    input += bad + "\n{\"id\":" + n + ",\"method\":\"ping\"}\n";
    expected.emplace_back(kParseError);
    expected.push_back(R"({"id":)" + n + R"(,"jsonrpc":"2.0","result":{}})");
  }
  EXPECT_EQ(serve_input(input), "ok");
  EXPECT_EQ(lines_, expected);
  EXPECT_TRUE(service_.calls.empty());
}

TEST_F(ServerTest, WriteFailuresEndTheServer) {
  std::FILE* in = std::tmpfile();
  std::fputs("{\"id\":1,\"method\":\"ping\"}\n", in);
  std::rewind(in);
  // Opening /dev/full succeeds but writing to it fails for lack of space. With a buffered stream
  // the failure may show only at the flush, so serve has to notice it there as well.
  std::FILE* out = std::fopen("/dev/full", "w");
  ASSERT_NE(out, nullptr);
  auto outcome = serve("/data", service_.environment(), in, out);
  ASSERT_FALSE(outcome);
  // Only the prefix is checked, which leaves the wording of the cause free.
  EXPECT_TRUE(outcome.error().message().starts_with("MCP stdout ")) << outcome.error().message();
  std::fclose(in);
  std::fclose(out);
}

}  // namespace
}  // namespace vurn::mcp
