#include "app/core/connection_checks/connection_checks.h"

#include <set>
#include <utility>
#include <vector>

#include "app/core/app_core.h"
#include "app/core/connection_checks/connection_check_kind.h"
#include "app/core/providers/provider_config.h"
#include "app/core/providers/summary_response.h"
#include "domain/json/record.h"
#include "domain/model/mail_config.h"
#include "domain/model/speech_settings_for_site.h"
#include "integrations/ai/chat_completion.h"
#include "integrations/ai/spoken_summary.h"
#include "integrations/ai/summary_service.h"
#include "integrations/content/content_language.h"
#include "integrations/mail/mail_tasks.h"
#include "integrations/speech/registry.h"
#include "integrations/speech/speech_credentials.h"
#include "integrations/speech/synthesize.h"
#include "platform/log/log.h"
#include "storage/config/mail_password.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::core {
namespace {

namespace asio = boost::asio;
namespace json = domain::json;
using domain::model::Settings;
using integrations::speech::SpeechProviderConfig;
using Answer = asio::awaitable<Result<std::string>>;

constexpr std::string_view kPreviewPrefix = "voice_preview_";
constexpr std::uint32_t kFallbackTestTokens = 512;

json::Value test_events() {
  json::Object record;
  record["body"] = "This is a test record. No user data is included.";
  record["id"] = kConnectionTestSourceId;
  record["source"] = "VURN local test";
  record["title"] = "Connection test";
  json::Object events;
  events["events"] = json::Array{json::Value(std::move(record))};
  return json::Value(std::move(events));
}

std::string summary_test_prompt(const Settings& settings, std::string kind) {
  const std::vector<std::string> kinds{std::move(kind)};
  std::string prompt = integrations::spoken_summary_prompt(kinds, true);
  prompt += integrations::content::output_language_line(settings.output_language);
  prompt += integrations::content::style_line(settings.summary.style);
  return prompt;
}

Result<storage::db_jobs::ContentSummary> check_answer(const integrations::ChatResult& answer) {
  if (!answer) return fail(answer.error().message);
  const std::set<std::string> required{kConnectionTestSourceId};
  return parse_summary_response(*answer, required, true);
}

// The settings in force, copied under the configuration lock, with the
// speech settings `adjust` makes of them and their resolved key.
template <class Adjust>
asio::awaitable<Result<SpeechProviderConfig>> speech_test_config(AppCore& core, Adjust adjust) {
  auto held = co_await core.settings.config_lock.lock();
  if (!held) co_return std::unexpected(held.error());
  auto settings = co_await core.settings.copy();
  if (!settings) co_return std::unexpected(settings.error());
  if (auto adjusted = adjust(*settings); !adjusted) co_return std::unexpected(adjusted.error());
  auto resolved = integrations::speech::resolve_speech_credential(*settings, speech_key_lookup(core.db));
  if (!resolved) co_return fail(resolved.error().message);
  co_return std::move(*resolved);
}

asio::awaitable<void> lift_billing_block(AppCore& core, const std::string& credential_signature) {
  auto state = co_await core.delivery.lock();
  if (state) (*state)->clear_tts_billing_block(credential_signature);
}

// Records the MiniMax test of `config`: its signature after a pass, the
// empty text after a failure.
asio::awaitable<Result<void>> record_voice_test(AppCore& core, const SpeechProviderConfig& config, bool passed) {
  auto key = integrations::speech::voice_test_key(config.settings);
  if (!key) co_return std::unexpected(key.error());
  std::string value =
      passed ? integrations::speech::sign_voice_test(config.settings.speech, config.api_key.value_or("")) : "";
  co_return co_await storage::db::set_meta_value(core.db, *key, std::move(value));
}

Answer minimax_test(AppCore& core, std::optional<std::string> site) {
  auto to_minimax = [&site](Settings& settings) -> Result<void> {
    settings.speech.provider = "minimax";
    if (!site) return {};
    auto moved = domain::model::speech_settings_for_site(settings.speech, *site);
    if (!moved) return std::unexpected(moved.error());
    settings.speech = std::move(*moved);
    return {};
  };
  auto config = co_await speech_test_config(core, to_minimax);
  if (!config) co_return std::unexpected(config.error());
  std::string language = config->settings.output_language;
  auto tested = co_await integrations::speech::test_minimax_provider(*config, std::move(language));
  // A site's failed test leaves the record of that site as it was.
  if (site && !tested) co_return fail(tested.error());
  if (tested) co_await lift_billing_block(core, config->fingerprint);
  auto recorded = co_await record_voice_test(core, *config, tested.has_value());
  if (!recorded) co_return std::unexpected(recorded.error());
  if (!site) core.notify_changed();
  if (!tested) co_return fail(tested.error());
  co_return std::move(*tested);
}

Answer openai_test(AppCore& core) {
  auto to_openai = [](Settings& settings) -> Result<void> {
    settings.speech.provider = "openai";
    return {};
  };
  auto config = co_await speech_test_config(core, to_openai);
  if (!config) co_return std::unexpected(config.error());
  Result<std::string> result = fail("OpenAI TTS provider is not registered");
  if (const auto* provider = integrations::speech::SpeechRegistry::find("openai")) {
    std::string key = config->api_key.value_or("");
    std::string language = config->settings.output_language;
    auto tested = co_await provider->test_connection(config->settings, std::move(key), std::move(language));
    if (tested) {
      co_await lift_billing_block(core, config->fingerprint);
      result = std::move(*tested);
    } else {
      result = fail(tested.error());
    }
  }
  core.notify_changed();
  co_return result;
}

}  // namespace

namespace {

// Writes the outcome of a mail test, wakes the workers and gives the result;
// a failing write replaces it.
Answer record_mail_test(AppCore& core, const std::string& source_id, Result<std::string> result,
                        std::string fingerprint) {
  std::string key = std::string(kMailTestKeyPrefix) + source_id;
  std::string value = result ? std::move(fingerprint) : std::string();
  auto written = co_await storage::db::set_meta_value(core.db, std::move(key), std::move(value));
  if (!written) co_return std::unexpected(written.error());
  core.notify_changed();
  co_return result;
}

// The login test of a stored mail source. Its outcome is kept under
// "mail_test:" + id: the configuration's fingerprint after a pass, the empty
// text otherwise; the workers are woken either way.
Answer mail_test(AppCore& core, std::string source_id) {
  auto source = co_await storage::db_sources::get_source(core.db, source_id);
  if (!source) co_return std::unexpected(source.error());
  const storage::Environment* env = core.environment().get();
  const std::string fingerprint =
      domain::model::mail_config_fingerprint(*source, [env](const domain::model::MailConfig& config) {
        auto password = storage::mail_password(env, config);
        return password ? std::move(*password) : std::string();
      });
  auto config = json::from_value<domain::model::MailConfig>(source->config);
  if (!config) co_return std::unexpected(config.error());
  auto password = storage::mail_password(env, *config);
  Result<std::string> result = std::unexpected(Error{});
  if (password) {
    auto tested = co_await integrations::mail::test_mail_connection(std::move(*config), std::move(*password));
    result = std::move(tested);
  } else {
    result = std::unexpected(password.error());
  }
  auto recorded = co_await record_mail_test(core, source_id, std::move(result), fingerprint);
  co_return recorded;
}

}  // namespace

Answer run_summary_test(AppCore& core, bool fallback_only) {
  const json::Value events = test_events();
  if (!fallback_only) {
    auto service = co_await core::check_summary_service_unchanged(core.settings, core.db, std::nullopt);
    if (!service) co_return fail(service.error().message);
    auto settings = co_await core.settings.copy();
    if (!settings) co_return std::unexpected(settings.error());
    std::string prompt = summary_test_prompt(*settings, "");
    integrations::RequestLabels labels;
    auto answer = co_await integrations::chat_with_fallback(std::move(*service), std::move(prompt), events,
                                                            std::move(labels));
    auto summary = check_answer(answer);
    if (!summary) co_return std::unexpected(summary.error());
    if (auto trimming = integrations::summary_needs_trimming(summary->summary)) co_return fail(*trimming);
    platform::log(platform::LogLevel::info, integrations::kServicesTarget,
                  "SUMMARY_TEST_OK valid_summary_with_source_id");
    co_return std::string(kSummaryTestOkText);
  }
  std::optional<domain::model::FallbackService> fallback;
  std::optional<Settings> settings;
  {
    auto held = co_await core.settings.config_lock.lock();
    if (!held) co_return std::unexpected(held.error());
    auto copy = co_await core.settings.copy();
    if (!copy) co_return std::unexpected(copy.error());
    auto resolved = integrations::resolve_fallback_service(summary_settings_for_keys(core.db, *copy).summary,
                                                           credential_lookup(core.db));
    if (!resolved) co_return std::unexpected(resolved.error());
    fallback = std::move(*resolved);
    settings = std::move(*copy);
  }
  std::string prompt = summary_test_prompt(*settings, "webhook");
  domain::model::SummaryService endpoint = domain::model::fallback_endpoint(*fallback);
  std::string label = "summary_fallback";
  integrations::RequestLabels labels;
  std::optional<integrations::HttpClient> client;
  auto answer = co_await integrations::chat_completion(std::move(endpoint), std::move(label), std::move(prompt), events,
                                                       kFallbackTestTokens, std::move(labels), std::move(client));
  auto summary = check_answer(answer);
  if (!summary) co_return std::unexpected(summary.error());
  co_return std::string(kFallbackSummaryTestOkText);
}

Answer run_connection_test(AppCore& core, const control::RequestContext* caller, std::string kind,
                           std::optional<std::string> id, playback::PreviewOptions preview) {
  if (kind.starts_with(kPreviewPrefix)) {
    auto preview_id = id ? playback::canonical_preview_id(*id) : std::nullopt;
    if (!preview_id) co_return fail(kInvalidPreviewIdText);
    std::string suffix = kind.substr(kPreviewPrefix.size());
    playback::PreviewServices services{core.delivery, core.settings, core.db, core.stopping, core.audio_output};
    co_return co_await playback::run_voice_preview(std::move(services), caller, std::move(suffix),
                                                   std::move(*preview_id), std::move(preview));
  }
  const auto check = connection_check_kind_of(kind);
  if (!check) co_return fail(kUnknownConnectionKindText);
  switch (*check) {
    case ConnectionCheckKind::mail:
      if (!id) co_return fail(kMailSourceMissingText);
      co_return co_await mail_test(core, std::move(*id));
    case ConnectionCheckKind::summary:
      co_return co_await run_summary_test(core, false);
    case ConnectionCheckKind::summary_fallback:
      co_return co_await run_summary_test(core, true);
    case ConnectionCheckKind::minimax:
      co_return co_await minimax_test(core, std::nullopt);
    case ConnectionCheckKind::minimax_cn:
    case ConnectionCheckKind::minimax_global:
    case ConnectionCheckKind::minimax_original:
      co_return co_await minimax_test(core, std::string(traits_of(*check).site));
    case ConnectionCheckKind::tts_openai:
      co_return co_await openai_test(core);
  }
  co_return fail(kUnknownConnectionKindText);
}

}  // namespace vurn::app::core
