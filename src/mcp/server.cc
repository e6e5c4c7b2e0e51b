/*
 * Reads a line, parses it, works out at most one response and writes it before the next line is
 * read. Permissions are fetched first, and just for the messages whose answer depends on them;
 * handle_message then picks the answer by method and hands tool calls to call_tool. A line that is
 * not JSON gets a -32700 error and the loop goes on, while a failed read or write ends it. The
 * client kind is the one thing serve carries from message to message.
 */
#include "mcp/server.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/text/case_mapping.h"
#include "domain/text/white_space.h"
#include "mcp/line_reader.h"
#include "mcp/tools.h"
#include "runtime/runtime.h"

namespace vurn::mcp {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kProtocolVersion = "2024-11-05";

// A missing or non-string method reads as the empty string, which matches no known method; with an
// id such a message ends as error -32601.
std::string method_of(const json::Value& message) {
  const json::Value* method = message.find("method");
  return method && method->is_string() ? method->as_string() : std::string();
}

// tools/list, and tools/call of any tool but vurn_speak, need the permissions.
bool needs_permissions(const json::Value& message) {
  const std::string method = method_of(message);
  if (method == "tools/list") return true;
  if (method != "tools/call") return false;
  const json::Value* params = message.find("params");
  const json::Value* name = params ? params->find("name") : nullptr;
  // A call without a usable tool name also fetches the permissions; call_tool refuses it later.
  return !(name && name->is_string() && name->as_string() == "vurn_speak");
}

// A failed fetch gives the same null value as a message that needs no permissions. The error text
// is dropped here and nothing is granted, so the tools that need a permission are hidden or
// refused.
asio::awaitable<json::Value> permissions_for(json::Value message, std::string data_dir,
                                             const Environment& environment) {
  if (!needs_permissions(message)) co_return json::Value();
  auto fetched = co_await fetch_permissions(std::move(data_dir), environment);
  co_return fetched ? std::move(*fetched) : json::Value();
}

asio::awaitable<std::optional<json::Value>> answer(json::Value message, std::string data_dir, Client client,
                                                   const Environment& environment) {
  // Takes a copy of the message because the next statement still needs it. The fetch is repeated
  // for each message that needs it, so a changed permission counts from the next one.
  json::Value permissions = co_await permissions_for(message, data_dir, environment);
  co_return co_await handle_message(std::move(message), std::move(data_dir), client, std::move(permissions),
                                    environment);
}

Result<void> write_line(std::FILE* output, const json::Value& response) {
  std::string text = json::to_text(response);
  text += '\n';
  if (std::fwrite(text.data(), 1, text.size(), output) != text.size()) {
    return fail(std::string("MCP stdout write failed: ") + std::strerror(errno));
  }
  // Output to a pipe is normally buffered; without the flush the client could wait for an answer
  // still held here.
  if (std::fflush(output) != 0) return fail(std::string("MCP stdout flush failed: ") + std::strerror(errno));
  return {};
}

}  // namespace

json::Value result_response(json::Value id, json::Value result) {
  return json::Object{{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json::Value error_response(json::Value id, std::int32_t code, std::string message) {
  return json::Object{{"error", json::Object{{"code", code}, {"message", std::move(message)}}},
                      {"id", std::move(id)},
                      {"jsonrpc", "2.0"}};
}

// The first match wins, so a name holding both "codex" and "cursor" is codex. "Claude-Code" is
// lowered to "claude-code" and gives claude; a missing or unknown name gives mcp.
Client detect_client(const json::Value& message) {
  const json::Value* params = message.find("params");
  const json::Value* info = params ? params->find("clientInfo") : nullptr;
  const json::Value* name = info ? info->find("name") : nullptr;
  const std::string lower = domain::text::ascii_lowercase(name && name->is_string() ? name->as_string() : "");
  if (lower.find("codex") != std::string::npos) return Client::codex;
  if (lower.find("claude") != std::string::npos) return Client::claude;
  if (lower.find("cursor") != std::string::npos) return Client::cursor;
  return Client::mcp;
}

asio::awaitable<Result<json::Value>> fetch_permissions(std::string data_dir, const Environment& environment) {
  // Named first: g++ 12 destroys temporaries of a co_await expression twice.
  std::string method = "agent.permissions";
  json::Value params(json::Object{});
  co_return co_await environment.control_call(std::move(data_dir), std::move(method), std::move(params),
                                              std::nullopt);
}

asio::awaitable<std::optional<json::Value>> handle_message(json::Value message, std::string data_dir,
                                                           Client client, json::Value permissions,
                                                           const Environment& environment) {
  const std::string method = method_of(message);
  const json::Value* id_member = message.find("id");
  // Stops before any method runs: a tools/call sent without an id queues or changes nothing.
  if (!id_member) co_return std::nullopt;
  json::Value id = *id_member;
  if (method == "ping") co_return result_response(std::move(id), json::Object{});
  if (method == "initialize") {
    co_return result_response(
        std::move(id), json::Object{{"capabilities", json::Object{{"tools", json::Object{}}}},
                                    {"protocolVersion", kProtocolVersion},
                                    {"serverInfo", json::Object{{"name", "vurn-desktop"}, {"version", "0.1.0-beta.4"}}}});
  }
  if (method == "tools/list") co_return result_response(std::move(id), tool_list(permissions));
  if (method == "tools/call") {
    const json::Value* params = message.find("params");
    // Without params the call goes on with an empty object, so call_tool finds no tool name and
    // answers with a tool error instead of a protocol error.
    json::Value call_params = params ? *params : json::Value(json::Object{});
    co_return co_await call_tool(std::move(call_params), client, std::move(permissions), std::move(data_dir),
                                 std::move(id), environment);
  }
  co_return error_response(std::move(id), -32601, "Unsupported MCP method: " + method);
}

Result<void> serve(const std::string& data_dir, const Environment& environment, std::FILE* input,
                   std::FILE* output) {
  auto runtime = runtime::Runtime::start(1);
  if (!runtime) return fail("Cannot initialize MCP stdio runtime");
  // Shuts the runtime down on each return from the loop. Being declared after `runtime`, it is
  // destroyed first, while its reference is still valid.
  struct Stop {
    runtime::Runtime& runtime;
    ~Stop() { runtime.shutdown(std::chrono::seconds(1)); }
  } stop{**runtime};
  LineReader reader(input, kMaxLine);
  // Stays mcp until an initialize message arrives; a later initialize replaces the earlier choice.
  Client client = Client::mcp;
  while (true) {
    auto line = reader.next();
    if (!line) return fail("MCP stdin read failed: " + line.error().message());
    if (line->kind == Line::Kind::kEnd) return {};
    std::optional<json::Value> response;
    // Neither can be JSON; the session goes on with the next line.
    if (line->kind == Line::Kind::kOversized || line->kind == Line::Kind::kNotUtf8) {
      response = error_response(nullptr, -32700, "Invalid JSON-RPC payload");
    } else {
      const std::string_view trimmed = domain::text::trim_white_space(line->text);
      // A blank line gets no answer, not even an error.
      if (trimmed.empty()) continue;
      auto message = json::parse(trimmed);
      if (!message) {
        response = error_response(nullptr, -32700, "Invalid JSON-RPC payload");
      } else {
        // Must come before the next statement, which moves the message away.
        if (method_of(*message) == "initialize") client = detect_client(*message);
        // Blocks until the answer is complete, which keeps the responses in input order.
        response = (*runtime)->block_on(answer(std::move(*message), data_dir, client, environment));
      }
    }
    if (response) {
      if (auto written = write_line(output, *response); !written) return written;
    }
  }
}

}  // namespace vurn::mcp
