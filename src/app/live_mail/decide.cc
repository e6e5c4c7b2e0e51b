#include "app/live_mail/decide.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <utility>

#include "app/core/app_core.h"
#include "app/live_mail/code_alert.h"
#include "domain/content/utf8_text.h"
#include "domain/error_category.h"
#include "domain/mail_policy/code_context.h"
#include "domain/text/case_mapping.h"
#include "domain/text/white_space.h"
#include "integrations/ai/live_mail_classification.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"
#include "runtime/clock.h"
#include "storage/stores/jobs/delivery_job.h"
#include "storage/stores/mail/live_decisions.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::live_mail {
namespace {

using domain::model::Analysis;
using domain::model::MailMessage;
using integrations::mail::SpokenMailText;
using storage::db_mail::LiveDecisionState;

bool contains_any(std::string_view text, const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& word) { return text.find(word) != std::string_view::npos; });
}

bool mentions_code(const MailMessage& mail) {
  return domain::mail_policy::find_code_keyword(mail.subject + "\n" + mail.body).has_value();
}

MailDecision ingest(std::optional<SpokenMailText> spoken = std::nullopt) { return {true, std::move(spoken)}; }

// The spoken fallback of a mail the classification did not settle, or none.
MailDecision fallback_for(const MailMessage& mail, const std::string& language, std::string_view chinese) {
  if (!mentions_code(mail)) return ingest();
  return ingest(integrations::mail::mail_fallback_speech(language, mail, chinese));
}

// What an earlier decision of the same mail makes of it now; a recorded
// state outside the table takes the mail in as ordinary.
MailDecision recorded(const storage::db_mail::LiveDecisionStateText& state, const MailMessage& message,
                      const std::string& language) {
  const auto known = state.value();
  if (!known) return ingest();
  switch (*known) {
    case LiveDecisionState::promotion:
    case LiveDecisionState::discarded:
    case LiveDecisionState::verification: return MailDecision{};
    case LiveDecisionState::uncertain: return fallback_for(message, language, kPossibleCodeText);
    case LiveDecisionState::processing: return fallback_for(message, language, kUnfinishedText);
    case LiveDecisionState::ordinary_code:
      if (language == "en") {
        return ingest(SpokenMailText{
            integrations::mail::mail_spoken_intro("en", message.from, integrations::mail::kFallbackNoticeEnglish),
            "en"});
      }
      return ingest(integrations::mail::mail_speech_text(message, kAccountMailText));
    case LiveDecisionState::ordinary: return ingest();
  }
  return ingest();
}

void log_failure(std::string_view category, bool content, std::string_view reason) {
  platform::log(platform::LogLevel::warn, kLiveMailTarget,
                "LIVE_MAIL_CLASSIFICATION_FAILED" + platform::log_field("category", category) +
                    platform::log_field("content", content ? "true" : "false") + platform::log_field("reason", reason));
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) {
    end += std::max<std::size_t>(1, domain::content::decode_char(text, end).size);
  }
  return std::string(text.substr(0, std::min(end, text.size())));
}

boost::asio::awaitable<std::optional<Analysis>> classify(core::AppCore& core, const MailMessage& mail,
                                                         const DecisionHooks& hooks) {
  MailMessage shortened = mail;
  shortened.body = shorten_body(mail.body);
  auto settings = co_await core.settings.copy();
  if (!settings) {
    log_failure(domain::error_category(settings.error().message()), false, settings.error().message());
    co_return std::nullopt;
  }
  auto service = co_await core::check_summary_service_unchanged(core.settings, core.db, std::nullopt);
  if (!service) {
    log_failure(domain::error_category(service.error().message), false, service.error().message);
    co_return std::nullopt;
  }
  using namespace boost::asio::experimental::awaitable_operators;
  LiveClassifier classifier = hooks.classify;
  if (!classifier) {
    classifier = [](MailMessage m, std::string language, domain::model::SummaryServiceConfig s) {
      return integrations::classify_live_mail(std::move(m), std::move(language), std::move(s));
    };
  }
  auto request = classifier(std::move(shortened), settings->output_language, std::move(*service));
  auto limit = core.clock().wait_until(core.clock().steady_now() + hooks.limit);
  auto first = co_await (std::move(request) || std::move(limit));
  if (first.index() == 1) {
    platform::log(platform::LogLevel::warn, kLiveMailTarget,
                  "LIVE_MAIL_CLASSIFICATION_FAILED" + platform::log_field("category", "timeout") +
                      platform::log_field("content", "false"));
    co_return std::nullopt;
  }
  auto outcome = std::move(std::get<0>(first));
  if (!outcome) {
    const auto& failure = outcome.error();
    log_failure(domain::error_category(failure.text), failure.answer_unusable, failure.text);
    co_return std::nullopt;
  }
  co_return std::move(*outcome);
}

}  // namespace

std::vector<std::string> config_word_list(const domain::model::Source& source, std::string_view key) {
  std::vector<std::string> out;
  if (!source.config.is_object()) return out;
  const auto* list = source.config.find(key);
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& item : list->as_array()) {
    if (!item.is_string()) continue;
    const std::string_view trimmed = domain::text::trim_white_space(item.as_string());
    if (!trimmed.empty()) out.push_back(domain::text::unicode_lowercase(trimmed));
  }
  return out;
}

std::string shorten_body(const std::string& body, std::size_t limit) {
  if (body.size() <= limit) return body;
  return body.substr(0, domain::content::floor_char_boundary(body, limit));
}

boost::asio::awaitable<Result<MailDecision>> decide_new_mail(core::AppCore& core, domain::model::Source source,
                                                             domain::model::MailConfig folder_config,
                                                             MailMessage message, std::string key,
                                                             DecisionHooks hooks) {
  std::string language;
  {
    auto settings = co_await core.settings.copy();
    if (settings) language = settings->output_language;
  }
  const std::string match_body = domain::text::unicode_lowercase(message.subject + " " + message.body);
  const std::string match_sender = domain::text::unicode_lowercase(message.subject + " " + message.from);
  const auto muted = config_word_list(source, "muted_senders");
  const auto excluded = config_word_list(source, "exclude_keywords");
  const auto included = config_word_list(source, "include_keywords");
  if (contains_any(match_sender, muted) || contains_any(match_body, excluded) ||
      (!included.empty() && !contains_any(match_body, included))) {
    co_return ingest();
  }

  auto claim = co_await storage::db_mail::begin_live_mail_decision(core.db, key);
  if (!claim) co_return std::unexpected(claim.error());
  if (!claim->claimed) co_return recorded(claim->state, message, language);

  std::optional<Analysis> analysis = co_await classify(core, message, hooks);

  auto reloaded = co_await storage::db_jobs::source_by_id(core.db, source.id);
  if (!reloaded) co_return std::unexpected(reloaded.error());
  if (!*reloaded) co_return fail(storage::db_sources::kSourceNotFoundText);
  auto reloaded_config = domain::json::from_value<domain::model::MailConfig>((*reloaded)->config);
  if (!reloaded_config) co_return fail(kMailConfigChangedText);
  reloaded_config->id = (*reloaded)->id;
  auto settle = [&](LiveDecisionState state, std::optional<Analysis> stored) {
    return storage::db_mail::settle_live_mail_decision(core.db, key, state, std::move(stored));
  };
  if (!(*reloaded)->enabled || !reloaded_config->covers(folder_config)) {
    if (auto settled = co_await settle(LiveDecisionState::discarded, std::nullopt); !settled) {
      co_return std::unexpected(settled.error());
    }
    co_return MailDecision{};
  }

  if (!analysis) {
    if (auto settled = co_await settle(LiveDecisionState::uncertain, std::nullopt); !settled) {
      co_return std::unexpected(settled.error());
    }
    if (!mentions_code(message)) co_return ingest();
    if (language == "en") {
      co_return ingest(SpokenMailText{
          integrations::mail::mail_spoken_intro("en", message.from, integrations::mail::kFallbackNoticeEnglish), "en"});
    }
    co_return ingest(integrations::mail::mail_speech_text(message, kPossibleCodeText));
  }

  if (analysis->is_promotion(&message)) {
    if (auto settled = co_await settle(LiveDecisionState::promotion, analysis); !settled) {
      co_return std::unexpected(settled.error());
    }
    co_return MailDecision{};
  }
  const bool code_mail = analysis->purpose && analysis->purpose->kind == domain::model::PurposeKind::verification_code;
  if (!code_mail && !analysis->verification) {
    if (auto settled = co_await settle(LiveDecisionState::ordinary, analysis); !settled) {
      co_return std::unexpected(settled.error());
    }
    co_return ingest();
  }
  const std::string sender = analysis->presentation && !analysis->presentation->sender.empty()
                                 ? analysis->presentation->sender
                                 : message.from;
  SpokenMailText spoken{integrations::mail::mail_spoken_intro(analysis->output_language, sender, analysis->summary),
                        analysis->output_language == "en" ? "en" : "zh"};
  const auto alert = integrations::live_mail_code_alert(analysis->verification, message);
  const auto settled_as = code_mail ? LiveDecisionState::verification : LiveDecisionState::ordinary_code;
  if (auto settled = co_await settle(settled_as, analysis); !settled) {
    co_return std::unexpected(settled.error());
  }
  if (alert) {
    dispatch_code_alert(core, "LIVE_MAIL", key, first_chars(message.from, 160), first_chars(message.subject, 160),
                        alert->code, alert->expires_at < 0 ? 0 : static_cast<std::uint64_t>(alert->expires_at));
  }
  if (code_mail) co_return MailDecision{};
  spoken.language = language == "en" ? "en" : "zh";
  co_return ingest(std::move(spoken));
}

}  // namespace vurn::app::live_mail
