/*
 * Sends a stored analysis with its mail evidence to a chat model and copies back only the
 * rewritten prose. The coroutine builds the system and user messages, makes one provider call and
 * passes the reply to the answer checks, which see the mail but not the stored analysis. The
 * stored analysis is touched only after those checks pass, so a failure at any step yields an
 * error text and no partly rewritten result.
 */
#include "integrations/ai/mail_reexpression.h"

#include <utility>

#include "domain/content/mail_translation_check.h"
#include "domain/content/utf8_text.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/mail_policy/summary_verification_notice.h"
#include "integrations/ai/chat_completion.h"
#include "integrations/ai/mail_classification.h"
#include "integrations/ai/spoken_summary.h"
#include "integrations/http/provider_error.h"
#include "integrations/http/provider_request.h"
#include "integrations/http/provider_url.h"

namespace vurn::integrations {

namespace json = domain::json;
using domain::model::Analysis;
using domain::model::MailMessage;
using domain::model::Prose;

namespace {

bool rests_on_headers(const Analysis& analysis) { return analysis.basis == domain::model::kBasisHeaders; }

bool blank(std::string_view text) { return domain::content::trim(text).empty(); }

}  // namespace

// The same basis flag picks the evidence and is sent beside it, so the model is told when it has
// only headers to work from. Changing one without the other would make the request contradict
// itself.
std::string mail_reexpression_text(const MailMessage& mail, const Analysis& stored) {
  const bool headers_only = rests_on_headers(stored);
  json::Object user;
  user["original_evidence"] = mail_classification_text(mail, headers_only);
  user["headers_only"] = headers_only;
  user["classification"] = json::to_value(stored);
  return json::to_text(json::Value(std::move(user)));
}

// Transport-shaped problems are tested first, then JSON shape, then content, so the first failing
// test decides which text the user sees.
Result<Prose> read_reexpression_answer(const json::Value& answer, const MailMessage& mail) {
  const json::Value* choice = answer_at(answer, {"choices", "0"});
  if (choice == nullptr) return fail(kReexpressNoResultText);
  // A missing, null or unlisted finish reason passes. The three listed ones are refused before
  // parsing, because a cut answer could otherwise surface as a mere format error.
  if (const json::Value* finish = choice->find("finish_reason"); finish != nullptr && finish->is_string()) {
    const std::string& reason = finish->as_string();
    if (reason == "content_filter" || reason == "tool_calls" || reason == "length") {
      return fail(kReexpressIncompleteText);
    }
  }
  const json::Value* content = answer_at(*choice, {"message", "content"});
  if (content == nullptr || !content->is_string()) return fail(kReexpressNoTextText);
  auto parsed = json::parse(strip_code_fence(content->as_string()));
  if (!parsed) return fail(kReexpressFormatText);
  auto prose = json::from_value<Prose>(*parsed);
  if (!prose) return fail(kReexpressFormatText);
  // Whitespace alone counts as empty, so neither field can replace stored prose with nothing
  // visible.
  if (blank(prose->summary) || blank(prose->reason)) return fail(kReexpressContentText);
  if (domain::content::char_count(prose->reason) > kReexpressReasonChars ||
      domain::content::char_count(prose->summary) > kReexpressSummaryChars) {
    return fail(kReexpressTooLongText);
  }
  // Summary and reason are joined by a space and checked as one text, so wording in either field
  // can trigger the notice.
  if (auto notice = domain::mail_policy::summary_verification_notice(mail.subject, mail.body,
                                                                     prose->summary + " " + prose->reason)) {
    return fail(*notice);
  }
  // The source triple lines up with the translated one by position: title, sender, body. The mail
  // body is not passed, so the third source is an empty string.
  if (auto refused = domain::content::validate_mail_translation(
          {prose->presentation.title, prose->presentation.sender, prose->presentation.body},
          {mail.subject, mail.from, ""})) {
    return fail(*refused);
  }
  return std::move(*prose);
}

// The parameters are taken by value because the coroutine suspends during the request, and
// references to a caller's objects could dangle by the time it resumes.
boost::asio::awaitable<Result<Analysis>> reexpress_mail_analysis(MailMessage mail, Analysis stored,
                                                                 std::string output_language,
                                                                 domain::model::SummaryServiceConfig service) {
  // A bad base URL ends the call here, before any message is built or client obtained.
  auto url = validate_provider_url(service.summary.base_url, "chat/completions");
  if (!url) co_return fail(provider_error_user_text(url.error().message()).text);
  json::Object system;
  system["role"] = "system";
  system["content"] = mail_reexpression_prompt(output_language);
  json::Object user;
  user["role"] = "user";
  user["content"] = mail_reexpression_text(mail, stored);
  json::Object body;
  body["model"] = service.summary.model;
  body["stream"] = false;
  body["messages"] = json::Array{json::Value(std::move(system)), json::Value(std::move(user))};
  auto client = provider_http_client();
  if (!client) co_return fail(provider_error_user_text(client.error().message()).text);
  auto answer = co_await provider_request(std::move(*client), std::move(*url), service.api_key,
                                          json::Value(std::move(body)), kReexpressAnswerLimit);
  if (!answer) co_return fail(provider_error_user_text(answer.error().message).text);
  auto prose = read_reexpression_answer(*answer, mail);
  if (!prose) co_return std::unexpected(prose.error());
  // The preamble is stripped after the checks, so the length limit applies to the summary as the
  // model sent it.
  stored.summary = strip_summary_preamble(prose->summary);
  stored.reason = std::move(prose->reason);
  stored.presentation = std::move(prose->presentation);
  // The language is moved only now because the prompt above still had to read it.
  stored.output_language = std::move(output_language);
  co_return stored;
}

}  // namespace vurn::integrations
