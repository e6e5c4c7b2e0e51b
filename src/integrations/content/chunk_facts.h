#pragma once
// Chunk fact extraction: one fragment of a message sent to the summary
// service for its spoken gist, its localized title and sender and its facts,
// each fact quoting the fragment word for word. Also the answer checks that
// every summary of the content work passes (`check_brief`).

#include "domain/content/text_chunk.h"
#include "domain/json/value.h"
#include "domain/model/event_record.h"
#include "integrations/content/step_runner.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace vurn::integrations::content {

inline constexpr std::size_t kMaxSummaryChars = 12000;
inline constexpr std::string_view kSummaryBudgetText = "内容摘要超出安全预算，已保留详细步骤";

// The answer's "summary", trimmed; empty when missing or not a text.
std::string_view answer_summary(const domain::json::Value& answer);

// A mail body that opens with a "发件人：" line, split into that sender and
// the rest; any other event gives its source name, its whole body and 0.
struct SenderSplit {
  std::string sender;
  std::string_view body;  // a view into the event's body
  std::size_t offset = 0;  // where `body` starts in the event's body
};
SenderSplit split_mail_sender(const domain::model::EventRecord& event);

// The body is there and is not the mail client's placeholder for a missing
// or undecodable text body.
bool body_available(std::string_view body);

// The summary is in the output language, names only links and addresses of
// the events and repeats no verification code of a mail or text message.
std::optional<std::string> check_brief(std::string_view summary, std::string_view output_language,
                                       std::span<const domain::model::EventRecord> events);

// What a fragment answer is checked against.
struct FactCheck {
  std::string_view fragment;
  std::string_view output_language;
  const domain::model::EventRecord& event;
  const std::set<std::string>& allowed_links;
  bool skip_header_check = false;
  std::string_view sender;
};

// Checks a fragment answer and replaces each quote by the fragment's own text
// of the place it was found.
std::optional<std::string> validate_fact_answer(domain::json::Value& answer, const FactCheck& check);

// One fragment to read. Everything referenced must outlive the step.
struct ChunkRequest {
  const domain::model::EventRecord& event;
  const domain::content::TextChunk& chunk;
  std::string_view body;  // the whole body after its sender line
  std::string_view sender;
  const std::set<std::string>& allowed_links;
  std::string_view output_language;
  std::string_view style_line;
  bool skip_header_check = false;
};

std::string chunk_step_label(std::string_view event_id, const domain::content::TextChunk& chunk);
std::string chunk_system_prompt(std::string_view output_language, std::string_view style_line);
domain::json::Value chunk_user_message(const ChunkRequest& request);

// The accepted answer object of the fragment.
boost::asio::awaitable<ContentResult<domain::json::Value>> extract_chunk_facts(const ContentStepContext& context,
                                                                               ChunkRequest request);

}  // namespace vurn::integrations::content
