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
#include "domain/model/watermark.h"
#include "domain/operation/fingerprint.h"
#include "domain/sms_policy/sender_rules.h"
#include "integrations/ai/sms_classification.h"
#include "integrations/sms/message_store.h"
#include "platform/log.h"
#include "platform/log_field.h"
#include "platform/native/popup.h"
#include "platform/wall_clock.h"
#include "runtime/blocking.h"
#include "runtime/timer.h"
#include "app/core/provider_config.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/sms/claims.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::live_sms {
namespace {

namespace json = domain::json;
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
    const SmsMessage& message, std::vector<std::string> topics, std::string language,
    domain::model::SummaryServiceConfig service) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto result = co_await (integrations::classify_sms_job(message, std::move(topics), std::move(language),
                                                         std::move(service)) ||
                          runtime::sleep_for(kClassificationLimit));
  if (result.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(result));
}

enum class Step { kNext, kEnd };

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
  // 1. Permission.
  auto status = co_await platform_status(platform);
  if (!status) co_return fail(kSmsPermissionCheckText);
  if (!available(*status)) {
    set_code_copy(false);
    co_await publish_sms_status(core, &source, std::move(*status));
    co_return Result<void>{};
  }
  // 2. Read position.
  const std::string key = watermark_key(source);
  auto stored = co_await storage::db::meta_value(core.db, key);
  if (!stored) co_return std::unexpected(stored.error());
  std::optional<Watermark> position;
  if (*stored) {
    if (auto parsed = json::from_text<Watermark>(**stored)) position = std::move(*parsed);
  }
  // 3. AI readiness.
  auto settings = co_await core.settings_copy();
  if (!settings) co_return std::unexpected(settings.error());
  const auto secret = core::read_credential(core.db, "summary");
  const bool has_secret = secret && *secret;
  const bool ai_ready = domain::model::provider_descriptor(settings->summary, has_secret).empty();
  if (!ai_ready && position) {
    set_code_copy(false);
    json::Value waiting = ready_status(false, kSmsNeedsAiWaitingText);
    co_await publish_sms_status(core, &source, std::move(waiting));
    co_return Result<void>{};
  }
  // 4. Copy flag.
  if (co_await session_locked(core)) set_code_copy(false);
  // 5. AI service.
  std::optional<domain::model::SummaryServiceConfig> service;
  if (ai_ready) {
    auto resolved = co_await core.check_summary_service_unchanged(std::nullopt);
    if (resolved) service = std::move(*resolved);
  }
  // 6. Read.
  auto path = platform.database_path();
  if (!path) co_return fail(kSmsReadUnfinishedText);
  auto reading = [path = *path, position] {
    return integrations::sms::read_message_store(path, position, platform::unix_now_ms());
  };
  auto read = co_await runtime::run_blocking(std::move(reading));
  if (!read) co_return fail(kSmsReadUnfinishedText);
  if (!*read) co_return std::unexpected(read->error());
  integrations::sms::MessageStoreRead& batch = **read;

  // 7 to 11. The messages, one at a time.
  for (const SmsMessage& message : batch.messages) {
    auto reloaded = co_await storage::db_sources::get_source(core.db, source.id);
    if (!reloaded) co_return std::unexpected(reloaded.error());
    if (!reloaded->enabled || reloaded->config != source.config) {
      set_code_copy(false);
      co_return Result<void>{};
    }
    if (!service) co_return Result<void>{};  // messages wait for a classification AI
    if (!co_await core.check_summary_service_unchanged(service->fingerprint)) co_return Result<void>{};

    const std::string claim_key = domain::operation::sha256_hex(message.guid);
    auto claimed = co_await storage::db_sms::claim_sms(core.db, claim_key, source.id);
    if (!claimed) co_return std::unexpected(claimed.error());
    if (!*claimed) continue;
    auto record = [&](std::string state, std::optional<std::string> failure = std::nullopt) {
      return storage::db_sms::finish_sms_claim(core.db, source.id, message.guid, std::move(state),
                                               std::move(failure));
    };
    if (domain::sms_policy::sms_is_excluded(*reloaded, message)) {
      if (auto done = co_await record("excluded"); !done) co_return done;
      continue;
    }
    if (!domain::sms_policy::sms_is_service_sender(message)) {
      if (auto done = co_await record("private_or_other"); !done) co_return done;
      continue;
    }
    if (!co_await core.check_summary_service_unchanged(service->fingerprint)) co_return Result<void>{};
    auto classified = co_await classify_within_limit(message, domain::sms_policy::sms_exclude_keywords(*reloaded),
                                                     service->output_language, *service);
    auto current = co_await core.check_summary_service_unchanged(std::nullopt);
    if (!current || current->fingerprint != service->fingerprint) co_return Result<void>{};
    if (!classified || !*classified) {
      const std::string text = classified ? failure_text(classified->error()) : kSmsTimeoutText;
      if (auto done = co_await record("classification_failed", text); !done) co_return done;
      platform::log(platform::LogLevel::warn, kLiveSmsTarget,
                    "SMS_CLASSIFICATION_FAILED category=" + std::string(domain::error_category(text)));
      continue;
    }
    if (!(*classified)->analysis) {
      if (auto done = co_await record("excluded"); !done) co_return done;
      continue;
    }
    const domain::model::Analysis& analysis = *(*classified)->analysis;

    // 10. Acting, under the action mutex until the outcome is recorded.
    auto held = co_await core::await_core_lock(core);
    if (!held) co_return std::unexpected(held.error());
    auto recheck = co_await platform_status(platform);
    if (!recheck) co_return fail(kSmsRecheckFailedText);
    if (!available(*recheck)) {
      set_code_copy(false);
      if (auto done = co_await record("permission_changed"); !done) co_return done;
      co_await publish_sms_status(core, &source, std::move(*recheck));
      co_return Result<void>{};
    }
    auto now_source = co_await storage::db_sources::get_source(core.db, source.id);
    if (!now_source) co_return std::unexpected(now_source.error());
    if (!sms_still_eligible(*now_source, source, message)) {
      if (auto done = co_await record("policy_changed"); !done) co_return done;
      continue;
    }
    const integrations::SmsNoticeDecision decision =
        integrations::sms_notice_decision(message, analysis, platform::unix_now_ms());
    if (decision.notice) {
      domain::model::Incoming event = sms_notice_event(message, *decision.notice, analysis.output_language);
      auto stored_notice = co_await core.ensure_running(std::move(event), *now_source, std::nullopt, "event");
      if (!stored_notice) co_return std::unexpected(stored_notice.error());
      if (auto done = co_await record("notice"); !done) co_return done;
    } else if (decision.code) {
      if (auto done = co_await record("code"); !done) co_return done;
      set_code_copy(!co_await session_locked(core));
    } else {
      if (auto done = co_await record("ignored"); !done) co_return done;
    }
  }

  // 12. The new read position with the read's counts.
  auto saved = co_await storage::db::save_sms_watermark(core.db, key, json::to_text(batch.watermark), source.id,
                                                        batch.skipped, batch.unsupported);
  if (!saved) co_return std::unexpected(saved.error());
  // 13. Status.
  const char* message = !ai_ready ? kSmsNeedsAiFreshText : batch.fresh ? kSmsWatchingFreshText : kSmsWatchingText;
  json::Value ready = ready_status(ai_ready, message);
  co_await publish_sms_status(core, &source, std::move(ready));
  co_return Result<void>{};
}

}  // namespace vurn::app::live_sms
