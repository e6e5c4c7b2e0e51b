#pragma once
// Fetching the calendar feed over HTTPS, and the process-wide cache of the
// last fetched feed. The cache is thread-safe; the fetch runs on the
// blocking pool.
//
//   auto text = co_await fetch_calendar_feed("https://host/feed.ics");

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"

namespace vurn::integrations::calendar_ics {

inline constexpr std::size_t kMaxFeedBytes = 4'194'304;
inline constexpr std::chrono::seconds kFeedTimeout{15};
inline constexpr std::chrono::seconds kFeedCacheLifetime{300};
inline constexpr const char* kFeedUserAgent = "VURN-Desktop/1.0";

inline constexpr const char* kFeedClientText = "无法初始化日历订阅客户端";
inline constexpr const char* kFeedUnreachableText = "无法连接日历订阅服务，请检查网络或链接";
inline constexpr const char* kFeedRedirectText = "日历订阅链接发生重定向，请填写最终的直连 https:// ICS 地址";
inline constexpr const char* kFeedStatusText = "日历订阅返回状态码 ";
inline constexpr const char* kFeedTooLargeText = "日历订阅文件超过 4MB 上限";
inline constexpr const char* kFeedReadText = "读取日历订阅内容失败";

// One GET of `url` (no redirects followed, 15 s in all, at most 4 MiB,
// checked on the declared length before the body is read): the body as
// UTF-8 with ill-formed bytes replaced by U+FFFD, or the failure's text.
boost::asio::awaitable<Result<std::string>> fetch_calendar_feed(std::string url);

// The last fetched feed, keyed by the SHA-256 of its link.
struct FeedCacheEntry {
  std::string key;
  std::string text;
  std::chrono::steady_clock::time_point fetched_at;
};

// The cached text for `key` while fewer than 300 whole seconds have passed.
std::optional<std::string> cached_feed(const std::string& key,
                                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
void store_feed(FeedCacheEntry entry);
void clear_feed_cache();

}  // namespace vurn::integrations::calendar_ics
