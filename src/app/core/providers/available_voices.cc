/*
 * Resolves the MiniMax key and address from the settings, takes the voice list from the cache or
 * the service, and returns the voices of the output language. The settings are read under the
 * operation lock, which is released before the request, so the history guard and the settings are
 * checked again once the list is there. The cache holds the list unfiltered, so a change of
 * language alone needs no new request.
 */
#include "app/core/providers/available_voices.h"

#include <utility>

#include "app/history/history_guard.h"
#include "integrations/http/provider_request.h"
#include "integrations/speech/speech_credentials.h"

namespace vurn::app::core {
namespace {

namespace asio = boost::asio;
namespace json = domain::json;
using integrations::speech::VoiceInfo;
using integrations::speech::VoiceListCache;
using Voices = std::vector<VoiceInfo>;

// The list for `url` and `key`: the cached one unless `refresh` or the key
// changed. The cache stays locked across the request, so a second caller
// waits and then takes the fresh entry.
asio::awaitable<Result<Voices>> voice_list(VoiceListCache& cache, std::string url, std::string key, bool refresh) {
  const std::string cache_key = VoiceListCache::key_for(url, key);
  auto held = co_await cache.lock.lock();
  if (!held) co_return std::unexpected(held.error());
  if (!refresh && cache.entry && cache.entry->key == cache_key) co_return cache.entry->voices;
  // Dropped before the request, so that a failure leaves no entry behind that a refresh or another
  // key has already outdated.
  cache.entry.reset();
  auto client = integrations::provider_http_client();
  if (!client) co_return std::unexpected(client.error());
  json::Object body;
  body["voice_type"] = "system";
  json::Value request(std::move(body));
  integrations::RequestLabels labels;
  auto answer = co_await integrations::provider_request(*client, std::move(url), std::move(key), std::move(request),
                                                        integrations::speech::kVoiceListAnswerLimit, std::move(labels));
  if (!answer) co_return fail(answer.error().message);
  auto voices = integrations::speech::parse_minimax_voice_list(*answer);
  if (!voices) co_return std::unexpected(voices.error());
  // The entry takes a copy, because the list itself is moved out to the caller next.
  cache.entry = VoiceListCache::Entry{cache_key, *voices};
  co_return std::move(*voices);
}

}  // namespace

asio::awaitable<Result<Voices>> get_available_voices(VoiceListServices services, const control::RequestContext* caller,
                                                     bool refresh, VoiceListCache* cache) {
  const storage::Database& db = services.providers.db;
  if (auto open = co_await history::history_unlocked(services.delivery, *db.clock(), caller); !open) co_return std::unexpected(open.error());
  std::optional<domain::model::Settings> copy;
  std::optional<std::string> key;
  {
    auto held = co_await services.providers.operation_lock.lock();
    if (!held) co_return std::unexpected(held.error());
    auto settings = co_await services.providers.settings.copy();
    if (!settings) co_return std::unexpected(settings.error());
    // Changes only this local copy. The key lookup chooses its path by the provider, so this makes
    // it look for the MiniMax key of the endpoint even when another provider is selected.
    settings->speech.provider = "minimax";
    auto resolved = integrations::speech::resolve_speech_credential(*settings, speech_key_lookup(db));
    if (!resolved) co_return fail(resolved.error().message);
    // A missing key is no error at this step; it goes on as an empty text into the cache key and
    // the request.
    key = resolved->api_key.value_or("");
    copy = std::move(*settings);
  }
  auto url = integrations::speech::minimax_voice_list_url(copy->speech.base_url);
  if (!url) co_return std::unexpected(url.error());
  VoiceListCache& list_cache = cache != nullptr ? *cache : integrations::speech::voice_list_cache();
  auto voices = co_await voice_list(list_cache, std::move(*url), std::move(*key), refresh);
  if (!voices) co_return std::unexpected(voices.error());

  // The request may take long enough for the history to lock again, so the guard is asked a second
  // time before any voice is returned.
  if (auto open = co_await history::history_unlocked(services.delivery, *db.clock(), caller); !open) co_return std::unexpected(open.error());
  {
    auto held = co_await services.providers.operation_lock.lock();
    if (!held) co_return std::unexpected(held.error());
    auto now = co_await services.providers.settings.copy();
    if (!now) co_return std::unexpected(now.error());
    // The list belongs to the address it was fetched from and is filtered by the copied language,
    // so a change of either during the request makes the answer outdated.
    if (now->speech.base_url != copy->speech.base_url || now->output_language != copy->output_language) {
      co_return fail(kVoiceEndpointChangedText);
    }
  }
  Voices out;
  for (auto& voice : *voices) {
    // When no voice has the output language, the result is an empty list and not an error.
    if (voice.language == copy->output_language) out.push_back(std::move(voice));
  }
  co_return out;
}

}  // namespace vurn::app::core
