#include "app/live_sms/pass.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "app/live_sms/watcher.h"
#include "domain/error_category.h"
#include "domain/json/record.h"
#include "domain/model/provider_descriptor.h"
#include "domain/model/sms_claim_state.h"
#include "domain/model/watermark.h"
#include "domain/operation/fingerprint.h"
#include "domain/sms_policy/sender_rules.h"
#include "integrations/ai/sms_classification.h"
#include "integrations/sms/message_store.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"
#include "platform/native/popup.h"
#include "runtime/blocking.h"
#include "runtime/clock.h"
#include "app/core/providers/provider_config.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/sms/claims.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::live_sms {
namespace {

namespace json = domain::json;
using domain::model::SmsClaimState;
using domain::model::Source;
using domain::model::Watermark;
using domain::sms_policy::SmsMessage;
using integrations::ProviderErrorKind;

constexpr std::chrono::seconds kClassificationLimit{20};

void set_code_copy(bool enabled) { (void)vurn_win_set_sms_code_copy(enabled ? 1 : 0); }

bool available(const json::Value& status) {
  const json::Value* value = status.is_object() ? status.find("available") : nullptr;
  return value != nullptr && value->is_bool() && value->as_bool();
}

json::Value ready_status(bool ai_ready, std::string_view message) {
  json::Object object;
  object.insert_or_assign("available", json::Value(true));
  object.insert_or_assign("status", json::Value(ai_ready ? "watching" : "needs_ai"));
  object.insert_or_assign("message", json::Value(std::string(message)));
  return json::Value(std::move(object));
}

boost::asio::awaitable<std::optional<json::Value>> platform_status(const platform::SmsPlatform& platform) {
  // The platform outlives the pass (the watcher or the test owns it).
  auto check = [&platform] { return platform.status(); };
  co_return co_await runtime::run_blocking(std::move(check));
}

boost::asio::awaitable<bool> session_locked(core::AppCore& core) {
  auto state = co_await core.delivery.lock();
  co_return !state || (*state)->presence.locked;
}

std::string watermark_key(const Source& source) {
  return std::string(storage::db::kSmsWatermarkKeyPrefix) + source.id + ":" + sms_epoch_of(source);
}

// The failure text of a classification that did not succeed.
std::string failure_text(const integrations::ProviderFailure& failure) {
  if (failure.answer_unusable || failure.error.kind == ProviderErrorKind::InvalidResponse) {
    return kSmsInvalidResultText;
  }
  if (failure.error.kind == ProviderErrorKind::RateLimited) return kSmsQuotaText;
  if (failure.error.kind == ProviderErrorKind::Authentication) return kSmsAuthenticationText;
  return kSmsServiceUnavailableText;
}

boost::asio::awaitable<std::optional<integrations::SmsClassificationOutcome>> classify_within_limit(
    const runtime::Clock& clock, const SmsMessage& message, std::vector<std::string> topics, std::string language,
    domain::model::SummaryServiceConfig service) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto result = co_await (integrations::classify_sms_job(message, std::move(topics), std::move(language),
                                                         std::move(service)) ||
                          clock.wait_until(clock.steady_now() + kClassificationLimit));
  if (result.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(result));
}

enum class Step { kNext, kEnd };

// The claimed message's outcome, recorded.
boost::asio::awaitable<Result<void>> record_outcome(core::AppCore& core, const Source& source,
                                                    const SmsMessage& message, SmsClaimState state,
                                                    std::optional<std::string> failure = std::nullopt) {
  co_return co_await storage::db_sms::finish_sms_claim(core.db, source.id, message.guid, state, std::move(failure));
}

// The classified message acted on under the action mutex until its outcome
// is recorded: a notice is stored, a code turns the copy flag on. A lost
// permission ends the pass; a changed source skips the message.
boost::asio::awaitable<Result<Step>> act_on_analysis(core::AppCore& core, const Source& source,
                                                     const platform::SmsPlatform& platform, const SmsMessage& message,
                                                     const domain::model::Analysis& analysis) {
  auto held = co_await core::await_core_lock(core);
  if (!held) co_return std::unexpected(held.error());
  auto recheck = co_await platform_status(platform);
  if (!recheck) co_return fail(kSmsRecheckFailedText);
  if (!available(*recheck)) {
    set_code_copy(false);
    if (auto done = co_await record_outcome(core, source, message, SmsClaimState::permission_changed); !done) {
      co_return std::unexpected(done.error());
    }
    co_await publish_sms_status(core, &source, std::move(*recheck));
    co_return Step::kEnd;
  }
  auto now_source = co_await storage::db_sources::get_source(core.db, source.id);
  if (!now_source) co_return std::unexpected(now_source.error());
  SmsClaimState outcome = SmsClaimState::policy_changed;
  if (sms_still_eligible(*now_source, source, message)) {
    const integrations::SmsNoticeDecision decision =
        integrations::sms_notice_decision(message, analysis, core.clock().now_ms());
    if (decision.notice) {
      domain::model::Incoming event = sms_notice_event(message, *decision.notice, analysis.output_language);
      auto stored_notice = co_await core.ingest.ensure_running(std::move(event), *now_source, std::nullopt, "event");
      if (!stored_notice) co_return std::unexpected(stored_notice.error());
      outcome = SmsClaimState::notice;
    } else {
      outcome = decision.code ? SmsClaimState::code : SmsClaimState::ignored;
    }
  }
  if (auto done = co_await record_outcome(core, source, message, outcome); !done) {
    co_return std::unexpected(done.error());
  }
  if (outcome == SmsClaimState::code) set_code_copy(!co_await session_locked(core));
  co_return Step::kNext;
}

// One message: claimed once, sorted out by the source's rules and the
// sender, classified within the limit while the AI service stays the same,
// then acted on. A changed source or service ends the pass.
boost::asio::awaitable<Result<Step>> handle_message(core::AppCore& core, const Source& source,
                                                    const platform::SmsPlatform& platform,
                                                    const std::optional<domain::model::SummaryServiceConfig>& service,
                                                    const SmsMessage& message) {
  auto reloaded = co_await storage::db_sources::get_source(core.db, source.id);
  if (!reloaded) co_return std::unexpected(reloaded.error());
  if (!reloaded->enabled || reloaded->config != source.config) {
    set_code_copy(false);
    co_return Step::kEnd;
  }
  if (!service) co_return Step::kEnd;  // messages wait for a classification AI
  if (!co_await core::check_summary_service_unchanged(core.settings, core.db, service->fingerprint)) {
    co_return Step::kEnd;
  }

  const std::string claim_key = domain::operation::sha256_hex(message.guid);
  auto claimed = co_await storage::db_sms::claim_sms(core.db, claim_key, source.id);
  if (!claimed) co_return std::unexpected(claimed.error());
  if (!*claimed) co_return Step::kNext;
  auto skip_as = [&](SmsClaimState state) -> boost::asio::awaitable<Result<Step>> {
    auto done = co_await record_outcome(core, source, message, state);
    if (!done) co_return std::unexpected(done.error());
    co_return Step::kNext;
  };
  if (domain::sms_policy::sms_is_excluded(*reloaded, message)) co_return co_await skip_as(SmsClaimState::excluded);
  if (!domain::sms_policy::sms_is_service_sender(message)) co_return co_await skip_as(SmsClaimState::private_or_other);
  if (!co_await core::check_summary_service_unchanged(core.settings, core.db, service->fingerprint)) {
    co_return Step::kEnd;
  }
  auto classified =
      co_await classify_within_limit(core.clock(), message, domain::sms_policy::sms_exclude_keywords(*reloaded),
                                     service->output_language, *service);
  auto current = co_await core::check_summary_service_unchanged(core.settings, core.db, std::nullopt);
  if (!current || current->fingerprint != service->fingerprint) co_return Step::kEnd;
  if (!classified || !*classified) {
    const std::string text = classified ? failure_text(classified->error()) : kSmsTimeoutText;
    if (auto done = co_await record_outcome(core, source, message, SmsClaimState::classification_failed, text); !done) {
      co_return std::unexpected(done.error());
    }
    platform::log(platform::LogLevel::warn, kLiveSmsTarget,
                  "SMS_CLASSIFICATION_FAILED category=" + std::string(domain::error_category(text)));
    co_return Step::kNext;
  }
  if (!(*classified)->analysis) co_return co_await skip_as(SmsClaimState::excluded);
  co_return co_await act_on_analysis(core, source, platform, message, *(*classified)->analysis);
}

// The stored read position; none when there is none or it cannot be read.
boost::asio::awaitable<Result<std::optional<Watermark>>> read_position(core::AppCore& core, const std::string& key) {
  auto stored = co_await storage::db::meta_value(core.db, key);
  if (!stored) co_return std::unexpected(stored.error());
  std::optional<Watermark> position;
  if (*stored) {
    if (auto parsed = json::from_text<Watermark>(**stored)) position = std::move(*parsed);
  }
  co_return position;
}

}  // namespace

bool sms_still_eligible(const Source& reloaded, const Source& found, const SmsMessage& message) {
  return reloaded.enabled && reloaded.config == found.config && sms_epoch_of(reloaded) == sms_epoch_of(found) &&
         !domain::sms_policy::sms_is_excluded(reloaded, message);
}

domain::model::Incoming sms_notice_event(const SmsMessage& message, std::string notice_text,
                                         std::string output_language) {
  domain::model::Incoming incoming;
  incoming.title = domain::sms_policy::sms_sender_label(message) + " · 服务短信";
  incoming.body = message.text;
  incoming.event_id = std::string(storage::db_sms::kSmsReceiptPrefix) + domain::operation::sha256_hex(message.guid);
  incoming.ttl_seconds = 86400;
  incoming.output_language = std::move(output_language);
  incoming.notice_text = std::move(notice_text);
  return incoming;
}

boost::asio::awaitable<Result<void>> live_sms_pass(core::AppCore& core, const Source& source,
                                                   const platform::SmsPlatform& platform) {
  auto status = co_await platform_status(platform);
  if (!status) co_return fail(kSmsPermissionCheckText);
  if (!available(*status)) {
    set_code_copy(false);
    co_await publish_sms_status(core, &source, std::move(*status));
    co_return Result<void>{};
  }
  const std::string key = watermark_key(source);
  auto position = co_await read_position(core, key);
  if (!position) co_return std::unexpected(position.error());
  // Without a ready AI, a store read before waits for one.
  auto settings = co_await core.settings.copy();
  if (!settings) co_return std::unexpected(settings.error());
  const auto secret = core::read_credential(core.db, "summary");
  const bool has_secret = secret && *secret;
  const bool ai_ready = domain::model::provider_descriptor(settings->summary, has_secret).empty();
  if (!ai_ready && *position) {
    set_code_copy(false);
    json::Value waiting = ready_status(false, kSmsNeedsAiWaitingText);
    co_await publish_sms_status(core, &source, std::move(waiting));
    co_return Result<void>{};
  }
  if (co_await session_locked(core)) set_code_copy(false);
  std::optional<domain::model::SummaryServiceConfig> service;
  if (ai_ready) {
    auto resolved = co_await core::check_summary_service_unchanged(core.settings, core.db, std::nullopt);
    if (resolved) service = std::move(*resolved);
  }

  auto path = platform.database_path();
  if (!path) co_return fail(kSmsReadUnfinishedText);
  auto reading = [path = *path, position = *position, clock = core.db.clock()] {
    return integrations::sms::read_message_store(path, position, clock->now_ms());
  };
  auto read = co_await runtime::run_blocking(std::move(reading));
  if (!read) co_return fail(kSmsReadUnfinishedText);
  if (!*read) co_return std::unexpected(read->error());
  integrations::sms::MessageStoreRead& batch = **read;
  for (const SmsMessage& message : batch.messages) {
    auto step = co_await handle_message(core, source, platform, service, message);
    if (!step) co_return std::unexpected(step.error());
    if (*step == Step::kEnd) co_return Result<void>{};
  }

  // The new read position with the read's counts, then the status.
  auto saved = co_await storage::db::save_sms_watermark(core.db, key, json::to_text(batch.watermark), source.id,
                                                        batch.skipped, batch.unsupported);
  if (!saved) co_return std::unexpected(saved.error());
  const char* message = !ai_ready ? kSmsNeedsAiFreshText : batch.fresh ? kSmsWatchingFreshText : kSmsWatchingText;
  json::Value ready = ready_status(ai_ready, message);
  co_await publish_sms_status(core, &source, std::move(ready));
  co_return Result<void>{};
}

}  // namespace vurn::app::live_sms
