/*
 * Turns a system prompt and a JSON payload into a chat request, sends it, and parses the model's
 * reply text as JSON. chat_with_fallback is the outer layer: it waits for admission, picks the
 * token budget and runs chat_completion for the primary endpoint, then perhaps for the fallback.
 * chat_completion builds the body, checks how the answer ended, strips a code fence and reports
 * usage. The two gates are the state shared between calls; the helpers for answers and bodies are
 * pure functions that mail classification can use as well.
 */
#include "integrations/ai/chat_completion.h"

#include "domain/text/case_mapping.h"
#include "domain/content/utf8_text.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/text/unsigned_decimal.h"
#include "integrations/http/provider_url.h"
#include "platform/log/log.h"
#include "runtime/semaphore.h"

#include <algorithm>
#include <chrono>

namespace vurn::integrations {
namespace {

using domain::json::Array;
using domain::json::Object;
using domain::json::Value;

bool has_key(const Value& payload, std::string_view key) { return payload.find(key) != nullptr; }

// The static is created on the first call and then shared by the whole process, so this single
// permit makes "core" and "reading_points" payloads run one after another.
runtime::Semaphore& core_gate() {
  static runtime::Semaphore gate(1);
  return gate;
}

runtime::Semaphore& request_gate() {
  static runtime::Semaphore gate(2);
  return gate;
}

}  // namespace

// The value at a path of member names and array indexes.
const Value* answer_at(const Value& root, std::initializer_list<std::string_view> path) {
  // The result points into root, so it is valid only while root lives and is unchanged. An empty
  // path yields root itself; an index past the end or a missing member yields null.
  const Value* v = &root;
  for (std::string_view step : path) {
    if (v->is_array()) {
      const auto index = domain::text::parse_unsigned_decimal(step);
      if (!index || *index >= v->as_array().size()) return nullptr;
      v = &v->as_array()[*index];
    } else {
      v = v->find(step);
      if (v == nullptr) return nullptr;
    }
  }
  return v;
}

std::uint64_t answer_usage(const Value& answer, std::string_view key) {
  const Value* v = answer_at(answer, {"usage", key});
  // The kind is tested before as_unsigned, so a negative, fractional or text count is reported as
  // 0.
  return v != nullptr && v->kind() == Value::Kind::kUnsigned ? v->as_unsigned() : 0;
}

std::string_view token_limit_key(std::string_view model) {
  constexpr std::string_view kCompletion = "max_completion_tokens";
  const std::string lower = domain::text::ascii_lowercase(model);
  std::string_view name = lower;
  // A vendor prefix is dropped first: "openai/gpt-5.1" becomes "gpt-5.1", whose first part is
  // "gpt" and whose next part is "5", so the completion key is chosen. "gpt-4.1" gives 4 and keeps
  // "max_tokens".
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const auto sep = name.find_first_of("-.");
  const std::string_view first = name.substr(0, sep);
  if (first == "o1" || first == "o3" || first == "o4") return kCompletion;
  // A bare "gpt" or "gpt-" has no version part to read and falls through to "max_tokens".
  if (first == "gpt" && sep != std::string_view::npos && sep + 1 < name.size()) {
    std::string_view rest = name.substr(sep + 1);
    const std::string_view next = rest.substr(0, rest.find_first_of("-."));
    const auto version = domain::text::parse_unsigned_decimal(next);
    if (version && *version <= UINT32_MAX && *version >= 5) return kCompletion;
  }
  return "max_tokens";
}

// Builds a two-message, non-streaming request. The name of the token limit member depends on the
// model, so it is computed rather than written out.
Value chat_request_body(const domain::model::SummaryService& endpoint, std::string_view system_prompt,
                        const Value& payload, std::uint32_t output_tokens) {
  Object system;
  system["content"] = std::string(system_prompt);
  system["role"] = "system";
  Object user;
  // The payload is serialised into the message text, because the content member carries a string
  // and not a nested object.
  user["content"] = domain::json::to_text(payload);
  user["role"] = "user";
  Object body;
  body["messages"] = Array{Value(std::move(system)), Value(std::move(user))};
  body["model"] = endpoint.model;
  body["stream"] = false;
  body[std::string(token_limit_key(endpoint.model))] = std::uint64_t{output_tokens};
  const std::string lower = domain::text::ascii_lowercase(endpoint.model);
  if (lower.starts_with("qwen3.8-max") || lower.starts_with("qwen3.8-flash")) body["enable_thinking"] = false;
  return Value(std::move(body));
}

// Removes a fence only when the first line is exactly the opening mark, apart from trailing
// blanks, and the text ends with the closing mark: "```json\n{}\n```" becomes "{}". With other
// opening lines, or no line break at all, the trimmed text is returned unchanged and the JSON
// parser decides.
std::string strip_code_fence(std::string_view text) {
  const std::string_view trimmed = domain::content::trim(text);
  const auto newline = trimmed.find('\n');
  if (newline != std::string_view::npos) {
    std::string_view first = trimmed.substr(0, newline);
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t' || first.back() == '\r')) {
      first.remove_suffix(1);
    }
    const std::string_view rest = trimmed.substr(newline + 1);
    if ((first == "```" || first == "```json") && rest.size() >= 3 && rest.ends_with("```")) {
      return std::string(domain::content::trim(rest.substr(0, rest.size() - 3)));
    }
  }
  return std::string(trimmed);
}

// The first matching member decides, so the order of the tests matters: a payload with both "core"
// and "body" gets the "core" budget. With 32768 context tokens, half is 16384 and third is 10922,
// giving 8192 for "core", 1536 for "body" and 1024 for "draft".
std::uint32_t output_token_budget(const Value& payload, std::uint32_t context_tokens) {
  const std::uint32_t half = context_tokens / 2;
  const std::uint32_t third = context_tokens / 3;
  auto clamp = [](std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return std::min(std::max(v, lo), hi); };
  if (has_key(payload, "reminder_description")) return clamp(half, 1024, 8192);
  // No lower bound here or for "draft": a context of 1500 gives 750, where "reminder_description"
  // would be raised to 1024.
  if (has_key(payload, "reading_points")) return std::min(half, 2048u);
  if (has_key(payload, "draft")) return std::min(half, 1024u);
  if (has_key(payload, "core")) return clamp(half, 512, 8192);
  if (has_key(payload, "body")) return clamp(third, 512, 1536);
  return clamp(third, 512, 1024);
}

boost::asio::awaitable<ChatResult> chat_completion(domain::model::SummaryService endpoint,
                                                   std::string service_label, std::string system_prompt,
                                                   Value payload, std::uint32_t output_tokens, RequestLabels labels,
                                                   std::optional<HttpClient> client) {
  const std::uint64_t input_chars = domain::content::char_count(system_prompt) + domain::content::char_count(domain::json::to_text(payload));
  Value body = chat_request_body(endpoint, system_prompt, payload, output_tokens);
  if (!client) {
    auto shared = provider_http_client();
    if (!shared) co_return std::unexpected(provider_error_from_text(shared.error().message()));
    client = std::move(*shared);
  }
  auto url = validate_provider_url(endpoint.base_url, "chat/completions");
  if (!url) co_return std::unexpected(provider_error_from_text(url.error().message()));
  auto answer = co_await provider_request(*client, std::move(*url), endpoint.api_key, body, kChatAnswerLimit, labels);
  if (!answer) co_return std::unexpected(std::move(answer.error()));

  // The HTTP exchange succeeded, but the answer may still be refused or cut. Refusal is tested
  // before the content, since a refused answer need not carry any text.
  const Value* choice = answer_at(*answer, {"choices", "0"});
  if (choice == nullptr) co_return std::unexpected(provider_error_from_text("AI 未返回完整结果"));
  const Value* finish = choice->find("finish_reason");
  const Value* refusal = answer_at(*choice, {"message", "refusal"});
  const bool filtered = finish != nullptr && finish->is_string() && finish->as_string() == "content_filter";
  if (filtered ||
      (refusal != nullptr && refusal->is_string() && !domain::content::trim(refusal->as_string()).empty())) {
    co_return std::unexpected(ProviderError{std::nullopt, "内容服务拒绝处理，原文与成功步骤已保留",
                                            ProviderErrorKind::Rejected});
  }
  // A reply stopped by length or by a tool call is not a finished document, so it fails here and
  // is not parsed. A missing finish_reason is accepted.
  if (finish != nullptr && finish->is_string() &&
      (finish->as_string() == "length" || finish->as_string() == "tool_calls")) {
    co_return std::unexpected(provider_error_from_text("AI 响应未完整结束，已保留已完成步骤"));
  }
  const Value* content = answer_at(*choice, {"message", "content"});
  if (content == nullptr || !content->is_string()) {
    co_return std::unexpected(provider_error_from_text("AI 未返回文本"));
  }
  auto parsed = domain::json::parse(strip_code_fence(content->as_string()));
  if (!parsed) co_return std::unexpected(provider_error_from_text("AI 返回的步骤格式无效，已保留已完成步骤"));

  // Usage is reported only once the reply has parsed; the earlier exits report nothing from here.
  UsageEvent usage;
  usage.provider = std::string(domain::content::trim(endpoint.model));
  usage.kind = std::move(service_label);
  usage.input_chars = input_chars;
  // Counts the reply as the model sent it, fence included, not the stripped text.
  usage.output_chars = domain::content::char_count(content->as_string());
  usage.tokens_in = answer_usage(*answer, "prompt_tokens");
  usage.tokens_out = answer_usage(*answer, "completion_tokens");
  report_usage(std::move(usage));
  co_return std::move(*parsed);
}

boost::asio::awaitable<ChatResult> chat_with_fallback(domain::model::SummaryServiceConfig service,
                                                      std::string system_prompt, Value payload, RequestLabels labels) {
  // The clock starts before either gate, so queue_ms covers both waits.
  const auto start = std::chrono::steady_clock::now();
  std::optional<runtime::LockGuard> core_permit;
  // The core permit is taken before the request permit. In the reverse order, a request queued
  // behind another core request would hold one of the two request permits while idle and block
  // unrelated work.
  if (has_key(payload, "core") || has_key(payload, "reading_points")) core_permit = co_await core_gate().acquire();
  // Both guards stay in the coroutine frame until it ends, so a fallback request runs under the
  // admission already gained and does not queue again.
  runtime::LockGuard permit = co_await request_gate().acquire();
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  platform::log(platform::LogLevel::info, kServicesTarget,
                "CONTENT_ADMITTED stage=" + labels.stage_or("translation") + " queue_ms=" + std::to_string(waited) +
                    " attempt=" + labels.attempt_or("translation"));

  // The budget comes from the primary service's context size and is reused unchanged for the
  // fallback.
  const std::uint32_t budget = output_token_budget(payload, service.summary.context_tokens);
  std::string primary_label = "summary";
  // Prompt, payload and labels are copied into this call because the fallback may still need them;
  // the fallback call then moves them.
  auto primary = co_await chat_completion(domain::model::primary_endpoint(service), std::move(primary_label),
                                          system_prompt, payload, budget, labels);
  // The primary result, good or bad, is final unless a fallback is configured and the failure is
  // transient.
  if (primary || !service.fallback || !is_transient_failure(primary.error().kind)) co_return primary;
  platform::log(platform::LogLevel::warn, kServicesTarget,
                "CONTENT_FALLBACK_TRIGGERED primary_kind=" + std::string(display_name(primary.error().kind)));
  std::string fallback_label = "summary_fallback";
  co_return co_await chat_completion(domain::model::fallback_endpoint(*service.fallback), std::move(fallback_label), std::move(system_prompt),
                                     std::move(payload), budget, std::move(labels));
}

}  // namespace vurn::integrations
