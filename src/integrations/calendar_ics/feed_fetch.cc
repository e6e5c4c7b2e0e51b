/*
 * Downloads a calendar feed and holds one feed in memory for the process. The fetch turns each
 * HTTP outcome into either UTF-8 text or a message for the user. It neither reads nor fills the
 * cache: a caller looks up first, fetches on a miss and stores the result itself. The cache
 * functions share one entry behind one mutex.
 */
#include "integrations/calendar_ics/feed_fetch.h"

#include <mutex>
#include <variant>

#include "domain/text/utf8.h"
#include "integrations/http/http_exchange.h"

namespace vurn::integrations::calendar_ics {
namespace {

// A single slot: storing a feed under another key evicts the previous one. `mutex` guards `entry`.
struct FeedCache {
  std::mutex mutex;
  std::optional<FeedCacheEntry> entry;
};

FeedCache& feed_cache() {
  static FeedCache cache;
  return cache;
}

std::string lossy_utf8(std::string_view bytes) {
  if (domain::text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const domain::text::DecodedChar c = domain::text::decode_at(bytes, pos);
    // A genuine U+FFFD in the input also lands here and comes out unchanged.
    if (c.value == domain::text::kReplacementCharacter) {
      domain::text::append_utf8(out, c.value);
    } else {
      out.append(bytes.substr(pos, c.length));
    }
    pos += c.length;
  }
  return out;
}

}  // namespace

boost::asio::awaitable<Result<std::string>> fetch_calendar_feed(std::string url) {
  HttpClientLimits limits;
  limits.connect = kFeedTimeout;
  limits.total = kFeedTimeout;
  auto client = HttpClient::create(limits);
  if (!client) co_return fail(kFeedClientText);
  HttpRequest request;
  request.url = std::move(url);
  request.user_agent = kFeedUserAgent;
  request.max_response_bytes = kMaxFeedBytes;
  HttpOutcome outcome = co_await client->get(std::move(request));
  if (auto* answer = std::get_if<HttpAnswer>(&outcome)) co_return lossy_utf8(answer->body);
  if (auto* status = std::get_if<HttpStatusFailure>(&outcome)) {
    // Redirects get their own message because the user can cure them by entering the final link.
    if (status->status >= 300 && status->status <= 399) co_return fail(kFeedRedirectText);
    co_return fail(kFeedStatusText + std::to_string(status->status));
  }
  if (std::holds_alternative<HttpTooLarge>(outcome)) co_return fail(kFeedTooLargeText);
  const auto& transport = std::get<HttpTransportFailure>(outcome);
  // Tells a body that broke off after the response head from a server that never answered.
  if (transport.head_received) co_return fail(kFeedReadText);
  co_return fail(kFeedUnreachableText);
}

std::optional<std::string> cached_feed(const std::string& key, std::chrono::steady_clock::time_point now) {
  FeedCache& cache = feed_cache();
  std::lock_guard lock(cache.mutex);
  if (!cache.entry || cache.entry->key != key) return std::nullopt;
  // The cast drops fractions: an age of 299.9 s counts as 299 and is a hit, 300 s is a miss. An
  // expired entry stays in place until it is replaced or cleared.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - cache.entry->fetched_at) >= kFeedCacheLifetime) {
    return std::nullopt;
  }
  // The text is copied while the lock is held, so a later store cannot affect it.
  return cache.entry->text;
}

void store_feed(FeedCacheEntry entry) {
  FeedCache& cache = feed_cache();
  std::lock_guard lock(cache.mutex);
  cache.entry = std::move(entry);
}

void clear_feed_cache() {
  FeedCache& cache = feed_cache();
  std::lock_guard lock(cache.mutex);
  cache.entry.reset();
}

}  // namespace vurn::integrations::calendar_ics
