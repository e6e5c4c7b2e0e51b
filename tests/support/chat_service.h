#pragma once
// The chat-completions wire format over the loopback HTTP fixture: reading a
// recorded POST /v1/chat/completions (bearer key, key-sorted compact body)
// and writing the answer an OpenAI-compatible service gives.
//
//   server.respond_with([](const RecordedRequest& r) {
//     auto chat = read_chat_request(r);
//     return chat_reply(parse(R"({"summary":"..."})"));
//   });

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "support/loopback_http.h"

#include <optional>
#include <string>

namespace vurn::test {

struct ChatRequest {
  std::string authorization;
  std::string model;
  std::string system;
  domain::json::Value user;  // the user message, parsed
  bool well_formed = false;  // compact, keys in ascending order, as the service expects
};

inline std::optional<ChatRequest> read_chat_request(const RecordedRequest& request) {
  if (request.method != "POST" || !request.target.ends_with("/chat/completions")) return std::nullopt;
  auto body = domain::json::parse(request.body);
  if (!body) return std::nullopt;
  ChatRequest chat;
  chat.well_formed = domain::json::to_text(*body) == request.body && body->find("stream") != nullptr &&
                     (body->find("max_tokens") != nullptr || body->find("max_completion_tokens") != nullptr);
  auto header = request.headers.find("authorization");
  if (header != request.headers.end()) chat.authorization = header->second;
  if (const auto* model = body->find("model"); model != nullptr && model->is_string()) chat.model = model->as_string();
  const auto* messages = body->find("messages");
  if (messages == nullptr || !messages->is_array() || messages->as_array().size() != 2) return std::nullopt;
  const auto* system = messages->as_array()[0].find("content");
  const auto* user = messages->as_array()[1].find("content");
  if (system == nullptr || !system->is_string() || user == nullptr || !user->is_string()) return std::nullopt;
  chat.system = system->as_string();
  auto parsed = domain::json::parse(user->as_string());
  if (!parsed) return std::nullopt;
  chat.user = std::move(*parsed);
  return chat;
}

// The body of a chat answer whose message content is `content_text`.
inline std::string chat_answer_body(std::string content_text, std::string finish = "stop") {
  domain::json::Object message;
  message["content"] = std::move(content_text);
  domain::json::Object choice;
  choice["finish_reason"] = std::move(finish);
  choice["message"] = domain::json::Value(std::move(message));
  domain::json::Object usage;
  usage["completion_tokens"] = std::uint64_t{7};
  usage["prompt_tokens"] = std::uint64_t{11};
  domain::json::Object answer;
  answer["choices"] = domain::json::Array{domain::json::Value(std::move(choice))};
  answer["usage"] = domain::json::Value(std::move(usage));
  return domain::json::to_text(domain::json::Value(std::move(answer)));
}

inline ScriptedAnswer chat_reply(const domain::json::Value& content, std::string finish = "stop") {
  return ScriptedAnswer::of(200, chat_answer_body(domain::json::to_text(content), std::move(finish)));
}

}  // namespace vurn::test
